/*
 * Builds and drives the Explore tab. A kind list on the left picks one of the registered
 * explorers, whose panel is shown in a scroll area above a key field and the Ok/Cancel buttons.
 * The active explorer is kept in the shared runtime hub, so a tab first checks that the explorer
 * is one of its own before acting on it. Ok, Cancel, a quick load, or losing focus in a save or
 * path task turns the task into an ExploreResult and emits on_explore_task_finished.
 */
#include "scout_desk/explore_tab.h"

#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_base/cloud_node_explorer.h"
#include "scout_base/navigate_tree_explorer.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_sample/preview_manager.h"
#include "scout_sample/preview_widget.h"

#ifdef SCOUT_HAS_DISK_SCOUT
#include "disk_scout/local_file_explorer.h"
#endif

#include <QAction>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPushButton>
#include <QScrollArea>
#include <QSizePolicy>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

using korvanecore::CloudNode;
using korvanecore::ConnConf;
using korvanecore::KRVConn;
using korvanecore::KRVEng;
using korvanecore::LocalFileConnConf;
using korvanecore::LocalTestCloudNode;
using korvanecore::NodeFileConnConf;

namespace {

const QString NOTEBOOK_URL_PREFIX = QStringLiteral("http://127.0.0.1:{port}/doc/tree/");
// Stripped from the front of a node path, so that the notebook address is relative to this folder.
const QString NODE_USER_HOME = QStringLiteral("/home/ubuntu/");

// Returns false when the disk explorer is not built in, so every explorer then needs cloud setup
// and a ready node.
bool is_local_file_explorer([[maybe_unused]] const IExploreConnections* explorer)
{
#ifdef SCOUT_HAS_DISK_SCOUT
    return dynamic_cast<const LocalFileExplorer*>(explorer) != nullptr;
#else
    return false;
#endif
}

}  // namespace

// The order of steps matters. The preview manager comes before the explorers, which are created
// with it, and with the tab's widget and layout after build. The explorers exist before
// update_explore_task, which forwards the task to each of them. The key getter is installed last.
ExploreTab::ExploreTab(int tab_id, QString tab_name, AppState* runtime_hub, std::shared_ptr<ExploreTask> explore_task,
                       TabState state, ExplorerRegistry registry)
    : Tab({.tab_id = tab_id, .tab_name = std::move(tab_name), .runtime_hub = runtime_hub, .state = state}),
      _connection_context(std::make_unique<QObject>())
{
    build();
    machine_conf = &korvanecore::core_conf_glbl;
    // A null task falls back to a load task; the explorers are created with this one.
    this->explore_task = explore_task ? std::move(explore_task) : std::make_shared<ExploreTask>(ExploreMode::LOAD);
    explore_result = nullptr;
    rpc_hub = korvanecore::make_api_manager(runtime_hub->cloud_manager);
    // The preview manager calls back when a preview is ready, which enables Ok; the call runs
    // inside _guarded like the other slots here.
    preview_manager = std::make_shared<PreviewManager>(PreviewManager::Args{
        .parent_widget = tab_widget,
        .runtime_hub = runtime_hub,
        .parent_v_layout = primary_v_layout,
        .on_preview_ready = [this] { _guarded("Preview ready", [this] { on_preview_ready(); }); },
    });
    connection_explorer_types = std::move(registry);
    _create_connection_explorers();
    create_event_handlers();
    _connect_to_global_signals();
    setup_visibility();
    // Called even though the task is set above, because it also forwards the task to each
    // explorer, titles Ok and filters the kind list by the task's lists.
    update_explore_task(this->explore_task);
    _install_selected_key_getter();
}

ExploreTab::~ExploreTab()
{
    // Dropped first: it is the context of every Qt connection made here, so none of their lambdas
    // can run while the tab is torn down.
    _connection_context.reset();
    // Waits for running scripts (the application has stopped them first, see
    // APIManager::stop_all); their reports are dropped with them.
    _script_threads.clear();
    delete _running_scripts_label.data();
    _quick_load_subscription.reset();
    _explore_select_key_subscription.reset();

    // Cleared only when the hub's getter belongs to this tab; another tab that gained focus later
    // has installed its own.
    if (auto* getter = runtime_hub->get_explorer_selected_key.target<SelectedKeyGetter>(); getter && getter->tab == this)
        runtime_hub->get_explorer_selected_key = nullptr;
    // The hub's active explorer is cleared only when it is one of this tab's explorers, which are
    // destroyed below.
    if (_owns_explorer(runtime_hub->active_conn_explorer))
        runtime_hub->active_conn_explorer = nullptr;

    // The title label belongs to the tool-bar action once inserted, else to the main window.
    if (toolbar_title_action) {
        if (runtime_hub->toolbar)
            runtime_hub->toolbar->removeAction(toolbar_title_action);
        delete toolbar_title_action.data();
    }
    delete toolbar_title.data();

    // Explorers first: they use the preview manager and the API manager.
    connection_explorers.clear();
    preview_manager.reset();
    rpc_hub.reset();
}

