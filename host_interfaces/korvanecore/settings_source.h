#pragma once
// The configuration-centre base: finds the organisation's configuration and the core
// configuration, and gives subclasses a logger and an environment hook.

#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/settings_types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace korvanecore {

// The organisation's configuration: INI texts per kind, kept in a folder. The texts of a kind
// are the "*.ini" files of the folder's sub-folder named after the kind ("app" for APP), in
// file-name order. Without a folder (the default) there is no organisation configuration.
class OrgConf {
public:
    OrgConf() = default;
    explicit OrgConf(std::optional<QString> folder);
    virtual ~OrgConf() = default;

    // True when an organisation configuration exists (its folder does).
    bool has_org_config = false;
    std::optional<QString> folder;

    // One configuration text, as the bytes of its file (UTF-8, read by IniConfig::read_utf8), and
    // how errors name it ("the organisation configuration file <path>").
    struct ConfigText {
        QString source;
        QByteArray text;
    };

    // The texts of one kind with their sources, in order. Throws std::runtime_error when a
    // file cannot be read.
    virtual std::vector<ConfigText> get_config_texts(ConfType conf_type) const;

    // The folder the application takes its organisation configuration from; absent: none.
    static std::optional<QString> default_folder();
    static void set_default_folder(std::optional<QString> folder);
};

// The base of a configuration centre. `_configure_org_config()` installs `org_conf`,
// `_apply_core_config()` installs `_core_conf`; a subclass runs them from its own
// `configure()`. The sources are the application's (the organisation folder and
// `core_conf_glbl`) unless given.
class ConfigCenter {
public:
    struct Args {
        std::shared_ptr<OrgConf> org_conf;  // null: from OrgConf::default_folder()
        CoreConf* core_conf = nullptr;      // null: core_conf_glbl
    };
    ConfigCenter();
    explicit ConfigCenter(Args args);
    virtual ~ConfigCenter() = default;
    ConfigCenter(const ConfigCenter&) = delete;
    ConfigCenter& operator=(const ConfigCenter&) = delete;

    Logger logger;
    std::shared_ptr<OrgConf> org_conf;  // null until _configure_org_config()
    CoreConf* _core_conf = nullptr;     // null until _apply_core_config()

    void _configure_org_config();
    void _apply_core_config();

protected:
    // The environment the centre runs in; read by `_configure_org_config()`.
    virtual KRVEnvironment _environment() const = 0;

private:
    std::shared_ptr<OrgConf> _org_conf_source;
    CoreConf* _core_conf_source;
};

QString krv_environment_name(KRVEnvironment environment);
QString conf_type_name(ConfType conf_type);

}  // namespace korvanecore
