#pragma once
// The base of the application's tabs, and the main window members tabs rely on.

#include "host_interfaces/glyphs.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/prompts.h"
#include "host_interfaces/runtime_hub.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class KRVThread;

// The main window as tabs see it: a tool bar whose `action_open` and `action_settings` tabs
// place things around, a menu bar and a status bar.
class KRVMainWindow : public QMainWindow {
public:
    explicit KRVMainWindow(QWidget* parent = nullptr);

    QToolBar* main_toolbar;
    QAction* action_open;
    QAction* action_settings;
};

enum class TabState {
    UNKNOWN,
    OPEN,
    CLOSED,
};

struct TabArgs {
    int tab_id = 0;
    QString tab_name;
    AppState* runtime_hub = nullptr;
    TabState state = TabState::UNKNOWN;
};

// `create_action` keywords. With location "main_menu" it makes a menu in the main menu bar;
// otherwise an action in the menu named `menu_parent_name`.
struct CreateActionArgs {
    QString name;
    QString text;
    std::optional<QString> location;
    QIcon icon;
    std::function<void()> on_action;
    std::optional<QString> tooltip;
    std::optional<QString> shortcut;
    std::optional<QString> menu_parent_name;
};

// Two-phase construction: a subclass calls `build()` first in its own constructor, which runs
// the hooks `_create_actions()` and `_create_widgets()` (a base constructor cannot reach them).
class Tab {
public:
    explicit Tab(TabArgs args);
    virtual ~Tab();
    Tab(const Tab&) = delete;
    Tab& operator=(const Tab&) = delete;

    int tab_id;
    QString tab_name;
    AppState* runtime_hub;
    TabState state;
    QWidget* tab_widget;           // owned by the tab until the application re-parents it
    KRVMainWindow* mw;             // may be null when the application has no main window
    IconRegistry& icons;
    std::unique_ptr<MsgBox> prompts;
    Signals& signals;
    korvanecore::Logger logger;

    QAction* create_action(const CreateActionArgs& args);
    QAction* _find_action(const QString& name) const;
    void _change_action_visibility(QAction* action, bool visible);
    void change_actions_visibility(bool visible);
    void set_mw_toolbar_settings_action_visibility(bool visible);
    static void change_font_size(QWidget* widget, double increment_size);
    void popup_error(const QString& msg, bool user_error = false);
    void show_status_bar(const QString& text);
    // On success the thread's `op_result.msg` with its details as the box's details, otherwise
    // its `error_msg` with the op_result's msg and details as the box's details.
    void notify_thread_result(KRVThread* thread);

    virtual bool open(const std::optional<QVariantMap>& open_dict = std::nullopt);
    virtual void gained_focus();
    virtual void lost_focus();
    virtual void reset_toolbar_actions();
    virtual void copy();
    virtual void paste();

    QList<QAction*> actions() const;
    QMenu* menu(const QString& name) const;

protected:
    void build();
    virtual void _create_actions() = 0;
    virtual void _create_widgets() = 0;

private:
    QMap<QString, QAction*> _actions;
    QMap<QString, QMenu*> _menus;
};
