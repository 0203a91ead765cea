/*
 * Drives the S3 tab. It builds the properties and Navigate panels on first use, fills the
 * credential combo from the machine configuration and the bucket combo from a `ListBucketsThread`,
 * and builds `S3ConnConf` objects either from the form or from the tree on show. Browse records
 * the form's bucket and key pair in `_browse_source`; when the root level arrives,
 * `_on_root_listing_done` sets `_tree_source` from the configuration that level was listed with,
 * and `_accepts_level` admits only levels listed for one of the two. A user edit of the bucket or
 * key pair goes through `_on_source_edited` to `_drop_listing`, which resets both sources, the
 * tree, the selection and the preview. The selection handlers keep `widget->s3_keys` in step with
 * the chosen row or typed key, and `_conn_conf_of` turns those keys into the configuration's key
 * list.
 */
#include "bucket_scout/s3_explorer.h"

#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_base/get_navigate_tree_view_elements_thread.h"
#include "scout_base/explore_task.h"
#include "scout_sample/preview_manager.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTreeView>

using korvanecore::AWSCloudAuth;
using korvanecore::CloudConf;
using korvanecore::FilePathUtil;
using korvanecore::KRVConn;
using korvanecore::S3ConnConf;
using korvanecore::text_or_none;

namespace {

// Returned both when a selected key neither is a data file nor ends with '/', and when a load
// carries no keys at all.
const QString KEY_ERROR = QStringLiteral("Please select ['.csv', '.parquet'] files or a directory only");

}  // namespace

S3Explorer::S3Explorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                       std::shared_ptr<PreviewManager> preview_manager,
                       std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                       std::shared_ptr<ExploreTask> explore_task)
    : NavigateTreeExplorer(parent_widget, parent_v_layout, std::move(preview_manager), std::move(rpc_hub),
                           runtime_hub, std::move(explore_task)),
      machine_conf(&korvanecore::core_conf_glbl)
{
    conn_type = KRVConn::S3;
    // The subscription exists from construction, so `_on_selected_cloud_node_changed` can run
    // before any panel is built; every path it reaches checks `widget` or `widget_box` first.
    _connect_to_global_signals();
}

bool S3Explorer::is_data_key(const QString& key)
{
    // Case-sensitive: 'a.CSV' is not a data key, and a folder key ending in '/' never is one.
    return key.endsWith(".csv") || key.endsWith(".parquet");
}

// ---- panels ------------------------------------------------------------------------------

void S3Explorer::_connect_to_global_signals()
{
    // The handle unsubscribes when this explorer is destroyed.
    _selected_cloud_node_changed_subscription = runtime_hub->signals.connect_to_on_selected_cloud_node_changed(
        [this] { _guarded("_on_selected_cloud_node_changed", [this] { _on_selected_cloud_node_changed(); }); });
}

