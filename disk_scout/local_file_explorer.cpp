/*
 * Lists this machine's folders and previews its files for the explore panel. Each job runs on a
 * worker thread, and its completion runs back on the user-interface thread. A listing goes from
 * get_tree_view_elements through LocalTreeLevelThread to _on_level_listed, which fills the tree,
 * shows the panel and carries on the default-key walk. A preview goes from get_preview_data
 * through LocalPreviewThread to _on_preview_read; the generation counter and the shared stop flag,
 * both moved by _stop_preview, let only the latest unstopped preview reach the panel. Completions
 * hold a lifetime token, so a thread that ends after the explorer is gone calls nothing on it,
 * while folder creation runs directly.
 */
#include "disk_scout/local_file_explorer.h"

#include "disk_scout/local_preview_thread.h"
#include "disk_scout/local_tree_level_thread.h"

#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_sample/preview_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QTreeView>

#include <array>
#include <exception>
#include <stdexcept>

using korvanecore::FilePathUtil;
using korvanecore::KRVConn;
using korvanecore::LocalFileConnConf;
using korvanecore::OSHelper;

namespace {

// Tested in this order; the first match decides.
constexpr std::array<const char*, 4> PREVIEW_SUFFIXES = {".csv", ".krv", ".pickle", ".pickle.zip"};
// Every preview suffix also quick-loads; .ws files quick-load on a double-click but are not
// previewed by a click.
constexpr std::array<const char*, 5> QUICK_LOAD_SUFFIXES = {".csv", ".krv", ".ws", ".pickle", ".pickle.zip"};

// Case-sensitive, so "data.CSV" matches neither list, while "a.pickle.zip" matches through its own
// ".pickle.zip" entry because it does not end in ".pickle".
template <std::size_t N>
bool ends_with_any(const QString& key, const std::array<const char*, N>& suffixes)
{
    for (const char* suffix : suffixes)
        if (key.endsWith(QLatin1String(suffix), Qt::CaseSensitive))
            return true;
    return false;
}

}  // namespace

LocalFileExplorer::LocalFileExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                                     std::shared_ptr<PreviewManager> preview_manager,
                                     std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                                     std::shared_ptr<ExploreTask> explore_task)
    : NavigateTreeExplorer(parent_widget, parent_v_layout, std::move(preview_manager), std::move(rpc_hub),
                           runtime_hub, std::move(explore_task))
{
    // The quit hook below has _connections as its context object, so Qt removes it once that
    // object is destroyed.
    conn_type = KRVConn::LOCAL_FILE;
    // Quitting waits for no preview: the one that reads stops as the event loop ends.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, _connections.get(), [this] { _stop_preview(); });
}

LocalFileExplorer::~LocalFileExplorer()
{
    // Raises the stop flag and bumps the generation, so a read still running can end early and its
    // answer is not shown.
    _stop_preview();
}

bool LocalFileExplorer::is_preview_key(const QString& key)
{
    return ends_with_any(key, PREVIEW_SUFFIXES);
}

bool LocalFileExplorer::is_quick_load_key(const QString& key)
{
    return ends_with_any(key, QUICK_LOAD_SUFFIXES);
}

std::optional<LocalFileExplorer::PreviewFigures> LocalFileExplorer::preview_figures(qint64 file_size,
                                                                                    qint64 estimated_rows,
                                                                                    qint64 sample_rows)
{
    // Any negative input gives no figures at all rather than a negative size, and
    // preview_display_args turns that into no preview.
    if (estimated_rows < 0 || file_size < 0 || sample_rows < 0)
        return std::nullopt;
    // Integer division of non-negative values truncates like the real quotient, exactly.
    const qint64 size_per_row = estimated_rows > 0 ? file_size / estimated_rows : 0;
    // For 1000 bytes, 40 estimated rows and 10 sample rows: 25 bytes per row and 250 sample bytes.
    // 1000 bytes over 3 rows gives 333 and a 3-row sample of 999. Zero estimated rows gives 0 and
    // 0.
    return PreviewFigures{.size_per_row = size_per_row, .sample_size = sample_rows * size_per_row};
}

