/*
 * Registers the built-in icon resources once and builds the process-wide icon registry from SVG
 * files under :/icons.
 */
#include "host_interfaces/glyphs.h"

#include <QIcon>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void register_icon_resources()
{
    Q_INIT_RESOURCE(icons);
}

void init_host_resources()
{
    // Repeated or concurrent calls register the resources only once.
    static std::once_flag once;
    std::call_once(once, register_icon_resources);
}

namespace {
QIcon icon(const char* name)
{
    // "reload" becomes ":/icons/reload.svg".
    return QIcon(QString(":/icons/%1.svg").arg(QLatin1String(name)));
}
}  // namespace

IconRegistry::IconRegistry()
{
    init_host_resources();
    sampling_all_icon = icon("sampling_all");
    sampling_top_icon = icon("sampling_top");
    sampling_random_icon = icon("sampling_random");
    sampling_bottom_icon = icon("sampling_bottom");
    reload_icon = icon("reload");
    copy_icon = icon("copy");
    upload_icon = icon("upload");
    download_icon = icon("download");
    run_script_icon = icon("run_script");
    new_folder_icon = icon("new_folder");
    install_driver_icon = icon("install_driver");
}

IconRegistry& icons_glbl()
{
    // Built at the first call and constructed only once, even when first calls run concurrently.
    static IconRegistry registry;
    return registry;
}