void S3Explorer::create_widgets_and_event_handlers()
{
    // `widget_box` doubles as the built flag; being a `QPointer`, it also reads null once the box
    // has been destroyed.
    if (widget_box)
        return;
    // The Navigate panel and the tree's connections (expanded, clicked, double-clicked).
    NavigateTreeExplorer::create_widgets_and_event_handlers();

    widget_box = new CollapsibleBox(parent_widget, "S3 Properties");
    widget = new S3Widget(parent_widget, explore_task);
    widget_box->setContentLayout(widget->layout());
    // The form's controls now live in the panel; the emptied form widget is never shown.
    widget->hide();
    // Above the Navigate panel, which moves to position 1.
    parent_v_layout->insertWidget(0, widget_box, 0, Qt::AlignTop);
    // The Navigate panel starts collapsed; `display()` expands it.
    navigate_widget_box->collapse_layout();

    // Runs after the form exists but before any handler below is connected, so filling the combos
    // here reaches none of them.
    _setup_ui();

    // Each handler has `_connections.get()` as its context object, so the connections go away when
    // that object is destroyed; each body runs inside `_guarded` under its own name.
    QObject::connect(widget->ui.browse_bucket_button, &QPushButton::clicked, _connections.get(),
                     [this] { _guarded("_on_browse", [this] { _on_browse(); }); });
    QObject::connect(widget->ui.cloud_config_combo, QOverload<int>::of(&QComboBox::activated), _connections.get(),
                     [this](int) {
                         // The key fields are shown only for the typed-credential item; then
                         // `_on_credentials_chosen` drops the listing when the newly named key
                         // pair differs from the listed one.
                         _guarded("_cloud_config_combo_changed", [this] {
                             _cloud_config_combo_changed();
                             _on_credentials_chosen();
                         });
                     });
    // Unlike `activated`, `currentIndexChanged` also fires on changes made by code, so the refill
    // in `_on_load_buckets_finished` reaches `_bucket_combo_changed`; `_setup_bucket_combo` blocks
    // signals to avoid that.
    QObject::connect(widget->ui.bucket_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), _connections.get(),
                     [this](int) { _guarded("_bucket_combo_changed", [this] { _bucket_combo_changed(); }); });
    // The user's typing only: a refresh of the form by code leaves the tree to its listing.
    for (QLineEdit* edit : {widget->ui.bucket_combo->lineEdit(), widget->ui.aws_access_key_edit,
                            widget->ui.aws_secret_key_edit}) {
        // `lineEdit()` is null for a combo that is not editable, hence the check.
        if (edit)
            QObject::connect(edit, &QLineEdit::textEdited, _connections.get(),
                             [this] { _guarded("_on_source_edited", [this] { _on_source_edited(); }); });
    }
}

void S3Explorer::_setup_ui()
{
    _setup_bucket_combo();
    _setup_cloud_config_combo();
    // Brings the key fields' visibility in line with whichever item `_setup_cloud_config_combo`
    // left current.
    _cloud_config_combo_changed();
}

void S3Explorer::display()
{
    if (!widget_box)
        create_widgets_and_event_handlers();
    widget_box->setVisible(true);
    widget_box->expand_layout();
    navigate_widget_box->expand_layout();
    navigate_widget_box->setVisible(true);
}

void S3Explorer::hide()
{
    // The base class's hide runs first, then the panels are hidden; when another explorer takes
    // over, only `_hide_panels` runs, so that explorer's preview stays.
    NavigateTreeExplorer::hide();
    _hide_panels();
}

void S3Explorer::_hide_panels()
{
    if (!widget_box)
        return;
    widget_box->collapse_layout();
    widget_box->setVisible(false);
    _show_widget(false);
}

void S3Explorer::refresh_ui()
{
    // Before the first display there is nothing to refresh; `create_widgets_and_event_handlers`
    // sets the form up when it is built.
    if (widget)
        _setup_ui();
}

void S3Explorer::_on_selected_cloud_node_changed()
{
    // Runs before the active-explorer check, so the map is updated on every node change, whichever
    // explorer is on show.
    update_node_instance_id_webs_client_dict();
    // Another explorer on show keeps the preview panel it may be using.
    if (runtime_hub->active_conn_explorer != this) {
        _hide_panels();
        return;
    }
    if (!runtime_hub->current_ready_node()) {
        hide();
        return;
    }
    // false: a reload caused by a node change shows no error box and keeps the combo as it is when
    // the form or the client is not ready.
    _on_load_buckets(false);
}

// ---- credential choice -------------------------------------------------------------------

void S3Explorer::_setup_cloud_config_combo()
{
    QComboBox* combo = widget->ui.cloud_config_combo;
    // Only `activated` is connected, which programmatic changes do not emit.
    combo->clear();
    const auto configs = machine_conf->get_cloud_config_list();
    const std::optional<int> default_index = machine_conf->cloud_default_config_index;
    // The default mark follows the account's place in the list: accounts left out for want
    // of credentials do not move it onto another account.
    for (int position = 0; position < static_cast<int>(configs.size()); ++position) {
        const std::shared_ptr<CloudConf>& config = configs[position];
        if (!config)
            continue;
        if (!config->cloud_auth) {
            logger.warning("Cloud auth is not found for cloud config -> profile : " + config->profile +
                           " , username: " + config->user_name + ". Discarding to add to cloud config combo...");
            continue;
        }
        const QString text = config->user_name + " - " + config->account_id;
        // An `optional<int>` compared with an int is false when no default is set; the first item
        // added then stays current, because `QComboBox` makes the first item of an empty combo
        // current.
        if (default_index == position) {
            combo->addItem(text + " - Default", QVariant::fromValue(config));
            combo->setCurrentIndex(combo->count() - 1);
        } else {
            combo->addItem(text, QVariant::fromValue(config));
        }
    }
    // This item has no data, so `selected_cloud_config()` returns null for it and the key fields
    // are shown; with no usable accounts it is the only item.
    combo->addItem(ENTER_CREDENTIALS);
}