std::optional<PreviewDisplayArgs> LocalFileExplorer::preview_display_args(
    const korvanecore::FileReadStats& file_read_stats)
{
    // Without a preview frame there is nothing to show, and _on_preview_read reports that as an
    // empty file before it gets here.
    if (!file_read_stats.preview_df)
        return std::nullopt;
    // The sample row count is the row count of the frame actually read, not any requested limit.
    const auto figures = preview_figures(file_read_stats.file_size, file_read_stats.estimated_rows,
                                         file_read_stats.preview_df->row_count());
    if (!figures)
        return std::nullopt;
    // Passed as a double, but already truncated to whole bytes by preview_figures.
    return PreviewDisplayArgs{.df = file_read_stats.preview_df,
                              .total_size = file_read_stats.file_size,
                              .sample_size = figures->sample_size,
                              .estimated_total_rows = file_read_stats.estimated_rows,
                              .size_per_row = static_cast<double>(figures->size_per_row)};
}

void LocalFileExplorer::display()
{
    // The widgets are built on the first display only; later calls just show them.
    if (!navigate_widget_box)
        create_widgets_and_event_handlers();
    _show_widget(true);
}

void LocalFileExplorer::display_default_data()
{
    const QString korvane = QDir(OSHelper::user_home()).filePath("korvane");
    const QString samples = QDir(korvane).filePath("samples");
    // The walk holds full paths outermost first: <home>/korvane, then <home>/korvane/samples, then
    // <home>/korvane/samples/data.
    _default_key_walk = QStringList{korvane, samples, QDir(samples).filePath("data")};
    // Only the root is listed here; _on_level_listed sees the non-empty walk once that level
    // arrives and goes on with it.
    _on_browse();
}

void LocalFileExplorer::_continue_default_key_walk()
{
    auto* model = _tree_model();
    while (model && !_default_key_walk.isEmpty()) {
        // Each pass takes the next key off the front; a key not yet in the tree gives no element
        // and ends the walk below.
        const QModelIndex index = model->find_by_key(_default_key_walk.takeFirst());
        const KRVDirectoryTreeElementPtr folder = _element_at(index);
        if (!folder)
            break;
        // A folder that still needs its level is collapsed or expanded. A collapsed one is listed
        // by expanding it; an expanded one is listed directly, since expanding it again changes
        // nothing. In both cases the walk resumes in _on_level_listed.
        if (folder->needs_load()) {
            // Its level arrives later; the walk goes on from there.
            if (navigate_tree_view->isExpanded(index))
                get_tree_view_elements(folder->key, folder->uuid);
            else
                navigate_tree_view->expand(index);  // lists it
            // Returning keeps the remaining keys for when this level arrives.
            return;
        }
        // Already listed, so it opens at once and the loop goes on to the next key.
        navigate_tree_view->expand(index);
    }
    // Reached when every key is opened, when there is no model, or when a key is missing; the
    // clear matters for the last two.
    _default_key_walk.clear();
}

void LocalFileExplorer::_on_browse()
{
    // Browse lists the root level: no prefix and no row.
    get_tree_view_elements();
}

bool LocalFileExplorer::_click_previews(const KRVDirectoryTreeElement& element) const
{
    // Folders never preview, even with a name such as "x.csv".
    return !element.is_folder && is_preview_key(element.key);
}

void LocalFileExplorer::_on_tree_view_item_double_click(const QModelIndex& index)
{
    // A double-click on a row with no element does nothing.
    const KRVDirectoryTreeElementPtr element = _element_at(index);
    if (!element)
        return;
    // The selection is set for any element, folder or file, but only quick-load suffixes fire the
    // signal.
    selected_tree_element = element;
    if (!element->is_folder && is_quick_load_key(element->key))
        runtime_hub->signals.on_quick_load();
}

ConnConfResult LocalFileExplorer::get_conn_conf()
{
    const QString key = _selected_key();
    // The error half is always absent; an empty selection still gives a conf built on whatever
    // _selected_key returns.
    return {std::make_shared<LocalFileConnConf>(key), std::nullopt};
}