// ---- widgets and actions -------------------------------------------------------------------

void ExploreTab::_create_widgets()
{
    // primary_h_layout holds the kind list and, to its right, container_v_layout: the scrolling
    // explorer area above the key field and buttons.
    primary_h_layout = new QHBoxLayout(tab_widget);
    primary_h_layout->setObjectName("primary_h_layout");
    primary_h_layout->setContentsMargins(0, 0, 0, 0);

    conn_type_list_widget = new ExploreListWidget(tab_widget, runtime_hub);
    conn_type_list_widget->setObjectName("conn_type_list_widget");
    conn_type_list_widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    conn_type_list_widget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QSizePolicy size_policy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    size_policy.setHorizontalStretch(0);
    size_policy.setVerticalStretch(0);
    // Keeps the list's own height-for-width flag; the width is fixed and the height grows with the
    // tab.
    size_policy.setHeightForWidth(conn_type_list_widget->sizePolicy().hasHeightForWidth());
    conn_type_list_widget->setSizePolicy(size_policy);
    // At most 190 wide; the delegate wraps and shrinks names to whatever width the list gets.
    conn_type_list_widget->setMaximumSize(QSize(190, 50000));
    conn_type_list_widget->setSpacing(5);
    change_font_size(conn_type_list_widget, 0.75);
    conn_type_list_widget->setFrameShape(QFrame::NoFrame);
    conn_type_list_widget->setIconSize(QSize(35, 35));
    // currentItemChanged also fires when code sets the current item, as _select_default_conn_type
    // does, so that path shows the explorer too.
    QObject::connect(conn_type_list_widget, &QListWidget::currentItemChanged, _connection_context.get(),
                     [this] { _guarded("Kind switch", [this] { _on_current_conn_type_changed(); }); });
    primary_h_layout->addWidget(conn_type_list_widget);

    primary_v_layout = new QVBoxLayout();
    primary_v_layout->setObjectName("primary_v_layout");
    primary_v_layout->setContentsMargins(0, 10, 0, 0);

    secondary_v_layout = new QVBoxLayout();
    secondary_v_layout->setObjectName("secondary_v_layout");
    secondary_v_layout->setContentsMargins(13, 0, 0, 0);

    h_layout_inside_secondary_v_layout = new QHBoxLayout();
    h_layout_inside_secondary_v_layout->setObjectName("h_layout_inside_secondary_v_layout");

    // Shows keys in printable form; _get_selected_key maps a key that was shown this way back to
    // the announced one.
    selected_key_line_edit = new QLineEdit();
    selected_key_line_edit->setPlaceholderText("Type or select an item above");
    h_layout_inside_secondary_v_layout->addWidget(selected_key_line_edit);

    button_box = new QDialogButtonBox();
    button_box->setObjectName("buttonBox");
    button_box->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    button_box->setContentsMargins(10, 10, 10, 10);
    button_box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    h_layout_inside_secondary_v_layout->addWidget(button_box);

    secondary_v_layout->addLayout(h_layout_inside_secondary_v_layout);

    // The panels scroll when the window is lower than they are tall (a database form and the
    // preview on a small screen); the key field and the buttons stay in view below them.
    explorer_scroll_area = new QScrollArea(tab_widget);
    explorer_scroll_area->setObjectName("explorer_scroll_area");
    explorer_scroll_area->setFrameShape(QFrame::NoFrame);
    // Resizable, so the panels take the viewport's size and scroll only when their minimum height
    // exceeds it.
    explorer_scroll_area->setWidgetResizable(true);
    auto* explorer_area = new QWidget();
    explorer_area->setObjectName("explorer_area");
    explorer_area->setLayout(primary_v_layout);
    explorer_scroll_area->setWidget(explorer_area);
    // The tab's own background shows through, as before the panels scrolled.
    explorer_area->setAutoFillBackground(false);
    explorer_scroll_area->viewport()->setAutoFillBackground(false);

    container_v_layout = new QVBoxLayout();
    container_v_layout->setObjectName("container_v_layout");
    container_v_layout->setContentsMargins(0, 10, 0, 0);
    container_v_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    container_v_layout->addWidget(explorer_scroll_area);
    container_v_layout->addLayout(secondary_v_layout);

    primary_h_layout->addLayout(container_v_layout);
    primary_h_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    primary_v_layout->setAlignment(Qt::AlignTop);
    primary_v_layout->addStretch(100);

    // Hidden and without a tool-bar action until reset_toolbar_actions shows it for a save or path
    // task.
    toolbar_title = new QLabel(mw ? static_cast<QWidget*>(mw) : tab_widget);
    toolbar_title->setObjectName("toolbar_title");
    toolbar_title->setText("");
    toolbar_title->setContentsMargins(10, 10, 10, 10);
    change_font_size(toolbar_title, 4);
    toolbar_title->setVisible(false);
    toolbar_title_action = nullptr;

    tab_widget->setLayout(primary_h_layout);
}

