/*
 * Implements the level-by-level directory tree shared by the cloud explorers.
 * get_tree_view_elements starts one worker thread per level, giving it a clone of the current
 * connection configuration. When the thread finishes, _on_api_get_tree_view_elements runs, guarded
 * by a weak lifetime handle; it checks the reply, converts the metadata into sorted tree elements
 * and passes them to the subclass's on_tree_view_elements_ready. New Folder asks for a name,
 * checks that it stays below its parent, creates it through the node's worker while waiting for
 * the reply, and then lists the parent again.
 */
#include "scout_base/cloud_node_explorer.h"

#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_base/get_navigate_tree_view_elements_thread.h"

#include <QDir>

#include <algorithm>
#include <exception>
#include <numeric>
#include <stdexcept>

using korvanecore::CoreDef;
using korvanecore::CreateFolderRequest;
using korvanecore::FilePathUtil;
using korvanecore::GetObjectStorageMetaResponse;
using korvanecore::ObjectStorageMeta;
using korvanecore::StorageMetaChildrenLoadStatus;
using korvanecore::text_or_none;

namespace {

// Logged, and asserted in debug builds, when a level's thread brings no
// GetObjectStorageMetaResponse.
const char* const NO_LEVEL_REPLY = "response is None or not isinstance(response, GetObjectStorageMetaResponse)";

// A folder name that would leave the folder it is created in.
bool leaves_parent(const QString& folder_name)
{
    // A rooted name is rejected when it starts with either kind of slash or when Qt counts it as
    // absolute on this platform.
    if (folder_name.startsWith('/') || folder_name.startsWith('\\') || QDir::isAbsolutePath(folder_name))
        return true;
    // Backslashes are turned into slashes before splitting, so "a\..\b" and "a/../b" both contain
    // a ".." part. A name such as "a..b" stays a single part and passes.
    const QStringList parts = QString(folder_name).replace('\\', '/').split('/');
    return parts.contains("..");
}

}  // namespace

CloudNodeExplorer::CloudNodeExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                                     std::shared_ptr<PreviewManager> preview_manager,
                                     std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                                     std::shared_ptr<ExploreTask> explore_task)
    : IExploreConnections(parent_widget, parent_v_layout, std::move(preview_manager), std::move(rpc_hub),
                          runtime_hub, std::move(explore_task))
{
}

KRVDirectoryTreeModel* CloudNodeExplorer::_tree_model() const
{
    if (!navigate_tree_view)
        return nullptr;
    return dynamic_cast<KRVDirectoryTreeModel*>(navigate_tree_view->model());
}

void CloudNodeExplorer::on_preview_ready(const std::optional<QString>& key, qint64 total_rows)
{
    _set_estimated_total_rows_for_key(key, total_rows);
}

void CloudNodeExplorer::_set_estimated_total_rows_for_key(const std::optional<QString>& key, qint64 total_rows)
{
    auto* model = _tree_model();
    if (!model || !key)
        return;
    const QModelIndex index = model->find_by_key(*key);
    if (!index.isValid())
        return;
    model->get_node(index)->ref->total_rows = total_rows;
    model->reset_data();
}