bool LocalFileExplorer::get_tree_view_elements(std::optional<QString> prefix, std::optional<QString> element_uuid)
{
    // The conversion runs on the worker. The thread stores its own copy of disk_index, so the
    // worker never touches the explorer's index.
    auto* thread = new LocalTreeLevelThread(
        parent_widget, runtime_hub, disk_index,
        [](std::vector<korvanecore::ObjectStorageMeta>&& listing) {
            return _convert_to_tree_element_list(std::move(listing));
        },
        std::move(prefix), std::move(element_uuid));
    // The completion checks the lifetime token, so an explorer destroyed during the listing is
    // never called.
    runtime_hub->thread_manager->start_dynamic_thread<LocalTreeLevelThread>(
        thread, [this, alive = _lifetime()](LocalTreeLevelThread* listed) {
            if (!alive.expired())
                _on_level_listed(*listed);
        });
    // True only means the listing was started; its outcome arrives in _on_level_listed.
    return true;
}

void LocalFileExplorer::_on_level_listed(LocalTreeLevelThread& listed)
{
    if (listed.failure) {
        // A failed level ends any default walk, since the folders still to open lie below it.
        _default_key_walk.clear();
        // The folder keeps its placeholder: opening it again retries.
        const QString folder = listed.prefix && !listed.prefix->isEmpty() ? *listed.prefix : OSHelper::user_home();
        // An absent or empty prefix is the root, which messages name by the home folder.
        logger.error("Could not list " + FilePathUtil::printable(folder) + ": " + *listed.failure);
        prompts.error("Could not list " + FilePathUtil::printable(folder),
                      {.details = FilePathUtil::printable_lines(*listed.failure)});
        return;
    }
    // The element uuid places the level under its folder's row; when absent, the level is the
    // root.
    on_tree_view_elements_ready(std::move(listed.elements), listed.element_uuid);
    // A level that arrives after another kind was put on show does not bring this panel back.
    if (!runtime_hub->active_conn_explorer || runtime_hub->active_conn_explorer == this)
        display();
    // The folders on the way to a default key open as their levels arrive.
    if (!_default_key_walk.isEmpty())
        _continue_default_key_walk();
}

void LocalFileExplorer::get_preview_data()
{
    // Whatever an earlier preview still reads is not shown any more, nor is its failure.
    _stop_preview();
    // Error boxes from earlier previews close as this one begins.
    prompts.close_background_errors();
    auto [conn_conf, err] = get_conn_conf();
    const auto local_conf = std::dynamic_pointer_cast<LocalFileConnConf>(conn_conf);
    // The cast is not expected to fail; if it does, the logic_error below still ends as a shown
    // preview error.
    Q_ASSERT(local_conf);
    // The path is taken before the try so that the failure message can name it; an absent
    // file_path gives an empty string.
    const QString path = local_conf ? local_conf->file_path.value_or(QString()) : QString();
    try {
        if (!local_conf)
            throw std::logic_error("get_conn_conf did not give a LocalFileConnConf");
        // Each preview gets a fresh flag. The thread only reads it, while the explorer keeps a
        // writable handle to raise it.
        auto stop = std::make_shared<ReadStopFlag>(false);
        // The selected key and the generation travel with the thread so that its completion can
        // tell whether it is still wanted.
        auto* thread = new LocalPreviewThread(
            {.parent = parent_widget,
             .runtime_hub = runtime_hub,
             .file_path = path,
             .selected_key = selected_tree_element ? std::optional<QString>(selected_tree_element->key) : std::nullopt,
             .generation = _preview_generation,
             .stop = stop});
        _preview_stop = std::move(stop);
        runtime_hub->thread_manager->start_dynamic_thread<LocalPreviewThread>(
            thread, [this, alive = _lifetime()](LocalPreviewThread* read) {
                if (!alive.expired())
                    _on_preview_read(*read);
            });
    } catch (...) {
        // A failure to start the read is shown the same way as a read failure.
        _show_preview_failure(path, std::current_exception());
    }
}

