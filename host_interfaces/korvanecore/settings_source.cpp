/*
 * Finds the organisation's INI texts and connects a configuration centre to its sources. A
 * process-wide default folder, guarded by a mutex, feeds OrgConf when no source was given.
 * get_config_texts reads the readable "*.ini" files in the kind's sub-folder, in name order.
 * ConfigCenter stores the sources from its constructor, but installs them only when a subclass
 * calls _configure_org_config and _apply_core_config.
 */
#include "host_interfaces/korvanecore/settings_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <stdexcept>

namespace korvanecore {

namespace {
std::mutex g_folder_mutex;
std::optional<QString> g_org_folder;
}  // namespace

QString krv_environment_name(KRVEnvironment environment)
{
    switch (environment) {
    case KRVEnvironment::APP: return "APP";
    }
    // Reached only for a value outside the enum; the name is empty.
    return {};
}

QString conf_type_name(ConfType conf_type)
{
    switch (conf_type) {
    case ConfType::APP: return "APP";
    }
    return {};
}

// has_org_config is declared first, so it is initialised before the parameter is moved into
// folder.
OrgConf::OrgConf(std::optional<QString> folder)
    : has_org_config(folder && !folder->isEmpty() && QFileInfo(*folder).isDir()), folder(std::move(folder))
{
}

std::vector<OrgConf::ConfigText> OrgConf::get_config_texts(ConfType conf_type) const
{
    std::vector<ConfigText> texts;
    if (!has_org_config)
        return texts;
    // For APP this is "<folder>/app".
    const QDir dir(*folder + "/" + conf_type_name(conf_type).toLower());
    const Logger logger = log_manager_glbl.get_logger("org_conf");
    for (const QFileInfo& info : dir.entryInfoList({"*.ini"}, QDir::Files | QDir::Readable | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(info.filePath());
        // One listed file that cannot be opened stops the whole read; it is not skipped.
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("Cannot read the organisation configuration file %1: %2")
                                         .arg(info.filePath(), file.errorString())
                                         .toStdString());
        texts.push_back({.source = "the organisation configuration file " + info.filePath(),
                         .text = file.readAll()});
        logger.debug("Organisation configuration text: " + info.filePath());
    }
    return texts;
}

std::optional<QString> OrgConf::default_folder()
{
    std::lock_guard lock(g_folder_mutex);
    return g_org_folder;
}

void OrgConf::set_default_folder(std::optional<QString> folder)
{
    std::lock_guard lock(g_folder_mutex);
    g_org_folder = std::move(folder);
}

ConfigCenter::ConfigCenter() : ConfigCenter(Args{}) {}

ConfigCenter::ConfigCenter(Args args)
    : logger(log_manager_glbl.get_logger("config_center")),
      _org_conf_source(std::move(args.org_conf)),
      _core_conf_source(args.core_conf ? args.core_conf : &core_conf_glbl)
{
}

void ConfigCenter::_configure_org_config()
{
    // Without a given source, a new OrgConf is built from the default folder on each call, so a
    // later set_default_folder applies on the next call.
    org_conf = _org_conf_source ? _org_conf_source : std::make_shared<OrgConf>(OrgConf::default_folder());
    logger.debug("Organisation configuration for the " + krv_environment_name(_environment()) + " environment: " +
                 (org_conf->has_org_config ? org_conf->folder.value_or("present") : QStringLiteral("none")));
}

void ConfigCenter::_apply_core_config()
{
    // Only the pointer is copied: the CoreConf is not owned and must outlive the centre.
    _core_conf = _core_conf_source;
}

}  // namespace korvanecore
