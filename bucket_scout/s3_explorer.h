#pragma once
// The explorer of S3 buckets: credentials from a cloud account or typed, the bucket list from a
// worker on the ready node, one bucket as a lazily loaded tree, selection of data keys or a
// folder for preview, quick load and save, and new folders in the bucket.

#include "bucket_scout/list_buckets_thread.h"
#include "bucket_scout/s3_widget.h"
#include "fold_box/collapsible_box.h"
#include "host_interfaces/hub_event.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "scout_base/navigate_tree_explorer.h"

#include <QMetaType>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

// Item data of the credential combo: the account object itself.
Q_DECLARE_METATYPE(std::shared_ptr<korvanecore::CloudConf>)

// The tree belongs to the bucket and key pair it was listed with: expanding a folder, a preview,
// Ok and New Folder use those, whatever the form shows after a refresh by code. An edit of the
// bucket field or of the key pair by the user (typed, or another credential item chosen) drops
// the tree, its selection and its preview until the next Browse, and a level that arrives for
// a listing the user has left so is dropped unseen.
//
// Thread contract: everything runs on the user-interface thread except
// ListBucketsThread::_run and the tree-level thread's body (scout_base), which get their own
// copies of the configuration. Its panels are built on first use: "S3 Properties" at position
// 0 of the tab's layout and "Navigate" at position 1.
class S3Explorer : public NavigateTreeExplorer {
public:
    static inline const QString LOAD_BUCKETS = QStringLiteral("Load Buckets");
    static inline const QString PLEASE_SELECT = QStringLiteral("Please Select");
    static inline const QString BUCKET_PLACEHOLDER = QStringLiteral("Type or select bucket");
    static inline const QString ENTER_CREDENTIALS = QStringLiteral("I will enter my credentials");

    S3Explorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout, std::shared_ptr<PreviewManager> preview_manager,
               std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
               std::shared_ptr<ExploreTask> explore_task);

    QString class_name() const override { return "S3Explorer"; }

    // Builds both panels once and sets up the form; a second call does nothing.
    void create_widgets_and_event_handlers() override;
    // Builds when needed, then shows both panels expanded; nothing is listed or reset.
    void display() override;
    // Hides the shared preview panel, then both panels (when built), and drops the selection;
    // the tree and the form stay.
    void hide() override;
    // Sets the form up again (credential choice, bucket combo) when it is built.
    void refresh_ui() override;

    // (S3ConnConf, absent) or (absent, the reason). Errors in this order: panels not built,
    // access key, secret key, a selected key that is neither a data file nor a folder. In SAVE
    // the keys are the tab's selected key alone (the tree selection is neither used nor tested).
    // While a tree is on show, its bucket and key pair are used instead of the form's (no key
    // pair error then). Shows nothing and logs nothing.
    ConnConfResult get_conn_conf() override;
    // Refuses a load whose key field is empty or names neither a data file nor a folder.
    std::optional<QString> load_refusal(const korvanecore::ConnConf& conn_conf) const override;
    // A root level also drops the selected keys and element (they belonged to the old tree).
    void on_tree_view_elements_ready(KRVDirectoryTreeElementList elements,
                                     const std::optional<QString>& parent_element_uuid = std::nullopt) override;
    // Creates the folder key in the bucket through the node's worker and waits for the reply;
    // a configuration error, a refusal or a missing reply is shown in an error box.
    bool create_folder(const QString& full_path) override;

    // The account of the chosen credential item; null for "I will enter my credentials" or
    // before the panels are built.
    std::shared_ptr<korvanecore::CloudConf> selected_cloud_config() const;

    // A key a click previews and a double-click quick-loads (case-sensitive suffixes).
    static bool is_data_key(const QString& key);

    korvanecore::CoreConf* machine_conf;
    QPointer<CollapsibleBox> widget_box;  // set: the panels are built
    QPointer<S3Widget> widget;
    // Lower-cased bucket of the tree on show: set when a root level arrives, none after a root
    // listing failed.
    std::optional<QString> last_browsed_bucket;

protected:
    void _connect_to_global_signals();
    void _on_selected_cloud_node_changed();
    void _setup_ui();

    // Credential choice.
    void _setup_cloud_config_combo();
    void _cloud_config_combo_changed();
    void _change_access_keys_visible_state(bool visible);

    // Bucket listing.
    void _setup_bucket_combo();
    void _bucket_combo_changed();
    void _load_buckets();
    // show_error: the user asked (boxes shown, an early end resets the combo); false on a node
    // change (nothing shown, the combo kept).
    void _on_load_buckets(bool show_error = false);
    void _on_load_buckets_finished(ListBucketsThread* thread, bool show_error = false);

    // Navigation and selection.
    void _on_browse() override;
    // The selected keys follow the selection: a data key or a folder's key (the node reads all
    // the folder's CSV files), nothing for any other key; without a selected row, the key typed
    // into the tab's field when it is one of these.
    void _on_selection_changed() override;
    // A click previews in a load when the selection names keys.
    bool _click_previews(const KRVDirectoryTreeElement& element) const override;
    void _on_tree_view_item_double_click(const QModelIndex& index) override;
    // A root level records its bucket; a failed root listing empties the tree and forgets the
    // selection and the note on the tree before, so no key of another bucket stays selectable
    // under the typed bucket.
    void _on_root_listing_done(const GetNavigateTreeViewElementsThread& thread, bool listed) override;
    // New Folder in an empty bucket creates at the bucket's root.
    std::optional<QString> _empty_tree_root_key() const override { return QString(""); }
    // The bucket's root ("") is named by its bucket: "s3://bucket/".
    QString _folder_location_text(const QString& path) const override;

    // A level is shown only when it was listed for the tree on show or for the latest Browse.
    bool _accepts_level(const GetNavigateTreeViewElementsThread& thread) const override;

private:
    // What a listing is made for: a bucket and a key pair.
    struct Source {
        QString bucket;
        QString access_key_id;
        QString secret_access_key;
        bool operator==(const Source&) const = default;
    };
    static Source _source_of(const korvanecore::ConnConf* conf);
    // The bucket and key pair the form names, or (absent, why the key pair is wanting).
    std::pair<std::optional<Source>, std::optional<QString>> _form_source() const;
    // get_conn_conf for a given bucket and key pair.
    ConnConfResult _conn_conf_of(const Source& source);
    // The form's configuration, without regard to the tree on show (what Browse and Load
    // Buckets send).
    ConnConfResult _form_conn_conf();
    // Another credential item chosen: a key pair other than the listing's is an edit.
    void _on_credentials_chosen();
    // The user edited the bucket or the key pair: whatever is listed or selected is dropped.
    void _on_source_edited();
    // Empties the tree and forgets the selection, the listing's bucket and key pair, the status
    // bar's note on the listing and (while on show) the preview, until the next Browse.
    void _drop_listing();

    // The bucket and key pair of the latest Browse, until the user edits them.
    std::optional<Source> _browse_source;
    // The bucket and key pair the tree on show was listed with.
    std::optional<Source> _tree_source;
    // Set while Browse lists the root: the form's configuration is sent.
    bool _browsing = false;

    // Collapses and hides both panels, leaving the shared preview panel alone.
    void _hide_panels();
    // Forgets the selected keys and element, and empties the key field while on show.
    void _clear_selection();

    Subscription _selected_cloud_node_changed_subscription;
};
