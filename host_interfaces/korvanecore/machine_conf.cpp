#include "host_interfaces/korvanecore/machine_conf.h"

#include "host_interfaces/korvanecore/toolbox.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

Q_LOGGING_CATEGORY(lcKorvane, "korvane")

namespace korvanecore {

LogManager log_manager_glbl;
CoreConf core_conf_glbl;

QString log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::DEBUG: return "DEBUG";
    case LogLevel::INFO: return "INFO";
    case LogLevel::WARNING: return "WARNING";
    case LogLevel::ERROR: return "ERROR";
    }
    return {};
}

namespace {

QString demangle(const char* name)
{
    int status = 0;
    char* real = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString text = status == 0 && real ? QString::fromUtf8(real) : QString::fromUtf8(name);
    std::free(real);
    return text;
}

}  // namespace

QString current_exception_text()
{
    std::exception_ptr current = std::current_exception();
    if (!current)
        return {};
    const std::type_info* type = abi::__cxa_current_exception_type();
    const QString type_name = type ? demangle(type->name()) : QString("unknown");
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return type_name + ": " + QString::fromUtf8(e.what());
    } catch (...) {
        return type_name;
    }
}

void Logger::debug(const QString& text, bool exc_info) const { log(LogLevel::DEBUG, text, exc_info); }
void Logger::info(const QString& text, bool exc_info) const { log(LogLevel::INFO, text, exc_info); }
void Logger::warning(const QString& text, bool exc_info) const { log(LogLevel::WARNING, text, exc_info); }
void Logger::error(const QString& text, bool exc_info) const { log(LogLevel::ERROR, text, exc_info); }

void Logger::log(LogLevel level, const QString& text, bool exc_info) const
{
    LogRecord record{.level = level, .logger_name = _name, .text = text};
    if (exc_info) {
        const QString trace = current_exception_text();
        if (!trace.isEmpty())
            record.text += "\n" + trace;
    }
    // A name in a text or an exception may hold control characters: written out, they neither
    // act on a terminal nor forge a line (line feeds and tabs of the text itself stay).
    record.text = FilePathUtil::printable_lines(record.text);
    if (_manager)
        _manager->write(record);
}

Logger LogManager::get_logger(const QString& name)
{
    return Logger(this, name);
}

int LogManager::add_sink(Sink sink)
{
    std::lock_guard lock(_mutex);
    const int id = _next_id++;
    _sinks.emplace_back(id, std::move(sink));
    return id;
}

void LogManager::remove_sink(int id)
{
    std::lock_guard lock(_mutex);
    std::erase_if(_sinks, [id](const auto& entry) { return entry.first == id; });
}

void LogManager::write(const LogRecord& record)
{
    // Qt prints the category ("korvane: ") before the line; other loggers add their own name.
    // The lines after a record's first are indented, so that none of them (a line feed in a name,
    // say) reads as a record of its own.
    QString text = record.text;
    text.replace(QLatin1Char('\n'), QLatin1String("\n    "));
    const QString line = record.logger_name == QLatin1String(lcKorvane().categoryName())
                             ? text
                             : record.logger_name + ": " + text;
    switch (record.level) {
    case LogLevel::DEBUG: qCDebug(lcKorvane).noquote() << line; break;
    case LogLevel::INFO: qCInfo(lcKorvane).noquote() << line; break;
    case LogLevel::WARNING: qCWarning(lcKorvane).noquote() << line; break;
    case LogLevel::ERROR: qCCritical(lcKorvane).noquote() << line; break;
    }
    std::lock_guard lock(_mutex);
    for (const auto& [id, sink] : _sinks)
        sink(record);
}

std::vector<std::shared_ptr<CloudConf>> CoreConf::get_cloud_config_list() const
{
    return _cloud_configs;
}

void CoreConf::set_cloud_config_list(std::vector<std::shared_ptr<CloudConf>> list)
{
    _cloud_configs = std::move(list);
}

std::shared_ptr<CloudConf> CoreConf::get_default_cloud_conf() const
{
    if (!cloud_default_config_index || *cloud_default_config_index < 0 ||
        *cloud_default_config_index >= static_cast<int>(_cloud_configs.size()))
        return nullptr;
    return _cloud_configs[*cloud_default_config_index];
}

}  // namespace korvanecore