void ExploreTab::_create_actions()
{
    // Created first; each action after it names it as menu_parent_name.
    create_action({.name = "explore_menu", .text = "Explore", .location = QString("main_menu")});
    const QString menu = "explore_menu";
    create_action({.name = "reload",
                   .text = "Reload",
                   .icon = icons.reload_icon,
                   .on_action = [this] { _on_reload(); },
                   .tooltip = QString("Reload"),
                   .menu_parent_name = menu});
    create_action({.name = ACTION_NAME_COPY,
                   .text = "Copy",
                   .icon = icons.copy_icon,
                   .on_action = [this] { _on_copy(); },
                   .tooltip = QString("Copy selected files and folders"),
                   .menu_parent_name = menu});
    create_action({.name = ACTION_NAME_PASTE,
                   .text = "Paste",
                   .icon = icons.copy_icon,
                   .on_action = [this] { _on_paste(); },
                   .tooltip = QString("Paste selected files and folders"),
                   .menu_parent_name = menu});
    create_action({.name = ACTION_NAME_UPLOAD,
                   .text = "Upload",
                   .icon = icons.upload_icon,
                   .on_action = [this] { _on_upload(); },
                   .tooltip = QString("Upload to this target"),
                   .shortcut = QString("Ctrl+U"),
                   .menu_parent_name = menu});
    create_action({.name = ACTION_NAME_DOWNLOAD,
                   .text = "Download",
                   .icon = icons.download_icon,
                   .on_action = [this] { _on_download(); },
                   .tooltip = QString("Download this item(s)"),
                   .shortcut = QString("Ctrl+D"),
                   .menu_parent_name = menu});
    create_action({.name = ACTION_NAME_RUN_SCRIPT,
                   .text = "Run Script",
                   .icon = icons.run_script_icon,
                   .on_action = [this] { _on_run_script(); },
                   .tooltip = QString("Run this script on node"),
                   .shortcut = QString("Ctrl+R"),
                   .menu_parent_name = menu});
    create_action({.name = ACTION_NAME_NEW_FOLDER,
                   .text = "New Folder",
                   .icon = icons.new_folder_icon,
                   .on_action = [this] { _on_new_folder(); },
                   .tooltip = QString("Add new folder"),
                   .shortcut = QString("Ctrl+N"),
                   .menu_parent_name = menu});
    create_action({.name = ACTION_NAME_INSTALL_DRIVER,
                   .text = "Install Driver",
                   .icon = icons.install_driver_icon,
                   .on_action = [this] { _on_install_driver(); },
                   .tooltip = QString("Install Driver on Node"),
                   .shortcut = QString("Ctrl+I"),
                   .menu_parent_name = menu});
}

// ---- construction and the kind list --------------------------------------------------------

IExploreConnections* ExploreTab::active_conn_explorer() const
{
    return runtime_hub->active_conn_explorer;
}

void ExploreTab::set_active_conn_explorer(IExploreConnections* explorer)
{
    runtime_hub->active_conn_explorer = explorer;
}

// One explorer per registry entry, in registry order, which becomes the order of the kind list.
void ExploreTab::_create_connection_explorers()
{
    connection_explorers.clear();
    for (const auto& entry : connection_explorer_types.entries) {
        std::unique_ptr<IExploreConnections> explorer;
        if (entry.create)
            explorer = entry.create(tab_widget, primary_v_layout, preview_manager, rpc_hub, runtime_hub, explore_task);
        // An entry with no factory, or whose factory returns null, stops construction with
        // logic_error.
        if (!explorer)
            throw std::logic_error((entry.class_name + " doesn't implement IExploreConnections").toStdString());
        connection_explorers.push_back(std::move(explorer));
        const auto& added = connection_explorers.back();
        // Every explorer needs a kind: the list stores it under Qt::UserRole, and the kind switch
        // and the default kind match on it.
        KRV_ASSERT(added->conn_type.has_value(),
                   ("All non-ABC IExploreConnections child classes need to define conn_type. Not defined for " +
                    added->class_name())
                       .toStdString());
    }
    _populate_connection_explorer_list_items();
}