std::shared_ptr<CloudConf> S3Explorer::selected_cloud_config() const
{
    if (!widget)
        return nullptr;
    // `value<>()` on an item without data yields a null `shared_ptr`.
    return widget->ui.cloud_config_combo->currentData().value<std::shared_ptr<CloudConf>>();
}

void S3Explorer::_cloud_config_combo_changed()
{
    // For example, choosing an account item gives a non-null config, so the four key widgets are
    // hidden.
    _change_access_keys_visible_state(selected_cloud_config() == nullptr);
}

void S3Explorer::_change_access_keys_visible_state(bool visible)
{
    widget->ui.aws_access_key_edit->setVisible(visible);
    widget->ui.aws_access_key_label->setVisible(visible);
    widget->ui.aws_secret_key_edit->setVisible(visible);
    widget->ui.aws_secret_key_label->setVisible(visible);
}

// ---- configuration -----------------------------------------------------------------------

S3Explorer::Source S3Explorer::_source_of(const korvanecore::ConnConf* conf)
{
    // A null or non-S3 configuration gives an all-empty `Source`; unset fields become empty
    // strings through `value_or`.
    const auto* s3 = dynamic_cast<const S3ConnConf*>(conf);
    if (!s3)
        return {};
    return {.bucket = s3->s3_bucket.value_or(QString()),
            .access_key_id = s3->aws_access_key_id.value_or(QString()),
            .secret_access_key = s3->aws_secret_access_key.value_or(QString())};
}

std::pair<std::optional<S3Explorer::Source>, std::optional<QString>> S3Explorer::_form_source() const
{
    // The bucket is taken as typed and may be empty; only the key pair is checked.
    Source source{.bucket = widget->ui.bucket_combo->currentText()};
    if (const auto cloud_config = selected_cloud_config()) {
        const auto auth = std::dynamic_pointer_cast<AWSCloudAuth>(cloud_config->cloud_auth);
        // The combo lists only accounts whose `cloud_auth` is set; this asserts that the auth is
        // also of the AWS kind.
        KRV_ASSERT(auth, "The chosen cloud configuration has no AWS credentials");
        source.access_key_id = auth->aws_access_key_id;
        source.secret_access_key = auth->aws_secret_access_key;
    } else {
        source.access_key_id = widget->ui.aws_access_key_edit->text();
        if (source.access_key_id.isEmpty())
            return {std::nullopt, QStringLiteral("Please select or enter AWS access key id")};
        source.secret_access_key = widget->ui.aws_secret_key_edit->text();
        if (source.secret_access_key.isEmpty())
            return {std::nullopt, QStringLiteral("Please select or enter AWS secret key id")};
    }
    return {source, std::nullopt};
}

ConnConfResult S3Explorer::get_conn_conf()
{
    // Outside Browse, the listed tree's `Source` wins over the form, so a refresh of the form by
    // code does not move Ok or a preview to another bucket.
    if (widget && _tree_source && !_browsing)
        return _conn_conf_of(*_tree_source);
    return _form_conn_conf();
}

ConnConfResult S3Explorer::_form_conn_conf()
{
    if (!widget)
        return {nullptr, QStringLiteral("Conn Conf is not ready")};
    const auto [source, error] = _form_source();
    if (!source)
        return {nullptr, error};
    return _conn_conf_of(*source);
}

