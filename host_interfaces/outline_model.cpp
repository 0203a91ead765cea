/*
 * Builds a tree of nodes that mirrors the element lists, one node per non-null element, each
 * holding a shared pointer to its element, its parent and its row, and serves Qt views from it: an
 * index's internal pointer is its node. Look-ups by key or uuid go through two hash indexes of
 * node pointers that are built on the first find and then kept in step by _register and
 * _unregister whenever children are built or dropped. refresh_children and append_children change
 * the node tree and the element's sub_elements together inside Qt's row notifications, while
 * reset_data only signals changed data. Each element gets its uuid text from a process-wide
 * counter at construction.
 */
#include "host_interfaces/outline_model.h"

#include "host_interfaces/korvanecore/toolbox.h"

#include <QFileIconProvider>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {

// A uuid in the version 4 text form, unique in this process: 64 random bits drawn once per
// process (the version nibble among them), then the variant bits and a 62-bit count that no
// two elements share, scrambled by a bijection so that the texts look random. One allocation,
// no lock: a level of 100,000 elements makes its uuids in a few milliseconds.
QString new_element_uuid()
{
    // The mask clears bits 12 to 15, which put() later writes as the first digit of the third
    // group, and sets them to 4.
    static const std::uint64_t process_bits =
        (QRandomGenerator::system()->generate64() & ~0xF000ull) | 0x4000ull;  // version 4
    // The counter starts at a random value, so two processes are unlikely to produce the same
    // sequence; relaxed ordering is enough because only the uniqueness of each fetched value
    // matters.
    static std::atomic<std::uint64_t> count{QRandomGenerator::system()->generate64()};
    constexpr std::uint64_t LOW_62 = (std::uint64_t(1) << 62) - 1;
    // After 2^62 calls the masked count repeats; below that, distinct calls give distinct n.
    std::uint64_t n = count.fetch_add(1, std::memory_order_relaxed) & LOW_62;
    // Both this step and the next map distinct 62-bit values to distinct values, so distinct
    // counts still give distinct texts.
    n = (n * 0x9E3779B97F4A7C15ull) & LOW_62;  // odd factor: a bijection modulo 2^62
    n ^= n >> 31;                               // also a bijection on 62 bits
    // Setting bit 63 with bit 62 clear makes the first digit of the fourth group 8, 9, a or b.
    const std::uint64_t low = (std::uint64_t(2) << 62) | n;  // variant 10xx

    static constexpr char16_t HEX[] = u"0123456789abcdef";
    // 36 characters are 32 hex digits and 4 dashes, and every position is written below, so no
    // character stays uninitialized.
    QString text(36, Qt::Uninitialized);
    QChar* out = text.data();
    int at = 0;
    // Digit d of a word is bits 60-4d to 63-4d, counted from the most significant end; for example
    // put(process_bits, 8, 4) writes bits 28 down to 16.
    const auto put = [&](std::uint64_t word, int from_digit, int digits) {
        for (int d = from_digit; d < from_digit + digits; ++d)
            out[at++] = QChar(HEX[(word >> (60 - 4 * d)) & 0xF]);
    };
    // The groups are 8-4-4-4-12 digits: the first three take all 16 digits of process_bits, the
    // last two all 16 digits of low.
    put(process_bits, 0, 8);
    out[at++] = u'-';
    put(process_bits, 8, 4);
    out[at++] = u'-';
    put(process_bits, 12, 4);
    out[at++] = u'-';
    put(low, 0, 4);
    out[at++] = u'-';
    put(low, 4, 12);
    return text;
}

// key_of and uuid_of match the index's TextOf function-pointer type; only registered nodes reach
// them, and the root, whose ref is null, is never registered.
const QString& key_of(const KRVDirectoryTreeNode& node)
{
    return node.ref->key;
}

const QString& uuid_of(const KRVDirectoryTreeNode& node)
{
    return node.ref->uuid;
}