// A kind is listed when it is in the enabled list (if one is given) and not in the disabled list
// (if one is given). Example: enabled {A, B} and disabled {B} lists only A; with neither list
// every explorer with a kind is listed.
void ExploreTab::_populate_connection_explorer_list_items(const std::optional<ExploreTask::ConnList>& enabled_conn_type_list,
                                                         const std::optional<ExploreTask::ConnList>& disabled_conn_type_list)
{
    conn_type_list_widget->clear();
    for (const auto& explorer : connection_explorers) {
        // An explorer without a kind is never listed.
        if (!explorer->conn_type)
            continue;
        const KRVConn kind = *explorer->conn_type;
        if (enabled_conn_type_list && std::find(enabled_conn_type_list->begin(), enabled_conn_type_list->end(), kind) ==
                                          enabled_conn_type_list->end())
            continue;
        if (disabled_conn_type_list && std::find(disabled_conn_type_list->begin(), disabled_conn_type_list->end(),
                                                 kind) != disabled_conn_type_list->end())
            continue;
        auto* item = new QListWidgetItem(conn_type_list_widget);
        item->setText(explorer->get_name());
        item->setToolTip(explorer->get_name());
        // The kind is stored as an int; _on_current_conn_type_changed and
        // _select_default_conn_type compare against it.
        item->setData(Qt::UserRole, static_cast<int>(kind));
        item->setIcon(explorer->get_icon());
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    // Marks "no current item" as set: otherwise a list view that takes keyboard focus makes
    // its first row current, which would pre-empt the task's default kind.
    conn_type_list_widget->setCurrentIndex(QModelIndex());
}

// Each handler is connected through _connection_context and runs inside _guarded under a label
// naming the action.
void ExploreTab::create_event_handlers()
{
    QObject::connect(button_box, &QDialogButtonBox::accepted, _connection_context.get(),
                     [this] { _guarded("Ok", [this] { _on_ok(); }); });
    QObject::connect(button_box, &QDialogButtonBox::rejected, _connection_context.get(),
                     [this] { _guarded("Cancel", [this] { _on_cancel(); }); });
    // Typing only (an announced key is written by code): the selection no longer matches the field.
    QObject::connect(selected_key_line_edit, &QLineEdit::textEdited, _connection_context.get(),
                     [this] { _guarded("Typed key", [this] { _on_selected_key_edited(); }); });
    QObject::connect(selected_key_line_edit, &QLineEdit::returnPressed, _connection_context.get(),
                     [this] { _guarded("Entered key", [this] { _on_selected_key_entered(); }); });
}

// The subscriptions are kept in members so that the destructor can reset them before the tab goes.
void ExploreTab::_connect_to_global_signals()
{
    _quick_load_subscription = signals.connect_to_on_quick_load([this] {
        _guarded("Quick load", [this] { _on_quick_load(); });
    });
    _explore_select_key_subscription = signals.connect_to_on_explore_select_key([this](std::optional<QString> key) {
        _guarded("Selected key", [this, &key] { _on_explore_select_key(key); });
    });
}

void ExploreTab::setup_visibility() {}

// The getter is a SelectedKeyGetter holding this tab, which lets the destructor recognise its own
// getter through target.
void ExploreTab::_install_selected_key_getter()
{
    runtime_hub->get_explorer_selected_key = SelectedKeyGetter{this};
}

// Compares pointers against this tab's explorers; a null explorer is never owned.
bool ExploreTab::_owns_explorer(const IExploreConnections* explorer) const
{
    if (!explorer)
        return false;
    return std::any_of(connection_explorers.begin(), connection_explorers.end(),
                       [explorer](const auto& own) { return own.get() == explorer; });
}

// ---- the task, the default kind and the selected key ---------------------------------------

void ExploreTab::update_explore_task(std::shared_ptr<ExploreTask> explore_task)
{
    this->explore_task = explore_task ? std::move(explore_task) : std::make_shared<ExploreTask>(ExploreMode::LOAD);
    for (const auto& explorer : connection_explorers)
        explorer->update_explore_task(this->explore_task);
    // The task's own text, padded with two spaces on each side.
    button_box->button(QDialogButtonBox::Ok)->setText("  " + this->explore_task->ok_button_text + "  ");
    // Refills the list for the new task and leaves no item current; the default kind is then
    // applied when the tab gains focus.
    _populate_connection_explorer_list_items(this->explore_task->enabled_conn_type_list,
                                             this->explore_task->disabled_conn_type_list);
}

void ExploreTab::_select_default_conn_type()
{
    if (!explore_task)
        return;
    if (conn_type_list_widget->count() < 1)
        return;
    // In a load task a kind that is already chosen stands; in save and path tasks the default is
    // applied again each time.
    if (conn_type_list_widget->currentItem() && explore_task->mode == ExploreMode::LOAD)
        return;
    if (!explore_task->default_conn_type)
        return;
    const int wanted = static_cast<int>(*explore_task->default_conn_type);
    for (int row = 0; row < conn_type_list_widget->count(); ++row) {
        QListWidgetItem* item = conn_type_list_widget->item(row);
        // The first item whose stored kind matches becomes current. If no item matches, the
        // current item is left unchanged.
        if (item->data(Qt::UserRole).toInt() == wanted) {
            conn_type_list_widget->setCurrentItem(item);
            return;
        }
    }
}

// The key is remembered as announced, because the field only shows its printable form.
void ExploreTab::_on_explore_select_key(const std::optional<QString>& key)
{
    _announced_key = key;
    selected_key_line_edit->setText(korvanecore::FilePathUtil::printable(key.value_or(QString())));
}

// While the field still shows the printable form of the announced key, that key is returned; once
// the text differs, the typed text is returned. Example: announced K shown as P returns K; if the
// user changes P to P2, P2 is returned.
QString ExploreTab::_get_selected_key() const
{
    const QString shown = selected_key_line_edit->text();
    if (_announced_key && shown == korvanecore::FilePathUtil::printable(*_announced_key))
        return *_announced_key;
    return shown;
}

// Only a tree explorer has a selection to forget; for other explorers, typing changes nothing
// here.
void ExploreTab::_on_selected_key_edited()
{
    if (auto* explorer = dynamic_cast<NavigateTreeExplorer*>(active_conn_explorer()))
        explorer->forget_selection();
}

// Return in the field asks a tree explorer to select the typed key, resolved through
// _get_selected_key.
void ExploreTab::_on_selected_key_entered()
{
    if (auto* explorer = dynamic_cast<NavigateTreeExplorer*>(active_conn_explorer()))
        explorer->select_typed_key(_get_selected_key());
}

// ---- kind switch, focus and the cloud checks -----------------------------------------------

void ExploreTab::_on_current_conn_type_changed()
{
    // Announces no key first, so a key of the previous kind is never carried over, even when no
    // item is current.
    static const std::optional<QString> no_key;
    runtime_hub->signals.on_explore_select_key(no_key);
    QListWidgetItem* current = conn_type_list_widget->currentItem();
    if (!current)
        return;
    const int kind = current->data(Qt::UserRole).toInt();
    // A failure box of the kind before (its preview, its listing) is about what is no longer shown.
    prompts->close_background_errors();
    // Every explorer is hidden. Each one whose kind matches is rebuilt and displayed, and the last
    // of them becomes the active explorer.
    for (const auto& explorer : connection_explorers) {
        // What a kind said in the status bar no longer stands once another is shown (the one
        // shown says again what still holds).
        explorer->withdraw_status();
        explorer->hide();
        if (explorer->conn_type && kind == static_cast<int>(*explorer->conn_type)) {
            // Widgets and handlers are created on every switch to this kind, before display.
            explorer->create_widgets_and_event_handlers();
            explorer->display();
            set_active_conn_explorer(explorer.get());
        }
    }
    // The actions and the cloud prompt follow the explorer that is now active, so the question may
    // appear again on each switch.
    _change_actions_visibility();
    _push_for_cloud_setup();
}

bool ExploreTab::_needs_cloud_setup() const
{
    // Local file explorers work without any cloud account; every other explorer needs at least one
    // cloud configuration.
    if (is_local_file_explorer(active_conn_explorer()))
        return false;
    return machine_conf->get_cloud_config_list().empty();
}

void ExploreTab::_push_for_cloud_setup()
{
    if (!_needs_cloud_setup())
        return;
    // Yes opens the settings dialog through the on_settings signal; No leaves the kind shown as it
    // is.
    const auto answer = prompts->question(
        "You need a cloud account activated for this feature (free tier available)\n\nWould you like to open cloud "
        "settings to activate?",
        "Cloud setup", MsgBox::Yes | MsgBox::No, MsgBox::Yes);
    if (answer == MsgBox::Yes)
        _show_settings_dialog_to_create_new_user();
}

void ExploreTab::_show_settings_dialog_to_create_new_user()
{
    runtime_hub->signals.on_settings();
}

bool ExploreTab::_verify_cloud_node()
{
    // True when no node is needed or one is ready. Otherwise the user is offered a new node, and
    // the result is false even after Yes, so the operation is not run.
    if (is_local_file_explorer(active_conn_explorer()))
        return true;
    if (runtime_hub->current_ready_node())
        return true;
    const auto answer = prompts->question("For this operation you need a cloud node.\n\nWould you like to launch a new one?",
                                          "Cloud node needed", MsgBox::Yes | MsgBox::No, MsgBox::Yes);
    if (answer == MsgBox::Yes)
        runtime_hub->signals.on_create_new_node();
    return false;
}

void ExploreTab::on_preview_ready()
{
    // Ok is enabled once the preview manager reports a ready preview.
    button_box->button(QDialogButtonBox::Ok)->setEnabled(true);
}

void ExploreTab::_on_reload()
{
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer)
        return;
    explorer->reload();
    // Cleared after the reload, so that no element of the earlier listing stays selected.
    explorer->selected_tree_element = nullptr;
}