ConnConfResult S3Explorer::_conn_conf_of(const Source& source)
{
    std::optional<QStringList> keys;
    if (explore_task && explore_task->mode == ExploreMode::SAVE) {
        // The tab's key replaces the tree selection, which is therefore not tested.
        keys = QStringList{_selected_key()};
    } else if (!widget->s3_keys.isEmpty()) {
        // For example, the keys {'data/', 'a.csv', 'notes.txt'} fail on 'notes.txt' and the whole
        // configuration is refused, while {'data/', 'a.csv'} passes.
        for (const QString& key : widget->s3_keys) {
            if (!is_data_key(key) && !key.endsWith('/'))
                return {nullptr, KEY_ERROR};
        }
        keys = widget->s3_keys;
    }

    // Outside SAVE, and with no selected keys, `s3_keys` stays absent, and `load_refusal` then
    // refuses the load with `KEY_ERROR`.
    return {std::make_shared<S3ConnConf>(S3ConnConf::Args{.sampling_method = std::nullopt,
                                                          .sample_size = std::nullopt,
                                                          .aws_access_key_id = source.access_key_id,
                                                          .aws_secret_access_key = source.secret_access_key,
                                                          .s3_bucket = source.bucket,
                                                          .s3_keys = keys}),
            std::nullopt};
}

void S3Explorer::_on_credentials_chosen()
{
    // The listing compared against is the tree on show, or else the pending Browse.
    const std::optional<Source>& listed = _tree_source ? _tree_source : _browse_source;
    const auto [source, error] = _form_source();
    // Only the key pair matters here, not the bucket; nothing listed, or an incomplete typed pair,
    // also counts as an edit, and `_on_source_edited` decides whether anything is there to drop.
    if (!listed || !source || source->access_key_id != listed->access_key_id ||
        source->secret_access_key != listed->secret_access_key)
        _on_source_edited();
}

void S3Explorer::_on_source_edited()
{
    // A model on the tree view counts as listed even when neither `Source` is set.
    const bool listed = _tree_source || _browse_source || (navigate_tree_view && navigate_tree_view->model());
    const bool selected = selected_tree_element || (widget && !widget->s3_keys.isEmpty());
    // With nothing listed or selected, the drop is skipped, together with its status withdrawal
    // and preview hide.
    if (listed || selected)
        _drop_listing();
}

void S3Explorer::_drop_listing()
{
    // The status bar's note on a cut level ("Showing the first 1,000 ...") goes with the tree.
    withdraw_status();
    _browse_source.reset();
    _tree_source.reset();
    last_browsed_bucket.reset();
    // The model goes first; `_clear_selection` may then emit `on_explore_select_key` to empty the
    // tab's key field.
    _replace_model(nullptr);
    _clear_selection();
    // The panel is shared by the kinds: another kind's preview on show stays.
    if (preview_manager && runtime_hub->active_conn_explorer == this)
        preview_manager->hide();
}

bool S3Explorer::_accepts_level(const GetNavigateTreeViewElementsThread& thread) const
{
    // A level from the latest Browse passes before its root level has set `_tree_source`. After
    // `_drop_listing` both sources are reset and an empty optional equals nothing, so late levels
    // of the old listing are rejected.
    const Source listed = _source_of(thread.conn_conf.get());
    return listed == _tree_source || listed == _browse_source;
}

// ---- bucket listing ----------------------------------------------------------------------

void S3Explorer::_setup_bucket_combo()
{
    QComboBox* combo = widget->ui.bucket_combo;
    // Signals are blocked because clearing and adding items would otherwise call
    // `_bucket_combo_changed` and drop the listing.
    const QSignalBlocker blocker(combo);
    combo->clear();
    // Set before the item is added: with a placeholder the first item does not become current,
    // so choosing "Load Buckets" changes the current item.
    combo->setPlaceholderText(BUCKET_PLACEHOLDER);
    if (QLineEdit* edit = combo->lineEdit())
        edit->setPlaceholderText(BUCKET_PLACEHOLDER);
    combo->addItem(LOAD_BUCKETS, 0);
}