void CloudNodeExplorer::on_new_folder()
{
    auto* model = _tree_model();
    if (!model)
        return;
    // The root folder is taken from the first root element's prefix. An empty tree asks the
    // subclass instead, and no key at all cancels New Folder.
    std::optional<QString> root_key;
    if (model->root_elements && !model->root_elements->empty()) {
        const auto& first = model->root_elements->front();
        if (first)
            root_key = first->prefix;
    } else {
        root_key = _empty_tree_root_key();
    }
    if (!root_key)
        return;

    // A selected folder becomes the parent; a selected file or no selection leaves the root as the
    // parent.
    QString root_path = *root_key;
    bool folder_in_root = true;
    const KRVDirectoryTreeElementPtr selected = selected_tree_element;
    if (selected && selected->is_folder) {
        root_path = selected->key;
        folder_in_root = false;
    }
    // A slash is appended unless the path is empty: root "data" and name "x" give "data/x", while
    // an empty root gives just "x".
    if (!root_path.isEmpty() && !root_path.endsWith('/'))
        root_path += '/';

    const QString label = "Create New Folder under : \n " + _folder_location_text(root_path);
    const auto answer = DialogProvider::instance()->get_text(parent_widget, "Create new folder", label, "New_Folder");
    if (!answer.ok)
        return;
    const QString folder_name = answer.text;
    // This check runs before anything is sent, so a name such as "../x" or "/x" never reaches the
    // node.
    if (leaves_parent(folder_name)) {
        prompts.error("The folder name can't be an absolute path or contain \"..\": " + FilePathUtil::printable(folder_name),
                      {.user_error = true});
        return;
    }

    // Only a created folder triggers a new listing. The root is listed by prefix alone; a
    // subfolder is listed with its uuid so the level goes under that folder.
    if (!create_folder(root_path + folder_name))
        return;  // nothing new to list: the tree stays as it is
    if (folder_in_root)
        get_tree_view_elements(root_path);
    else
        get_tree_view_elements(root_path, selected->uuid);
}

bool CloudNodeExplorer::_create_folder_through_worker(const QString& full_path)
{
    const QString failure = "Could not create the folder " + FilePathUtil::printable(full_path);
    try {
        // A configuration error is reported and nothing is sent. An empty error text counts as no
        // error.
        auto [conn_conf, err] = get_conn_conf();
        if (err && !err->isEmpty()) {
            prompts.error(*err);
            return false;
        }
        const CreateFolderRequest request{.full_path = full_path, .conn_conf = conn_conf};
        // Without a socket link the attempt ends with false, and this method shows no box.
        const auto socket_link = get_explore_webs_client();
        if (!socket_link)
            return false;
        const auto reply = rpc_hub->get_response(request, socket_link);
        if (!reply) {
            logger.warning(failure + ": the node gave no reply");
            prompts.error(failure + ": the node gave no reply.");
            return false;
        }
        const auto& op_result = reply->op_result;
        logger.debug(op_result.to_text());
        if (!op_result.success) {
            logger.warning(failure + ": " + text_or_none(op_result.msg));
            // The node's own message is preferred when it is non-empty; otherwise the generic
            // failure text is shown.
            prompts.error(op_result.msg && !op_result.msg->isEmpty() ? FilePathUtil::printable_lines(*op_result.msg)
                                                                     : failure,
                          {.details = op_result.details});
        }
        return op_result.success;
    } catch (...) {
        logger.error("Exception occurred while creating the folder " + FilePathUtil::printable(full_path), true);
        QString reason = "unknown error";
        // Rethrowing inside the catch-all recovers the message when the exception is a
        // std::exception; any other type keeps "unknown error".
        try {
            throw;
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
        }
        prompts.error(failure, {.details = reason});
        return false;
    }
}

bool CloudNodeExplorer::get_tree_view_elements(std::optional<QString> prefix, std::optional<QString> element_uuid)
{
    try {
        auto [conn_conf, err] = get_conn_conf();
        if (err && !err->isEmpty()) {
            prompts.error(*err);
            return false;
        }
        // A missing configuration with no error text is turned into an exception, so the catch
        // below logs it and returns false.
        if (!conn_conf)
            throw std::invalid_argument("get_conn_conf gave no configuration");
        // The thread sends its own copy of the configuration.
        auto* thread = new GetNavigateTreeViewElementsThread(parent_widget, runtime_hub, _bound_get_explore_webs_client(),
                                                             rpc_hub, conn_conf->clone(), prefix, element_uuid);
        // The completion captures a weak lifetime token. If the explorer is gone by the time the
        // thread ends, the handler is skipped.
        runtime_hub->thread_manager->start_dynamic_thread<GetNavigateTreeViewElementsThread>(
            thread, [this, alive = _lifetime()](GetNavigateTreeViewElementsThread* finished) {
                if (!alive.expired())
                    _on_api_get_tree_view_elements(finished);
            });
        return true;
    } catch (...) {
        logger.error("Exception occurred while getting object storage meta. prefix: " + FilePathUtil::printable(text_or_none(prefix)) +
                         " element_uuid: " + text_or_none(element_uuid),
                     true);
        return false;
    }
}