// The row icons, loaded once: every listing makes a new model, and loading them costs about a
// millisecond. Kept until the process ends (a QIcon must not outlive the application's
// destruction order guarantees, so it is never destroyed).
const QIcon& row_icon(bool folder)
{
    static const auto* icons = [] {
        const QFileIconProvider provider;
        return new std::pair<QIcon, QIcon>(provider.icon(QFileIconProvider::Folder),
                                           provider.icon(QFileIconProvider::File));
    }();
    return folder ? icons->first : icons->second;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// KRVDirectoryTreeElement

KRVDirectoryTreeElement::KRVDirectoryTreeElement(Args args)
    : name(std::move(args.name)),
      key(std::move(args.key)),
      prefix(std::move(args.prefix)),
      size(std::move(args.size)),
      is_folder(args.is_folder),
      last_modified(std::move(args.last_modified)),
      sub_elements(std::move(args.sub_elements)),
      children_loaded(args.children_loaded),
      uuid(new_element_uuid())
{
}

// Args{} leaves name and key empty, is_folder and children_loaded false; the uuid is still new, so
// each placeholder can be found by uuid.
KRVDirectoryTreeElementPtr KRVDirectoryTreeElement::dummy_element()
{
    auto element = std::make_shared<KRVDirectoryTreeElement>(Args{});
    element->_is_dummy = true;
    return element;
}

bool KRVDirectoryTreeElement::needs_load() const
{
    return is_folder && !children_loaded;
}

bool KRVDirectoryTreeElement::is_dummy() const
{
    return _is_dummy;
}

// ---------------------------------------------------------------------------------------------
// KRVDirectoryTreeNode

KRVDirectoryTreeNode::KRVDirectoryTreeNode(KRVDirectoryTreeElementPtr ref_, KRVDirectoryTreeNode* parent_, int row_)
    : ref(std::move(ref_)), parent(parent_), row(row_)
{
}

// ---------------------------------------------------------------------------------------------
// KRVDirectoryTreeModel

namespace {
// Name, last modified and size, as the COLUMN_INDEX_ constants number them.
constexpr int COLUMN_COUNT = 3;

// Rows from the root down to the node: comparing these orders nodes as a pre-order walk does.
std::vector<int> row_path(const KRVDirectoryTreeNode* node)
{
    // The root has no parent and is left out, so a top-level node's path has one entry. Vectors
    // compare lexicographically and a parent's path is a prefix of its children's, so for example
    // [0,2] < [0,2,1] < [1].
    std::vector<int> path;
    for (; node && node->parent; node = node->parent)
        path.push_back(node->row);
    std::reverse(path.begin(), path.end());
    return path;
}
}  // namespace

// The indexes receive their text accessors here but stay empty until _ensure_indexed runs.
KRVDirectoryTreeModel::KRVDirectoryTreeModel(KRVDirectoryTreeElementList elements, QObject* parent)
    : QAbstractItemModel(parent), root_elements(std::move(elements)), _nodes_by_key(key_of), _nodes_by_uuid(uuid_of)
{
    _build_root();
}

KRVDirectoryTreeModel::KRVDirectoryTreeModel(std::nullopt_t, QObject* parent)
    : QAbstractItemModel(parent), root_elements(std::nullopt), _nodes_by_key(key_of), _nodes_by_uuid(uuid_of)
{
    _build_root();
}

KRVDirectoryTreeModel::~KRVDirectoryTreeModel() = default;

void KRVDirectoryTreeModel::_build_root()
{
    // The root has a null ref; _index_of maps it to the invalid index, which Qt uses for the top
    // level.
    _root = std::make_unique<KRVDirectoryTreeNode>(nullptr, nullptr, 0);
    if (!root_elements)
        return;
    _build_children(_root.get(), *root_elements);
}

// Depth-first: each child's subtree is built before the next sibling, with recursion as deep as
// the element tree. The indexes are only grown when already built; otherwise the first look-up
// fills them.
void KRVDirectoryTreeModel::_build_children(KRVDirectoryTreeNode* node, const KRVDirectoryTreeElementList& elements)
{
    node->sub_nodes.reserve(node->sub_nodes.size() + elements.size());
    if (_indexed) {
        _nodes_by_uuid.reserve_more(elements.size());
        _nodes_by_key.reserve_more(elements.size());
    }
    for (const auto& element : elements) {
        if (!element)
            continue;
        // The row is the current child count, so appended children continue after the existing
        // ones, and skipped null elements leave no gap in the rows.
        auto child = std::make_unique<KRVDirectoryTreeNode>(element, node, int(node->sub_nodes.size()));
        KRVDirectoryTreeNode* raw = child.get();
        node->sub_nodes.push_back(std::move(child));
        _register(raw);
        if (!element->sub_elements.empty())
            _build_children(raw, element->sub_elements);
    }
}

// Const so that the const _ensure_indexed can call it; it only touches the mutable indexes.
// Placeholders go into the uuid index only.
void KRVDirectoryTreeModel::_register(KRVDirectoryTreeNode* node) const
{
    if (!_indexed)
        return;
    _nodes_by_uuid.insert(node);
    if (!node->ref->is_dummy())
        _nodes_by_key.insert(node);
}

// Children go first, down to the leaves; this must run before the nodes are destroyed, because the
// indexes hold raw pointers to them.
void KRVDirectoryTreeModel::_unregister(KRVDirectoryTreeNode* node)
{
    if (!_indexed)
        return;
    for (const auto& child : node->sub_nodes)
        _unregister(child.get());
    _nodes_by_uuid.remove(node);
    if (!node->ref->is_dummy())
        _nodes_by_key.remove(node);
}

QModelIndex KRVDirectoryTreeModel::_index_of(KRVDirectoryTreeNode* node, int column) const
{
    if (!node || node == _root.get())
        return {};
    return createIndex(node->row, column, node);
}

QModelIndex KRVDirectoryTreeModel::_first_in_tree_order(const std::vector<KRVDirectoryTreeNode*>& candidates) const
{
    if (candidates.empty())
        return {};
    // Distinct nodes always have distinct row paths, so the smallest path is a single,
    // well-defined winner.
    KRVDirectoryTreeNode* best = candidates.front();
    if (candidates.size() > 1) {
        std::vector<int> best_path = row_path(best);
        for (KRVDirectoryTreeNode* node : candidates) {
            std::vector<int> path = row_path(node);
            if (path < best_path) {
                best = node;
                best_path = std::move(path);
            }
        }
    }
    return _index_of(best);
}

void KRVDirectoryTreeModel::_ensure_indexed() const
{
    if (_indexed)
        return;
    // Set before the walk because _register returns early while it is false.
    _indexed = true;
    // An explicit stack instead of recursion; visiting order does not matter, since
    // _first_in_tree_order decides between several matches.
    std::vector<const KRVDirectoryTreeNode*> open{_root.get()};
    while (!open.empty()) {
        const KRVDirectoryTreeNode* node = open.back();
        open.pop_back();
        _nodes_by_uuid.reserve_more(node->sub_nodes.size());
        _nodes_by_key.reserve_more(node->sub_nodes.size());
        for (const auto& child : node->sub_nodes) {
            _register(child.get());
            if (!child->sub_nodes.empty())
                open.push_back(child.get());
        }
    }
}

QModelIndex KRVDirectoryTreeModel::find_by_key(const QString& key) const
{
    _ensure_indexed();
    return _first_in_tree_order(_nodes_by_key.find(key));
}

QModelIndex KRVDirectoryTreeModel::find_by_uuid(const QString& uuid) const
{
    _ensure_indexed();
    return _first_in_tree_order(_nodes_by_uuid.find(uuid));
}

KRVDirectoryTreeNode* KRVDirectoryTreeModel::get_node(const QModelIndex& index) const
{
    // Checking the model keeps an index from another model from having its internal pointer cast
    // to a node here.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<KRVDirectoryTreeNode*>(index.internalPointer());
}

void KRVDirectoryTreeModel::refresh_children(const QModelIndex& parent_index, const KRVDirectoryTreeElementList& elements)
{
    KRVDirectoryTreeNode* node = get_node(parent_index);
    if (!node)
        return;
    // The caller may pass the element's own sub_elements.
    KRVDirectoryTreeElementList fresh = elements;
    const QModelIndex parent = _index_of(node);

    if (!node->sub_nodes.empty()) {
        // Unregistering before clear() matters: clear() destroys the nodes the indexes point at.
        beginRemoveRows(parent, 0, int(node->sub_nodes.size()) - 1);
        for (const auto& child : node->sub_nodes)
            _unregister(child.get());
        node->sub_nodes.clear();
        endRemoveRows();
    }

    // Only non-null elements become rows, so this count matches what _build_children adds.
    const auto count = std::count_if(fresh.begin(), fresh.end(), [](const auto& e) { return bool(e); });
    if (count > 0) {
        beginInsertRows(parent, 0, int(count) - 1);
        _build_children(node, fresh);
        // sub_elements is updated before endInsertRows, so anything reacting to the insertion sees
        // the element and its nodes agree.
        node->ref->sub_elements = std::move(fresh);
        endInsertRows();
    } else {
        node->ref->sub_elements = std::move(fresh);
    }
}

void KRVDirectoryTreeModel::append_children(const QModelIndex& parent_index, const KRVDirectoryTreeElementList& elements)
{
    KRVDirectoryTreeNode* node = get_node(parent_index);
    if (!node)
        return;
    KRVDirectoryTreeElementList fresh = elements;  // may be part of the element's own sub_elements
    const auto count = std::count_if(fresh.begin(), fresh.end(), [](const auto& e) { return bool(e); });
    auto& sub_elements = node->ref->sub_elements;
    if (count > 0) {
        const int first = int(node->sub_nodes.size());
        // Example: with 3 children, elements {a, null, b} give count 2 and rows 3 to 4.
        beginInsertRows(_index_of(node), first, first + int(count) - 1);
        _build_children(node, fresh);
        sub_elements.insert(sub_elements.end(), fresh.begin(), fresh.end());
        endInsertRows();
    } else {
        sub_elements.insert(sub_elements.end(), fresh.begin(), fresh.end());
    }
}

// One signal per node that has children, spanning all its rows and all columns; leaves have no
// rows to report.
void KRVDirectoryTreeModel::_emit_data_changed(KRVDirectoryTreeNode* node)
{
    if (node->sub_nodes.empty())
        return;
    const QModelIndex parent = _index_of(node);
    // For the root the parent is the invalid index, so the first signal covers the top level.
    Q_EMIT dataChanged(index(0, 0, parent), index(int(node->sub_nodes.size()) - 1, COLUMN_COUNT - 1, parent));
    for (const auto& child : node->sub_nodes)
        _emit_data_changed(child.get());
}

void KRVDirectoryTreeModel::reset_data()
{
    _emit_data_changed(_root.get());
}

QModelIndex KRVDirectoryTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= COLUMN_COUNT)
        return {};
    // Only column 0 items have children, as in rowCount and hasChildren.
    if (parent.isValid() && parent.column() != 0)
        return {};
    const KRVDirectoryTreeNode* node = parent.isValid() ? get_node(parent) : _root.get();
    if (!node || row >= int(node->sub_nodes.size()))
        return {};
    return createIndex(row, column, node->sub_nodes[size_t(row)].get());
}