bool ExploreTab::open(const std::optional<QVariantMap>&)
{
    // Any arguments are accepted and the tab opens as it is.
    return true;
}

void ExploreTab::gained_focus()
{
    Tab::gained_focus();
    // The tab in front answers the explorers' key look-ups.
    _install_selected_key_getter();
    // Applies the task's default kind when no kind is current, or whenever the task is not a load.
    _select_default_conn_type();
    _change_actions_visibility();
    set_mw_toolbar_settings_action_visibility(false);
}

void ExploreTab::lost_focus()
{
    if (toolbar_title_action && runtime_hub->toolbar)
        runtime_hub->toolbar->removeAction(toolbar_title_action);
    // Leaving a save or path task without an answer counts as a cancel; a load task stays open and
    // needs no answer.
    if (explore_task->mode != ExploreMode::LOAD && !explore_result) {
        explore_result = std::make_shared<ExploreResult>(ExploreResult::Args{.cancelled = true});
        _explore_task_finished();
    }
}

void ExploreTab::reset_toolbar_actions()
{
    Tab::reset_toolbar_actions();
    // Load tasks keep the usual tool bar; save and path tasks hide its actions and show the task's
    // title instead.
    if (explore_task->mode == ExploreMode::LOAD)
        return;
    signals.on_mw_toggle_toolbar_action_visibility(false);
    change_actions_visibility(false);
    QToolBar* toolbar = runtime_hub->toolbar;
    // The title already shows when it is visible or its action is still in the tool bar; without a
    // title label there is nothing to show.
    const bool in_toolbar = toolbar && toolbar_title_action && toolbar->actions().contains(toolbar_title_action);
    if (!toolbar_title || toolbar_title->isVisible() || in_toolbar)
        return;  // already in the tool bar
    toolbar_title->setText(explore_task->toolbar_title);
    // Taken out of the tool bar, the label has no parent: never show it as a window of its own.
    if (!toolbar_title->parentWidget())
        toolbar_title->setParent(mw ? static_cast<QWidget*>(mw) : tab_widget);
    toolbar_title->setVisible(true);
    if (!toolbar)
        return;
    // Inserted before the open action; with no main window, before null, which appends it at the
    // end.
    QAction* before = mw ? mw->action_open : nullptr;
    if (toolbar_title_action) {
        // The action made the first time still owns the label: put that same action back.
        toolbar->insertAction(before, toolbar_title_action);
    } else {
        // insertWidget creates the action that owns the label; it is kept so that later calls can
        // reinsert that same action.
        toolbar_title_action = toolbar->insertWidget(before, toolbar_title);
    }
}