void CloudNodeExplorer::_on_api_get_tree_view_elements(GetNavigateTreeViewElementsThread* thread)
{
    // A level listed for a configuration the form has since left is dropped before its reply is
    // examined.
    if (!_accepts_level(*thread)) {
        logger.debug("Tree level dropped: " + FilePathUtil::printable(text_or_none(thread->prefix)) +
                     " was listed for a configuration no longer on show");
        return;
    }
    const auto response = std::dynamic_pointer_cast<GetObjectStorageMetaResponse>(thread->response);
    const auto& uuid = thread->element_uuid;
    const bool root = !uuid || uuid->isEmpty();
    // A root listing with no reply still tells the subclass that the listing ended, and it does so
    // before the debug assert.
    if (!response && root)
        _on_root_listing_done(*thread, false);
    if (CoreDef::DEBUG)
        KRV_ASSERT(response, NO_LEVEL_REPLY);
    if (!response) {
        logger.debug(NO_LEVEL_REPLY);
        return;
    }

    // A subfolder's level is dropped when its uuid is no longer found, for example because the
    // root was listed again in the meantime.
    if (!root) {
        auto* model = _tree_model();
        if (!model || !model->find_by_uuid(*uuid).isValid()) {
            logger.debug("Tree level dropped: the folder " + FilePathUtil::printable(text_or_none(thread->prefix)) +
                         " is no longer in the tree");
            return;
        }
    }

    const auto& op_result = response->op_result;
    const QString failure = "Browse Error:\n" + FilePathUtil::printable_lines(text_or_none(op_result.msg)) + ".";
    // An absent list is treated as empty, so a failure with no list takes the early return below.
    if (!response->meta_list)
        response->meta_list.emplace();
    // A failed listing without entries leaves the tree as it was, so opening the folder retries
    // (what a failed root level does is the explorer's choice).
    if (!op_result.success && response->meta_list->empty()) {
        if (root)
            _on_root_listing_done(*thread, false);
        prompts.error(failure);
        return;
    }

    // A note about the tree before (a cut level of it) goes with that tree.
    if (root)
        withdraw_status();
    on_tree_view_elements_ready(_convert_to_tree_element_list(*response->meta_list), uuid);
    if (root)
        _on_root_listing_done(*thread, true);
    show_ui();
    // A failure that still brought entries shows them first and the error box after. A success's
    // message becomes a status only while this explorer is the active one.
    if (!op_result.success)
        prompts.error(failure);
    else if (op_result.msg && !op_result.msg->isEmpty() && runtime_hub->active_conn_explorer == this)
        _show_status(*op_result.msg);  // a note that the listing is cut, for the kind on show
}

KRVDirectoryTreeElementList CloudNodeExplorer::_convert_to_tree_element_list(
    std::vector<ObjectStorageMeta>& cloud_node_file_meta_list)
{
    return _convert(cloud_node_file_meta_list, false);
}

KRVDirectoryTreeElementList CloudNodeExplorer::_convert_to_tree_element_list(
    std::vector<ObjectStorageMeta>&& cloud_node_file_meta_list)
{
    return _convert(cloud_node_file_meta_list, true);
}