QModelIndex KRVDirectoryTreeModel::parent(const QModelIndex& child) const
{
    const KRVDirectoryTreeNode* node = get_node(child);
    if (!node)
        return {};
    // For a top-level node the parent is the root, which _index_of turns into the invalid index.
    return _index_of(node->parent);
}

int KRVDirectoryTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(_root->sub_nodes.size());
    if (parent.column() != 0)
        return 0;
    const KRVDirectoryTreeNode* node = get_node(parent);
    return node ? int(node->sub_nodes.size()) : 0;
}

int KRVDirectoryTreeModel::columnCount(const QModelIndex&) const
{
    return COLUMN_COUNT;
}

bool KRVDirectoryTreeModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return !_root->sub_nodes.empty();
    if (parent.column() != 0)
        return false;
    const KRVDirectoryTreeNode* node = get_node(parent);
    if (!node)
        return false;
    // An unlisted folder can be opened even before it carries its placeholder.
    return !node->sub_nodes.empty() || node->ref->needs_load();
}

QString KRVDirectoryTreeModel::_size_text(const KRVDirectoryTreeElement& element) const
{
    // An invalid QVariant gives an empty string. Example: size "12 KB" with total_rows 1500 gives
    // "12 KB (1500 rows)"; with no size it is "1500 rows".
    QString text = element.size.toString();
    if (element.total_rows) {
        const QString rows = QStringLiteral("%1 rows").arg(*element.total_rows);
        text = text.isEmpty() ? rows : QStringLiteral("%1 (%2)").arg(text, rows);
    }
    return text;
}