// ---- Explore menu --------------------------------------------------------------------------

void ExploreTab::_change_actions_visibility()
{
    // Save and path tasks show none of these actions; only load tasks set them by kind.
    if (explore_task->mode == ExploreMode::SAVE)
        return;
    if (explore_task->mode == ExploreMode::SELECT_PATH)
        return;
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer || !explorer->conn_type)
        return;
    const KRVConn k = *explorer->conn_type;

    // Each group is shown for its kinds and hidden for the rest, so a switch never leaves an
    // action from the previous kind in view.
    if (k == KRVConn::S3 || k == KRVConn::NODE_FILE)
        _show_upload_and_download_actions();
    else
        _hide_upload_and_download_actions();

    if (k == KRVConn::NODE_FILE)
        _show_run_script_icon();
    else
        _hide_run_script_icon();

    if (k == KRVConn::S3 || k == KRVConn::NODE_FILE || k == KRVConn::LOCAL_FILE) {
        _show_new_folder_icon();
        _show_copy_and_paste_actions();
    } else {
        _hide_new_folder_icon();
        _hide_copy_and_paste_actions();
    }

    // The kinds that show Install Driver.
    static const KRVConn driver_kinds[] = {KRVConn::ATHENA,  KRVConn::HIVE_HADOOP,        KRVConn::MSSQL,
                                           KRVConn::MYSQL,   KRVConn::ORACLE,             KRVConn::POSTGRESQL,
                                           KRVConn::REDSHIFT, KRVConn::SNOWFLAKE,         KRVConn::AWS_ELASTIC_SEARCH,
                                           KRVConn::ELASTIC_SEARCH};
    if (std::find(std::begin(driver_kinds), std::end(driver_kinds), k) != std::end(driver_kinds))
        _show_install_driver_icon();
    else
        _hide_install_driver_icon();
}

void ExploreTab::_show_upload_and_download_actions()
{
    _change_action_visibility(_find_action(ACTION_NAME_UPLOAD), true);
    _change_action_visibility(_find_action(ACTION_NAME_DOWNLOAD), true);
}

void ExploreTab::_hide_upload_and_download_actions()
{
    _change_action_visibility(_find_action(ACTION_NAME_UPLOAD), false);
    _change_action_visibility(_find_action(ACTION_NAME_DOWNLOAD), false);
}

void ExploreTab::_show_copy_and_paste_actions()
{
    _change_action_visibility(_find_action(ACTION_NAME_COPY), true);
    _change_action_visibility(_find_action(ACTION_NAME_PASTE), true);
}