void LocalFileExplorer::_on_preview_read(LocalPreviewThread& read)
{
    const QString shown_path = FilePathUtil::printable(read.file_path);
    const bool key_changed =
        read.selected_key && (!selected_tree_element || selected_tree_element->key != *read.selected_key);
    // An answer is stale in three cases: a newer preview bumped the generation, the flag was
    // raised, or the selection moved to another key. Example: previews start at generations 4 and
    // then 5, so the answer of 4 arrives while _preview_generation is 5 and is dropped.
    if (read.generation != _preview_generation || read.stop_requested() || key_changed) {
        // Another preview was asked for since, or the selection changed: its rows (or its
        // failure) would stand under another key; its row count is still its own.
        logger.debug("Selection changed. Preview of " + shown_path + " will not be shown");
        // A stale answer still reports its row estimate, under its own key, so that figure is not
        // lost.
        if (read.file_read_stats && read.selected_key)
            on_preview_ready(read.selected_key, read.file_read_stats->estimated_rows);
        return;
    }
    // This preview has finished, so there is nothing left to stop.
    _preview_stop.reset();
    // An answer that arrives while previews cannot be shown is dropped with no error box.
    if (!_preview_may_be_shown())
        return;
    try {
        // The thread's own exception is rethrown so that every failure reaches the one handler
        // below.
        if (read.failure)
            std::rethrow_exception(read.failure);
        if (!read.file_read_stats)
            throw std::runtime_error(QStringLiteral("Cannot preview %1: the file was not read").arg(read.file_path).toStdString());
        const korvanecore::FileReadStats& file_read_stats = *read.file_read_stats;
        // A frame with no columns counts as an empty file; a header with columns and no rows is
        // still shown.
        if (!file_read_stats.preview_df || file_read_stats.preview_df->column_count() == 0)
            throw std::runtime_error(
                QStringLiteral("Cannot preview %1: the file is empty").arg(read.file_path).toStdString());
        auto args = preview_display_args(file_read_stats);
        if (!args)
            throw std::runtime_error(
                QStringLiteral("Cannot preview %1: no row estimate").arg(read.file_path).toStdString());
        if (!preview_manager)
            throw std::logic_error("no preview panel");
        preview_manager->display(std::move(*args));
        // A current answer reports its estimate under the file path, whereas a stale answer
        // reports under its selected key.
        on_preview_ready(read.file_path, file_read_stats.estimated_rows);
    } catch (...) {
        _show_preview_failure(read.file_path, std::current_exception());
    }
}

void LocalFileExplorer::_show_preview_failure(const QString& path, std::exception_ptr failure)
{
    try {
        // Rethrown so that the debug line is written while the exception is the current one.
        std::rethrow_exception(failure);
    } catch (...) {
        logger.debug("Could not preview " + FilePathUtil::printable(path), true);
    }
    // As a failed node preview shows; the rows of the file before must not stay under this path.
    _drop_preview_rows();
    // The reason names the path: written out as the path is, on the one line of the reason.
    const QString reason = _failure_text(failure, path);
    // Nothing waits on the answer: its box must not keep the window from closing.
    prompts.error("Preview Error:\n" + FilePathUtil::printable(reason) + (reason.endsWith('.') ? "" : "."),
                  {.modal = false});
}

void LocalFileExplorer::_on_selection_changed()
{
    _stop_preview();
}

void LocalFileExplorer::_stop_preview()
{
    if (_preview_stop)
        _preview_stop->store(true);
    _preview_stop.reset();
    // Every stop bumps the generation, even with no preview running, so any answer started before
    // it is dropped.
    ++_preview_generation;
}

bool LocalFileExplorer::create_folder(const QString& full_path)
{
    bool said_by_disk = false;  // the disk's own words name the folder and say why (it exists, say)
    try {
        try {
            disk_access.create_folder(full_path);
            return true;
        } catch (const korvanecore::DiskAccessError&) {
            // Only disk errors set the flag; any other exception gets a generic headline with its
            // reason as details.
            said_by_disk = true;
            throw;
        }
    } catch (...) {
        const QString failure = "Could not create the folder " + FilePathUtil::printable(full_path);
        const QString reason = _failure_text(std::current_exception());
        logger.error(failure, true);
        // The disk's message already names the folder, so it is shown alone, ending in a period;
        // otherwise the headline names the folder and the reason goes to details.
        if (said_by_disk)
            prompts.error(FilePathUtil::printable_lines(reason) + (reason.endsWith('.') ? "" : "."));
        else
            prompts.error(failure, {.details = FilePathUtil::printable_lines(reason)});
        return false;
    }
}