QVariant KRVDirectoryTreeModel::data(const QModelIndex& index, int role) const
{
    const KRVDirectoryTreeNode* node = get_node(index);
    if (!node)
        return {};
    const KRVDirectoryTreeElement& element = *node->ref;

    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case COLUMN_INDEX_NAME:
            // A control character of a name (a line feed, an escape) is written out, never acted on.
            return korvanecore::FilePathUtil::printable(element.name);
        case COLUMN_INDEX_LAST_MODIFIED:
            return element.last_modified.toString();
        case COLUMN_INDEX_SIZE:
            return _size_text(element);
        default:
            return {};
        }
    }
    // Placeholders get no icon, so an unlisted folder's pending row shows no folder or file icon.
    if (role == Qt::DecorationRole && index.column() == COLUMN_INDEX_NAME && !element.is_dummy())
        return row_icon(element.is_folder);
    return {};
}

QVariant KRVDirectoryTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case COLUMN_INDEX_NAME:
            return QStringLiteral("Name");
        case COLUMN_INDEX_LAST_MODIFIED:
            return QStringLiteral("Last Modified");
        case COLUMN_INDEX_SIZE:
            return QStringLiteral("Size");
        default:
            break;
        }
    }
    // Other sections, vertical headers and other roles fall back to the base class.
    return QAbstractItemModel::headerData(section, orientation, role);
}

Qt::ItemFlags KRVDirectoryTreeModel::flags(const QModelIndex& index) const
{
    const KRVDirectoryTreeNode* node = get_node(index);
    // An invalid or foreign index also gets no flags.
    if (!node || node->ref->is_dummy())
        return Qt::NoItemFlags;  // the placeholder is not something to act on
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