void S3Explorer::_bucket_combo_changed()
{
    const QString text = widget->ui.bucket_combo->currentText();
    // Compared case-insensitively, so any casing of 'Load Buckets' as the current text starts the
    // listing.
    if (text.toLower() == LOAD_BUCKETS.toLower()) {
        _load_buckets();
        return;
    }
    // The panel is shared by the kinds: a bucket list that arrives while another kind is on
    // show leaves its preview and sampling alone.
    if (last_browsed_bucket != text)
        _drop_listing();
}

void S3Explorer::_load_buckets()
{
    _on_load_buckets(true);
}

void S3Explorer::_on_load_buckets(bool show_error)
{
    if (!widget)
        return;
    // The buckets of the key pair the form names.
    auto [conn_conf, error] = _form_conn_conf();
    if (error && !error->isEmpty()) {
        if (show_error) {
            prompts.error(*error);
            _setup_bucket_combo();  // "Load Buckets" can be chosen again
        }
        return;
    }
    const auto socket_link = get_explore_webs_client(show_error);
    if (!socket_link) {
        // On a node change without a client, nothing is shown and the combo keeps its items.
        if (!show_error)
            return;
        try {
            _setup_bucket_combo();
        } catch (...) {
            logger.warning("Error during on_load_buckets_finished", true);
        }
        return;
    }
    // The thread sends its own copy of the configuration.
    auto* thread = new ListBucketsThread(parent_widget, runtime_hub, rpc_hub, socket_link, conn_conf->clone());
    runtime_hub->thread_manager->start_dynamic_thread<ListBucketsThread>(
        thread, [this, alive = _lifetime(), show_error](ListBucketsThread* finished) {
            if (!alive.expired())
                _on_load_buckets_finished(finished, show_error);
        });
}

void S3Explorer::_on_load_buckets_finished(ListBucketsThread* thread, bool show_error)
{
    if (!widget)
        return;
    const auto response = thread->list_buckets_response;
    // A null response (the wrong reply type) or one without a bucket list puts 'Load Buckets'
    // back, so it can be chosen again.
    if (!response || !response->buckets) {
        _setup_bucket_combo();
    } else {
        // Signals stay open: the refill empties the tree and hides the preview.
        QComboBox* combo = widget->ui.bucket_combo;
        combo->clear();
        combo->addItem(PLEASE_SELECT);
        for (const QString& bucket : *response->buckets)
            combo->addItem(bucket);
        // Index 0 is 'Please Select', which `_on_browse` refuses, so the user must pick a real
        // bucket before browsing.
        combo->setCurrentIndex(0);
    }
    // The error is reported after the combo has been set, whether or not buckets came back;
    // without `show_error` it is only logged.
    if (response && response->op_result.error()) {
        const QString msg = text_or_none(response->op_result.msg);
        logger.warning("Loading the buckets failed: " + msg);
        if (show_error)
            prompts.error("Could not load the buckets:\n" + FilePathUtil::printable_lines(msg),
                          {.details = response->op_result.details});
    }
}

// ---- navigation and selection ------------------------------------------------------------

void S3Explorer::_on_browse()
{
    if (!widget)
        return;
    if (!_verify_cloud_node())
        return;
    if (preview_manager)
        preview_manager->hide();
    const QString text = widget->ui.bucket_combo->currentText().toLower();
    // The comparison is lower-cased, so 'please select' typed in any casing is refused just like
    // the item itself.
    if (text.isEmpty() || text == PLEASE_SELECT.toLower() || text == LOAD_BUCKETS.toLower()) {
        prompts.error("Please select a bucket to browse", {.title = "No bucket selected", .user_error = true});
        return;
    }
    // The bucket is recorded when its root level arrives (_on_root_listing_done).
    const auto [conf, error] = _form_conn_conf();
    // When the form has no valid key pair, `conf` is null and `_browse_source` is left as it was.
    if (conf)
        _browse_source = _source_of(conf.get());
    _browsing = true;
    // The guard clears `_browsing` when `_on_browse` returns, so `get_conn_conf` reads the form
    // only for calls made during this `get_tree_view_elements`.
    const auto done = qScopeGuard([this] { _browsing = false; });
    if (get_tree_view_elements(QString("")))
        navigate_widget_box->expand_layout();
}

