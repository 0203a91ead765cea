// Lazily loaded directory tree: elements (what a listing delivers), nodes (their place in
// the tree) and the item model a QTreeView shows.
#pragma once

#include "host_interfaces/outline_node_index.h"

#include <QAbstractItemModel>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

class KRVDirectoryTreeElement;
using KRVDirectoryTreeElementPtr = std::shared_ptr<KRVDirectoryTreeElement>;
using KRVDirectoryTreeElementList = std::vector<KRVDirectoryTreeElementPtr>;

// One entry of a store listing: a file or a folder. A folder whose children were never
// listed carries a single placeholder child (dummy_element()) and has children_loaded false.
class KRVDirectoryTreeElement
{
public:
    struct Args
    {
        QString name;
        QString key;                    // full path in the store
        std::optional<QString> prefix;  // path of the level the entry belongs to
        QVariant size;                  // shown as given
        bool is_folder = false;
        QVariant last_modified;         // shown as given
        KRVDirectoryTreeElementList sub_elements;
        bool children_loaded = false;
    };

    explicit KRVDirectoryTreeElement(Args args);

    // Copies would share the uuid, which must stay unique.
    KRVDirectoryTreeElement(const KRVDirectoryTreeElement&) = delete;
    KRVDirectoryTreeElement& operator=(const KRVDirectoryTreeElement&) = delete;

    // A fresh placeholder (own uuid, empty name and key, not a folder) for an unlisted folder.
    static KRVDirectoryTreeElementPtr dummy_element();

    // True exactly for a folder whose children were not listed yet.
    bool needs_load() const;
    bool is_dummy() const;

    QString name;
    QString key;
    std::optional<QString> prefix;
    QVariant size;
    bool is_folder = false;
    QVariant last_modified;
    KRVDirectoryTreeElementList sub_elements;
    bool children_loaded = false;
    std::optional<qint64> total_rows;  // estimated row count, written after a preview
    const QString uuid;

private:
    bool _is_dummy = false;
};

// The place of one element in a model. A valid index's internalPointer() is its node.
class KRVDirectoryTreeNode
{
public:
    KRVDirectoryTreeNode(KRVDirectoryTreeElementPtr ref, KRVDirectoryTreeNode* parent, int row);

    KRVDirectoryTreeElementPtr ref;  // null only for the model's invisible root
    std::vector<std::unique_ptr<KRVDirectoryTreeNode>> sub_nodes;
    KRVDirectoryTreeNode* parent = nullptr;
    int row = 0;  // position in parent->sub_nodes
};

class KRVDirectoryTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    static constexpr int COLUMN_INDEX_NAME = 0;
    static constexpr int COLUMN_INDEX_LAST_MODIFIED = 1;
    static constexpr int COLUMN_INDEX_SIZE = 2;

    // The root level, in the order given; sub_elements become child nodes at every depth.
    // Null elements are skipped.
    explicit KRVDirectoryTreeModel(KRVDirectoryTreeElementList elements, QObject* parent = nullptr);
    // A model for a level that brought no list at all: no rows, root_elements absent.
    explicit KRVDirectoryTreeModel(std::nullopt_t, QObject* parent = nullptr);
    ~KRVDirectoryTreeModel() override;

    // The root list the model was built from; absent only for the std::nullopt constructor.
    const std::optional<KRVDirectoryTreeElementList> root_elements;

    // Index (column 0) of the element with this key; invalid when there is none. Placeholders
    // have no key. If several elements share a key, the first in tree order wins.
    QModelIndex find_by_key(const QString& key) const;
    // Index (column 0) of the element with this uuid; invalid when there is none.
    QModelIndex find_by_uuid(const QString& uuid) const;
    // The node of a valid index of this model; nullptr otherwise.
    KRVDirectoryTreeNode* get_node(const QModelIndex& index) const;

    // Replaces every child of the item at parent_index (placeholder included) by the given
    // elements, in that order, and makes them the element's sub_elements. Rows are removed and
    // inserted, so views keep the item's expansion. An index that is not a valid index of this
    // model changes nothing. children_loaded is left to the caller.
    void refresh_children(const QModelIndex& parent_index, const KRVDirectoryTreeElementList& elements);
    // Adds the elements after the children of the item at parent_index, in that order, and to
    // the element's sub_elements (a large level goes in by parts). An index that is not a valid
    // index of this model changes nothing.
    void append_children(const QModelIndex& parent_index, const KRVDirectoryTreeElementList& elements);

    // Makes views show changed element fields (e.g. total_rows). No model reset: expansion,
    // selection and current item stay.
    void reset_data();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void _build_root();
    void _build_children(KRVDirectoryTreeNode* node, const KRVDirectoryTreeElementList& elements);
    void _register(KRVDirectoryTreeNode* node) const;
    void _unregister(KRVDirectoryTreeNode* node);
    QModelIndex _index_of(KRVDirectoryTreeNode* node, int column = 0) const;
    QModelIndex _first_in_tree_order(const std::vector<KRVDirectoryTreeNode*>& candidates) const;
    void _emit_data_changed(KRVDirectoryTreeNode* node);
    QString _size_text(const KRVDirectoryTreeElement& element) const;

    std::unique_ptr<KRVDirectoryTreeNode> _root;
    // Built at the first look-up (a level that is only shown never needs them), then kept up
    // to date.
    void _ensure_indexed() const;
    mutable bool _indexed = false;
    mutable KRVDirectoryTreeNodeIndex _nodes_by_key;  // placeholders have no key and are left out
    mutable KRVDirectoryTreeNodeIndex _nodes_by_uuid;
};
