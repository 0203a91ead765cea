#pragma once
// Logging and the core configuration (cloud accounts and instance settings).

#include "host_interfaces/korvanecore/sky_types.h"

#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcKorvane)

namespace korvanecore {

enum class LogLevel { DEBUG, INFO, WARNING, ERROR };

QString log_level_name(LogLevel level);

struct LogRecord {
    LogLevel level;
    QString logger_name;
    QString text;  // with the trace appended when exc_info was set
};

class LogManager;

// Cheap to copy; safe to use from any thread.
class Logger {
public:
    Logger(LogManager* manager, QString name) : _manager(manager), _name(std::move(name)) {}

    // With exc_info set (inside a catch block) the type and text of the exception being
    // handled are appended on a new line.
    void debug(const QString& text, bool exc_info = false) const;
    void info(const QString& text, bool exc_info = false) const;
    void warning(const QString& text, bool exc_info = false) const;
    void error(const QString& text, bool exc_info = false) const;

    const QString& name() const { return _name; }

private:
    void log(LogLevel level, const QString& text, bool exc_info) const;

    LogManager* _manager;
    QString _name;
};

class LogManager {
public:
    using Sink = std::function<void(const LogRecord&)>;

    Logger get_logger(const QString& name = "korvane");

    // Extra receivers of every record (tests capture with them). Returns an id for remove_sink.
    int add_sink(Sink sink);
    void remove_sink(int id);

    void write(const LogRecord& record);

private:
    std::mutex _mutex;
    std::vector<std::pair<int, Sink>> _sinks;
    int _next_id = 1;
};

extern LogManager log_manager_glbl;

// "<type>: <what>" of the exception being handled, or "" outside a catch block.
QString current_exception_text();

struct CloudConf {
    std::shared_ptr<CloudAuth> cloud_auth;
    QString user_name;
    QString account_id;
    QString profile;
    QString cloud_region_def;
};

struct CloudInstanceSettings {
    std::optional<QString> instance_profile_name;
};

class CoreConf {
public:
    std::vector<std::shared_ptr<CloudConf>> get_cloud_config_list() const;
    void set_cloud_config_list(std::vector<std::shared_ptr<CloudConf>> list);
    std::shared_ptr<CloudConf> get_default_cloud_conf() const;

    // Index of the default configuration in the list (a double underscore is reserved in C++).
    std::optional<int> cloud_default_config_index;
    std::shared_ptr<CloudInstanceSettings> cloud_instance_settings;

private:
    std::vector<std::shared_ptr<CloudConf>> _cloud_configs;
};

extern CoreConf core_conf_glbl;

}  // namespace korvanecore
