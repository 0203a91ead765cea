#pragma once
// An explorer of another kind that does nothing: put on show instead of the explorer under test.
// Header only: the test executables that include it link the explorer foundation.

#include "scout_base/i_explore_connections.h"

class OtherExplorer : public IExploreConnections {
public:
    using IExploreConnections::IExploreConnections;
    QString class_name() const override { return "OtherExplorer"; }
    void create_widgets_and_event_handlers() override {}
    void display() override {}
    void hide() override {}
    void refresh_ui() override {}
    void reload() override {}
    void show_ui() override {}
    void display_default_data() override {}
    void on_preview_ready(const std::optional<QString>&, qint64) override {}
};