void S3Explorer::_on_root_listing_done(const GetNavigateTreeViewElementsThread& thread, bool listed)
{
    if (!listed) {
        withdraw_status();
        _replace_model(nullptr);
        _clear_selection();
        last_browsed_bucket.reset();
        _tree_source.reset();
        return;
    }
    // `_tree_source` is set only here, from the configuration the root level was listed with, not
    // from the form's current values.
    _tree_source = _source_of(thread.conn_conf.get());
    const auto* conf = dynamic_cast<const S3ConnConf*>(thread.conn_conf.get());
    if (conf && conf->s3_bucket)
        last_browsed_bucket = conf->s3_bucket->toLower();
}

void S3Explorer::on_tree_view_elements_ready(KRVDirectoryTreeElementList elements,
                                             const std::optional<QString>& parent_element_uuid)
{
    // A missing or empty parent uuid marks a root level.
    if (!parent_element_uuid || parent_element_uuid->isEmpty())
        _clear_selection();
    NavigateTreeExplorer::on_tree_view_elements_ready(std::move(elements), parent_element_uuid);
}

void S3Explorer::_clear_selection()
{
    if (widget)
        widget->s3_keys.clear();
    selected_tree_element = nullptr;
    // The key field named a key of the tree before; it is emptied with it (while on show).
    if (runtime_hub->active_conn_explorer == this)
        runtime_hub->signals.on_explore_select_key(std::nullopt);
}

void S3Explorer::_on_selection_changed()
{
    if (!widget)
        return;
    widget->s3_keys.clear();
    if (const KRVDirectoryTreeElementPtr& element = selected_tree_element) {
        // A folder stands for all its CSV files, read by the node whether it was opened or not.
        if (element->is_folder || is_data_key(element->key))
            widget->s3_keys << element->key;
        return;
    }
    // No row: the key typed into the tab's field, when it names a data file or a folder.
    const QString typed = _selected_key();
    if (is_data_key(typed) || typed.endsWith('/'))
        widget->s3_keys << typed;
}

std::optional<QString> S3Explorer::load_refusal(const korvanecore::ConnConf& conn_conf) const
{
    if (const auto refusal = NavigateTreeExplorer::load_refusal(conn_conf))
        return refusal;
    const auto* s3 = dynamic_cast<const S3ConnConf*>(&conn_conf);
    // An absent key list and an empty one are both refused; keys with a wrong suffix were already
    // refused in `_conn_conf_of`.
    if (s3 && (!s3->s3_keys || s3->s3_keys->isEmpty()))
        return KEY_ERROR;  // the key on show is neither a data file nor a folder
    return std::nullopt;
}

bool S3Explorer::_click_previews(const KRVDirectoryTreeElement&) const
{
    return widget && explore_task && explore_task->mode == ExploreMode::LOAD && !widget->s3_keys.isEmpty();
}

void S3Explorer::_on_tree_view_item_double_click(const QModelIndex& index)
{
    // In SAVE a double-click does nothing, not even select the row.
    if (!widget || !explore_task || explore_task->mode == ExploreMode::SAVE)
        return;
    const KRVDirectoryTreeElementPtr element = _element_at(index);
    if (!element)
        return;
    selected_tree_element = element;
    widget->s3_keys.clear();
    // A folder or a non-data key is kept as the selected element but leaves `s3_keys` empty, so no
    // quick load is signalled.
    if (element->is_folder || !is_data_key(element->key))
        return;
    widget->s3_keys = QStringList{element->key};
    runtime_hub->signals.on_quick_load();
}

QString S3Explorer::_folder_location_text(const QString& path) const
{
    if (!path.isEmpty() || !widget)
        return NavigateTreeExplorer::_folder_location_text(path);
    // The root is named by the listed bucket while a tree is on show, and otherwise by the bucket
    // field's current text.
    const QString bucket = _tree_source ? _tree_source->bucket : widget->ui.bucket_combo->currentText();
    return "s3://" + FilePathUtil::printable(bucket) + "/";
}

bool S3Explorer::create_folder(const QString& full_path)
{
    return _create_folder_through_worker(full_path);
}