KRVDirectoryTreeElementList CloudNodeExplorer::_convert(std::vector<ObjectStorageMeta>& cloud_node_file_meta_list,
                                                        bool take_texts)
{
    // Folders first, then by lower-cased key compared code point by code point; stable.
    // Without surrogates, UTF-16 order is code point order, and QString compares it fast.
    struct SortKey {
        int rank;
        QString key;
        bool has_surrogates;
    };
    std::vector<SortKey> keys;
    keys.reserve(cloud_node_file_meta_list.size());
    for (const auto& meta : cloud_node_file_meta_list) {
        QString lower = meta.key.toLower();
        const bool has_surrogates =
            std::any_of(lower.cbegin(), lower.cend(), [](QChar c) { return c.isSurrogate(); });
        keys.push_back({meta.is_folder ? -1 : 0, std::move(lower), has_surrogates});
    }
    // The keys of one level share their folder: compare what follows the common part only.
    int common = keys.empty() ? 0 : keys.front().key.size();
    for (const SortKey& k : keys) {
        // Each key can only shorten the prefix it shares with the first key; an empty level leaves
        // it at 0.
        const int n = std::min(common, k.key.size());
        int i = 0;
        while (i < n && k.key[i] == keys.front().key[i])
            ++i;
        common = i;
    }
    if (common > 0 && std::any_of(keys.cbegin(), keys.cend(), [](const SortKey& k) { return k.has_surrogates; }))
        common = 0;  // never split a surrogate pair
    std::vector<std::size_t> order(cloud_node_file_meta_list.size());
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps the node's own order among keys that are equal after lower-casing, such as
    // "A.csv" and "a.csv".
    std::stable_sort(order.begin(), order.end(), [&keys, common](std::size_t a, std::size_t b) {
        const SortKey& ka = keys[a];
        const SortKey& kb = keys[b];
        if (ka.rank != kb.rank)
            return ka.rank < kb.rank;
        // When both keys are free of surrogates, their UTF-16 views past the common prefix are
        // compared. Otherwise both whole keys become code points, so a character above U+FFFF
        // sorts after U+E000–U+FFFF, matching code point order.
        if (!ka.has_surrogates && !kb.has_surrogates)
            return QStringView(ka.key).mid(common) < QStringView(kb.key).mid(common);
        const QVector<uint> ua = ka.key.toUcs4();
        const QVector<uint> ub = kb.key.toUcs4();
        return std::lexicographical_compare(ua.cbegin(), ua.cend(), ub.cbegin(), ub.cend());
    });
    // Sorting an index array and then moving each entry once avoids moving ObjectStorageMeta
    // values during the sort; the caller's list ends up in the sorted order.
    std::vector<ObjectStorageMeta> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(cloud_node_file_meta_list[i]));
    cloud_node_file_meta_list = std::move(sorted);

    KRVDirectoryTreeElementList result;
    result.reserve(cloud_node_file_meta_list.size());
    for (auto& content : cloud_node_file_meta_list) {
        // A folder whose children are loaded converts them recursively with the same take_texts,
        // and a loaded empty folder gets no children. A folder not yet loaded gets a single dummy
        // element in place of its unlisted children.
        const bool loaded = content.is_folder && content.children_loaded == StorageMetaChildrenLoadStatus::LOADED;
        KRVDirectoryTreeElementList sub_elements;
        if (loaded) {
            if (!content.children.empty())
                sub_elements = _convert(content.children, take_texts);
        } else if (content.is_folder) {
            sub_elements.push_back(KRVDirectoryTreeElement::dummy_element());
        }
        // Copying a text touches its shared block, a cache miss per text in a large level.
        const auto text = [take_texts](auto& field) { return take_texts ? std::move(field) : field; };
        // text moves a field only for the rvalue overload. For the lvalue one it copies, which
        // leaves the caller's list intact.
        result.push_back(std::make_shared<KRVDirectoryTreeElement>(KRVDirectoryTreeElement::Args{
            .name = text(content.name),
            .key = text(content.key),
            .prefix = text(content.prefix),
            .size = text(content.size),
            .is_folder = content.is_folder,
            .last_modified = text(content.last_modified),
            .sub_elements = std::move(sub_elements),
            .children_loaded = loaded}));
    }
    return result;
}

QString CloudNodeExplorer::_folder_location_text(const QString& path) const
{
    return FilePathUtil::printable(path);
}
