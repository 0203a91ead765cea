#pragma once
// The application's icon registry.

#include <QIcon>

class IconRegistry {
public:
    IconRegistry();

    QIcon sampling_all_icon;
    QIcon sampling_top_icon;
    QIcon sampling_random_icon;
    QIcon sampling_bottom_icon;

    QIcon reload_icon;
    QIcon copy_icon;
    QIcon upload_icon;
    QIcon download_icon;
    QIcon run_script_icon;
    QIcon new_folder_icon;
    QIcon install_driver_icon;
};

// Built on first use (icons need the application object).
IconRegistry& icons_glbl();

// Registers the host layer's resources (icons); safe to call more than once.
void init_host_resources();
