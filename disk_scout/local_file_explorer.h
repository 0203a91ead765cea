#pragma once
// The explorer of this machine's disk: lists folders and previews files on worker threads, and
// creates folders directly, on the user-interface thread, without a cloud node.

#include "host_interfaces/korvanecore/disk_access.h"
#include "host_interfaces/korvanecore/disk_index.h"
#include "scout_base/navigate_tree_explorer.h"
#include "scout_sample/preview_manager.h"

#include "frame/read_stop.h"

#include <QStringList>

#include <optional>

class LocalPreviewThread;
class LocalTreeLevelThread;

class LocalFileExplorer : public NavigateTreeExplorer {
public:
    LocalFileExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                      std::shared_ptr<PreviewManager> preview_manager,
                      std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                      std::shared_ptr<ExploreTask> explore_task);
    // Stops the preview that is still reading; its answer goes nowhere.
    ~LocalFileExplorer() override;

    QString class_name() const override { return "LocalFileExplorer"; }

    // Builds the panel when needed and shows it when the tree has a model; never lists.
    void display() override;
    // Lists the root and opens <home>/korvane/samples/data as far as those folders exist, each
    // once its level has arrived.
    void display_default_data() override;
    // (LocalFileConnConf on the selected key, absent); never an error.
    ConnConfResult get_conn_conf() override;
    // Reads the selected file's first rows and figures on a worker thread and shows them once
    // read (a header alone: its columns and 0 rows), as a node preview is: only the latest
    // preview is shown, and only while the Explore tab and this explorer are on show; a newer
    // preview, another selection, hiding and the application's quitting stop the one that reads. A failure is logged at
    // debug level, empties the table and is shown in an error box ("Preview Error:" and the
    // reason, written out as the path is) that blocks no window and goes once the next preview
    // starts. What is not a regular file (a FIFO, a device, a link to one) is refused at once,
    // naming it, without being opened for reading.
    void get_preview_data() override;
    // Creates the folder; a failure is logged and shown in an error box (false).
    bool create_folder(const QString& full_path) override;
    // Lists one level on a worker thread (absent prefix: the root) and hands it to the panel;
    // a failure is logged and shown, and the folder keeps its placeholder. Always true.
    bool get_tree_view_elements(std::optional<QString> prefix = std::nullopt,
                                std::optional<QString> element_uuid = std::nullopt) override;

    // Keys a click previews and keys a double-click quick-loads (case-sensitive suffixes).
    static bool is_preview_key(const QString& key);
    static bool is_quick_load_key(const QString& key);

    // Bytes per row (file size over estimated rows, truncated; 0 for 0 rows) and sample bytes
    // (sample rows times bytes per row); absent when a figure is negative.
    struct PreviewFigures {
        qint64 size_per_row = 0;
        qint64 sample_size = 0;
    };
    static std::optional<PreviewFigures> preview_figures(qint64 file_size, qint64 estimated_rows, qint64 sample_rows);
    // What the preview panel is given for these read figures; absent without preview rows or
    // with a negative figure.
    static std::optional<PreviewDisplayArgs> preview_display_args(const korvanecore::FileReadStats& file_read_stats);

    korvanecore::LocalFile disk_access;
    korvanecore::LocalFileMetaTree disk_index{1};

protected:
    void _on_browse() override;
    // Opens the next folders of the default key's walk while they are in the tree; stops at one
    // that must be listed first (its level goes on with the walk) and at one that is missing.
    void _continue_default_key_walk();
    // Completion of a level's listing (user-interface thread).
    void _on_level_listed(LocalTreeLevelThread& listed);
    // Completion of a preview's read (user-interface thread).
    void _on_preview_read(LocalPreviewThread& read);
    // A failed preview of the selection: logged, the table emptied, the reason in a box.
    void _show_preview_failure(const QString& path, std::exception_ptr failure);
    // The selection changed: the preview that reads is no longer wanted.
    void _on_selection_changed() override;
    // Stops the preview that reads, if any; its answer will be dropped.
    void _stop_preview();
    // Files with a preview suffix.
    bool _click_previews(const KRVDirectoryTreeElement& element) const override;
    void _on_tree_view_item_double_click(const QModelIndex& index) override;

private:
    // The folders still to open on the way to the default key, outermost first.
    QStringList _default_key_walk;
    // The latest preview started; only its answer is shown, and only while it is not stopped.
    quint64 _preview_generation = 0;
    // The stop flag of the latest preview, shared with its thread.
    std::shared_ptr<ReadStopFlag> _preview_stop;
};
