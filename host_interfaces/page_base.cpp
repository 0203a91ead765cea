/*
 * Sets up the main window's toolbar and status bar, and a base class for a tab that owns its
 * widget, a message box and the menus and actions it creates. create_action files each new menu or
 * action by name in one of two maps; an action can be placed in a menu created earlier, and its
 * handler runs inside a catch-all that logs failures. gained_focus and lost_focus show and hide
 * the tab's menus, and notify_thread_result turns a finished thread's outcome into an information
 * or error box. The destructor deletes the menus and actions in the maps, and the widget when
 * nothing else owns it.
 */
#include "host_interfaces/page_base.h"

#include "host_interfaces/common_widgets.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

KRVMainWindow::KRVMainWindow(QWidget* parent) : QMainWindow(parent)
{
    // Object names let these be found with findChild.
    main_toolbar = addToolBar("Main");
    main_toolbar->setObjectName("main_toolbar");
    action_open = main_toolbar->addAction("Open");
    action_open->setObjectName("action_open");
    action_settings = main_toolbar->addAction("Settings");
    action_settings->setObjectName("action_settings");
    // statusBar() creates the status bar if there is none yet, so show_status_bar has one to write
    // to.
    statusBar();
}

Tab::Tab(TabArgs args)
    : tab_id(args.tab_id),
      tab_name(std::move(args.tab_name)),
      runtime_hub(args.runtime_hub),
      state(args.state),
      tab_widget(new QWidget),
      mw(runtime_hub ? dynamic_cast<KRVMainWindow*>(runtime_hub->main_window) : nullptr),
      icons(icons_glbl()),
      prompts(std::make_unique<MsgBox>(tab_widget)),
      signals(runtime_hub->signals),
      logger(korvanecore::log_manager_glbl.get_logger("tab"))
{
    tab_widget->setObjectName("tab_widget");
}

Tab::~Tab()
{
    for (QMenu* menu : _menus)
        delete menu;
    for (QAction* action : _actions)
        delete action;
    // A widget with a parent is deleted by that parent, so it is only deleted here when it was
    // never placed anywhere.
    if (!tab_widget->parent())
        delete tab_widget;
}

void Tab::build()
{
    _create_actions();
    _create_widgets();
}

QAction* Tab::create_action(const CreateActionArgs& args)
{
    if (args.location == QString("main_menu")) {
        // Without a main window the menu has no parent and is freed only by the destructor.
        QMenu* menu = mw ? mw->menuBar()->addMenu(args.text) : new QMenu(args.text);
        menu->setObjectName(args.name);
        _menus.insert(args.name, menu);
        return menu->menuAction();
    }
    auto* action = new QAction(args.icon, args.text, mw ? static_cast<QObject*>(mw) : tab_widget);
    action->setObjectName(args.name);
    if (args.tooltip)
        action->setToolTip(*args.tooltip);
    if (args.shortcut)
        action->setShortcut(QKeySequence(*args.shortcut));
    if (args.on_action) {
        // tab_widget as context disconnects the handler once the widget is destroyed; the
        // catch-all keeps an exception from leaving through Qt's signal dispatch.
        QObject::connect(action, &QAction::triggered, tab_widget, [on_action = args.on_action] {
            try {
                on_action();
            } catch (...) {
                korvanecore::log_manager_glbl.get_logger("tab").error("Action failed", true);
            }
        });
    }
    // A parent menu must have been created earlier by name; otherwise the action belongs to no
    // menu.
    if (args.menu_parent_name && _menus.contains(*args.menu_parent_name))
        _menus.value(*args.menu_parent_name)->addAction(action);
    // A name used twice replaces the earlier entry of the map.
    _actions.insert(args.name, action);
    return action;
}

QAction* Tab::_find_action(const QString& name) const
{
    return _actions.value(name, nullptr);
}

void Tab::_change_action_visibility(QAction* action, bool visible)
{
    if (action)
        action->setVisible(visible);
}

void Tab::change_actions_visibility(bool visible)
{
    for (QAction* action : _actions)
        action->setVisible(visible);
    for (QMenu* menu : _menus)
        menu->menuAction()->setVisible(visible);
}

void Tab::set_mw_toolbar_settings_action_visibility(bool visible)
{
    if (mw && mw->action_settings)
        mw->action_settings->setVisible(visible);
}

void Tab::change_font_size(QWidget* widget, double increment_size)
{
    QFont font = widget->font();
    // A font set in pixels reports a point size of -1 and is left unchanged.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + increment_size);
    widget->setFont(font);
}

void Tab::popup_error(const QString& msg, bool user_error)
{
    prompts->error(msg, {.user_error = user_error});
}

void Tab::show_status_bar(const QString& text)
{
    if (mw)
        mw->statusBar()->showMessage(text);
}

void Tab::notify_thread_result(KRVThread* thread)
{
    if (!thread)
        return;
    if (thread->op_result && thread->op_result->success) {
        // A missing message is shown as an empty text.
        prompts->information(thread->op_result->msg.value_or(QString()), thread->op_result->details);
        return;
    }
    // What the operation reported goes into the box's details.
    QStringList details;
    if (thread->op_result) {
        // Example: msg "Copied 3 of 5" and details "2 files locked" become one details text
        // separated by a blank line; absent or empty parts are left out.
        for (const auto& part : {thread->op_result->msg, thread->op_result->details})
            if (part && !part->isEmpty())
                details << *part;
    }
    prompts->error(thread->error_msg.value_or("The operation failed"),
                   {.details = details.isEmpty() ? std::nullopt : std::optional<QString>(details.join("\n\n"))});
}

// The base tab takes any arguments and reports success.
bool Tab::open(const std::optional<QVariantMap>&)
{
    return true;
}

void Tab::gained_focus()
{
    for (QMenu* menu : _menus)
        menu->menuAction()->setVisible(true);
}

void Tab::lost_focus()
{
    for (QMenu* menu : _menus)
        menu->menuAction()->setVisible(false);
}

void Tab::reset_toolbar_actions() {}

void Tab::copy() {}

void Tab::paste() {}

QList<QAction*> Tab::actions() const
{
    return _actions.values();
}

QMenu* Tab::menu(const QString& name) const
{
    return _menus.value(name, nullptr);
}