void ExploreTab::_hide_copy_and_paste_actions()
{
    _change_action_visibility(_find_action(ACTION_NAME_COPY), false);
    _change_action_visibility(_find_action(ACTION_NAME_PASTE), false);
}

void ExploreTab::_show_run_script_icon()
{
    _change_action_visibility(_find_action(ACTION_NAME_RUN_SCRIPT), true);
}

void ExploreTab::_hide_run_script_icon()
{
    _change_action_visibility(_find_action(ACTION_NAME_RUN_SCRIPT), false);
}

void ExploreTab::_show_new_folder_icon()
{
    _change_action_visibility(_find_action(ACTION_NAME_NEW_FOLDER), true);
}

void ExploreTab::_hide_new_folder_icon()
{
    _change_action_visibility(_find_action(ACTION_NAME_NEW_FOLDER), false);
}

void ExploreTab::_show_install_driver_icon()
{
    _change_action_visibility(_find_action(ACTION_NAME_INSTALL_DRIVER), true);
}

void ExploreTab::_hide_install_driver_icon()
{
    _change_action_visibility(_find_action(ACTION_NAME_INSTALL_DRIVER), false);
}

void ExploreTab::_on_new_folder()
{
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer)
        return;
    // A ready node is needed unless the explorer is a local file one; the active explorer must
    // also be a CloudNodeExplorer.
    if (!_verify_cloud_node())
        return;
    auto* tree_explorer = dynamic_cast<CloudNodeExplorer*>(explorer);
    KRV_ASSERT(tree_explorer, "New Folder needs a tree explorer");
    tree_explorer->on_new_folder();
}

// ---- answers -------------------------------------------------------------------------------

std::shared_ptr<ConnConf> ExploreTab::_conn_conf_of(IExploreConnections* explorer)
{
    // Any non-empty error text gives null; an empty error text counts as no error.
    auto [conn_conf, error] = explorer->get_conn_conf();
    // An explorer that reports its errors has done so already; the others' (S3) are shown here.
    if (error && !error->isEmpty()) {
        if (!explorer->_shows_conn_conf_errors())
            prompts->error(*error);
        return nullptr;
    }
    return conn_conf;
}

std::shared_ptr<ConnConf> ExploreTab::_load_conn_conf_of(IExploreConnections* explorer)
{
    auto conn_conf = _conn_conf_of(explorer);
    if (!conn_conf)
        return nullptr;
    // A load refusal is a user error and is shown here for every explorer, unlike conf errors.
    if (const auto refusal = explorer->load_refusal(*conn_conf)) {
        prompts->error(*refusal, {.user_error = true});
        return nullptr;
    }
    return conn_conf;
}

void ExploreTab::_on_ok()
{
    // Save and path tasks both answer through _on_ok_save.
    if (explore_task->mode == ExploreMode::LOAD)
        _on_ok_load();
    else
        _on_ok_save();
}

void ExploreTab::_on_ok_load()
{
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer)
        return;
    auto conn_conf = _load_conn_conf_of(explorer);
    if (!conn_conf)
        return;
    // A node file that can open in a notebook (not csv, parquet or a folder) is opened there, and
    // no result is made, so the task stays open.
    if (auto node_conf = std::dynamic_pointer_cast<NodeFileConnConf>(conn_conf);
        node_conf && _can_be_opened_with_notebook(node_conf->file_path)) {
        _on_open_node_file_with_notebook(*node_conf->file_path);
        return;
    }
    const auto settings = preview_manager->get_selected_sampling_settings();
    // The sampling comes from the preview manager's selection. A local file conf then takes the
    // app size as its sample size too. Example: app 10000 and node 100000 give a local file a
    // sample_size of 10000.
    conn_conf->sample_size_app = settings->sample_size_app;
    conn_conf->sample_size = settings->sample_size_node;
    if (std::dynamic_pointer_cast<LocalFileConnConf>(conn_conf))
        conn_conf->sample_size = conn_conf->sample_size_app;
    conn_conf->sampling_method = settings->sampling_technique;

    std::shared_ptr<korvanecore::EngConf> eng_conf;
    const std::optional<KRVEng> engine = settings->engine;
    // Any other engine, or none, falls back to PandasEngConf.
    if (engine == KRVEng::DASK)
        eng_conf = std::make_shared<korvanecore::DaskEngConf>();
    else if (engine == KRVEng::RAPIDS)
        eng_conf = std::make_shared<korvanecore::RapidsEngConf>();
    else if (engine == KRVEng::RAPIDS_MULTI)
        eng_conf = std::make_shared<korvanecore::RapidsMultiEngConf>();
    else if (engine == KRVEng::SPARK)
        eng_conf = std::make_shared<korvanecore::SparkEngConf>();
    else
        eng_conf = std::make_shared<korvanecore::PandasEngConf>();

    // A local file result has no node; any other result carries the current ready node, which may
    // be null.
    explore_result = std::make_shared<ExploreResult>(ExploreResult::Args{
        .conn_conf = conn_conf, .node = _get_node_for_explore_task(conn_conf), .eng_conf = eng_conf});
    _explore_task_finished();
}

void ExploreTab::_on_ok_save()
{
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer)
        return;
    const QString key = _get_selected_key();
    // Only the ending of the key is checked, as read from the field through _get_selected_key.
    if (!key.endsWith(".csv") && !key.endsWith(".parquet")) {
        prompts->error("Selected output must end with \n '.csv' or '.parquet");
        return;
    }
    auto conn_conf = _conn_conf_of(explorer);
    if (!conn_conf)
        return;
    explore_result = std::make_shared<ExploreResult>(
        ExploreResult::Args{.conn_conf = conn_conf, .node = _get_node_for_explore_task(conn_conf)});
    _explore_task_finished();
}

void ExploreTab::_on_quick_load()
{
    IExploreConnections* explorer = active_conn_explorer();
    // Another Explore tab's double-click is that tab's business.
    if (!_owns_explorer(explorer))
        return;
    // A double-click never answers a save or path task with a load.
    if (explore_task->mode != ExploreMode::LOAD) {
        _on_ok_save();
        return;
    }
    auto conn_conf = _load_conn_conf_of(explorer);
    if (!conn_conf)
        return;
    if (auto node_conf = std::dynamic_pointer_cast<NodeFileConnConf>(conn_conf);
        node_conf && _can_be_opened_with_notebook(node_conf->file_path)) {
        _on_open_node_file_with_notebook(*node_conf->file_path);
        return;
    }
    // A quick load ignores the sampling panel: method "TOP", sample size 50000 and the pandas
    // engine.
    conn_conf->sampling_method = "TOP";
    conn_conf->sample_size = 50000;
    auto eng_conf = std::make_shared<korvanecore::PandasEngConf>();
    explore_result = std::make_shared<ExploreResult>(ExploreResult::Args{
        .conn_conf = conn_conf, .node = _get_node_for_explore_task(conn_conf), .eng_conf = eng_conf});
    _explore_task_finished();
}

std::shared_ptr<CloudNode> ExploreTab::_get_node_for_explore_task(const std::shared_ptr<ConnConf>& conn_conf) const
{
    // Local files need no node, so none is attached even when one is ready.
    if (std::dynamic_pointer_cast<LocalFileConnConf>(conn_conf))
        return nullptr;
    return runtime_hub->current_ready_node();
}

void ExploreTab::_on_cancel()
{
    // Cancel answers in every mode, with a cancelled result.
    explore_result = std::make_shared<ExploreResult>(ExploreResult::Args{.cancelled = true});
    _explore_task_finished();
}

void ExploreTab::_explore_task_finished()
{
    // Emitted for every answer. lost_focus only makes a result when explore_result is still null.
    signals.on_explore_task_finished(explore_task, explore_result);
}

// ---- notebook ------------------------------------------------------------------------------

bool ExploreTab::_can_be_opened_with_notebook(const std::optional<QString>& path)
{
    // Any non-empty path opens in a notebook except csv, parquet and folders, which end with a
    // slash. Example: "/home/ubuntu/a.py" gives true and "/home/ubuntu/d/" gives false.
    if (!path || path->isEmpty())
        return false;
    if (path->endsWith(".csv"))
        return false;
    if (path->endsWith("parquet"))
        return false;
    if (path->endsWith("/"))
        return false;
    return true;
}

void ExploreTab::_on_open_node_file_with_notebook(const QString& path)
{
    const auto node = runtime_hub->current_ready_node();
    if (!node) {
        popup_error("Please select a Cloud Node to use Jupyter Notebook", true);
        return;
    }
    QString file_path = path;
    // Only the leading home folder: one further down the path is part of the file's name.
    if (file_path.startsWith(NODE_USER_HOME))
        file_path.remove(0, NODE_USER_HOME.size());
    // On a local test node the path belongs to this machine: the user's home prefix is stripped
    // too, and on Windows backslashes become slashes.
    if (std::dynamic_pointer_cast<LocalTestCloudNode>(node)) {
        const QString home = korvanecore::OSHelper::user_home();
        if (!home.isEmpty() && file_path.startsWith(home))
            file_path.remove(0, home.size());
        if (korvanecore::OSHelper::is_windows())
            file_path.replace('\\', '/');
    }
    // Encoded, so that spaces, '#', '?', '%' and braces in a name keep the address intact.
    const QString local_url = NOTEBOOK_URL_PREFIX + QString::fromUtf8(QUrl::toPercentEncoding(file_path, "/"));
    // The notebook page opens through the jupyter_lab service signal, titled and described with
    // the node's name.
    runtime_hub->signals.on_open_ext_svc_web_page("jupyter_lab", local_url, node, node->name + " notebook",
                                                  "jupyter notebook on " + node->name);
}
