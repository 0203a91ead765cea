/*
 * Declares each database kind's fields once, as a lazily built static ConnConfClass whose field
 * list starts with the five common fields of relational_base and continues with the kind's own.
 * The helpers in the anonymous namespace turn a name, label, default, tip and optional check into
 * a ConnConfField. make checks every given field name against the class, stores the texts, then
 * validates. value falls back to UIMap defaults, validate walks the fields in order and then runs
 * the class's cross-field validator, and to_text masks non-empty secrets.
 * relational_conn_conf_class maps a KRVConn to its class.
 */
#include "host_interfaces/korvanecore/rpc_base_relational.h"

#include "host_interfaces/korvanecore/machine_conf.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace korvanecore {

namespace {

// Printed by to_text in place of a non-empty password or secret key; an empty secret prints as
// empty.
const char* const MASK = "*****";

using Check = std::function<std::optional<QString>(const QString&)>;

// validate reports "A value is required" when such a field's text is empty or only blanks, and
// runs `check` on any other text.
ConnConfField required(QString name, QString visible_name, QString default_value = {}, QString tip = {},
                       Check check = {})
{
    return {std::move(name),
            UIMap{.visible_name = std::move(visible_name), .is_required = true,
                  .default_value = std::move(default_value), .tip = std::move(tip)},
            std::move(check)};
}

// Same as required, except that an empty value passes; the check still runs on any non-blank
// value.
ConnConfField optional(QString name, QString visible_name, QString default_value = {}, QString tip = {},
                       Check check = {})
{
    return {std::move(name),
            UIMap{.visible_name = std::move(visible_name), .is_required = false,
                  .default_value = std::move(default_value), .tip = std::move(tip)},
            std::move(check)};
}

// Secrets take no default, tip or check, so only emptiness against is_required can fail them;
// is_password makes to_text mask them.
ConnConfField secret(QString name, QString visible_name, bool is_required)
{
    return {std::move(name), UIMap{.visible_name = std::move(visible_name), .is_required = is_required, .is_password = true},
            {}};
}

// Both tests are needed: the regex limits the text to digits, so a sign such as "+80" is refused
// whatever toInt makes of it, while the range test refuses digit strings such as "70000" or "0".
// Leading zeros pass, so "080" is port 80; outer blanks are trimmed, inner ones refused.
std::optional<QString> check_port(const QString& value)
{
    bool ok = false;
    const QString digits = value.trimmed();
    const int port = digits.toInt(&ok);
    static const QRegularExpression only_digits("^[0-9]+$");
    if (!ok || !only_digits.match(digits).hasMatch() || port < 1 || port > 65535)
        return QStringLiteral("Must be a whole number from 1 to 65535");
    return std::nullopt;
}

// Accepts an upper-case name of Q plus at least one letter, digit or underscore, so "qsqlite" and
// "Q" are refused; whether the driver exists is not checked.
std::optional<QString> check_qt_driver(const QString& value)
{
    static const QRegularExpression driver_name("^Q[A-Z0-9_]+$");
    if (!driver_name.match(value.trimmed()).hasMatch())
        return QStringLiteral("Must be the name of a Qt SQL driver, such as QSQLITE, QPSQL or QMYSQL");
    return std::nullopt;
}

std::optional<QString> check_s3_location(const QString& value)
{
    if (!value.trimmed().startsWith("s3://"))
        return QStringLiteral("Must start with s3://");
    return std::nullopt;
}

// Every port field carries check_port; CustomDB passes an empty default with is_required false, so
// there an empty port is valid while a given one must still be in range.
ConnConfField port(const QString& default_port, bool is_required = true)
{
    return is_required ? required("port", "Port", default_port, {}, check_port)
                       : optional("port", "Port", default_port, {}, check_port);
}

// Host, port, database, user and password, as most database servers take them.
std::vector<ConnConfField> server_fields(const QString& default_port, const QString& host_tip,
                                         const QString& default_database = {})
{
    // Five fields in this order, which is also form and to_text order; the password is optional
    // here, unlike in Snowflake, Oracle and the kinds with secret keys.
    return {required("host", "Host", {}, host_tip),
            port(default_port),
            required("database", "Database", default_database),
            required("user", "User"),
            secret("password", "Password", false)};
}

// The Blank each class stores and make calls, so T must be default-constructible; the object it
// makes then reports its builder through conf_class.
template <typename T>
ConnConfClass::Blank blank_of()
{
    return [] { return std::make_shared<T>(); };
}

}  // namespace

// The base's whole field list is copied first, so a chain of bases stays in order; only own_fields
// enter _own_names, the only names make accepts. Example: MYSQLConnConf ends with ten fields, five
// common and five own, and make accepts only the five own ones.
ConnConfClass::ConnConfClass(QString class_name, std::optional<KRVConn> kind, const ConnConfClass* base,
                             std::vector<ConnConfField> own_fields, Blank blank, Validator validator)
    : _class_name(std::move(class_name)), _kind(kind), _blank(std::move(blank)), _validator(std::move(validator))
{
    if (base)
        _fields = base->fields();
    for (auto& field : own_fields) {
        _own_names.push_back(field.name);
        _fields.push_back(std::move(field));
    }
}

// Linear search over inherited and own fields; with a repeated name the inherited field is found.
const ConnConfField* ConnConfClass::field(const QString& name) const
{
    const auto it = std::find_if(_fields.begin(), _fields.end(), [&](const ConnConfField& f) { return f.name == name; });
    return it == _fields.end() ? nullptr : &*it;
}

// Built once, on first use, as a function-local static. Its fields have no ui_map and no check, so
// they never fail validation and get no form row; it has no Blank, so make on it throws
// logic_error.
const ConnConfClass& ConnConfClass::relational_base()
{
    static const ConnConfClass base("RelationalConnConf", std::nullopt, nullptr,
                                    {{"sampling_method", std::nullopt, {}},
                                     {"sample_size", std::nullopt, {}},
                                     {"sample_size_app", std::nullopt, {}},
                                     {"sql_query", std::nullopt, {}},
                                     {"target_table_name", std::nullopt, {}}},
                                    {});
    return base;
}

std::shared_ptr<RelationalConnConf> ConnConfClass::make(const ConnConfArgs& args) const
{
    // Only the kind classes carry a Blank.
    if (!_blank)
        throw std::logic_error(_class_name.toStdString() + " is not a configuration kind of its own");
    // Every name is checked before anything is built, so a bad name throws before any object
    // exists. The common sampling fields are own fields of no kind, so passing "sample_size" here
    // throws as unexpected.
    for (auto it = args.fields.begin(); it != args.fields.end(); ++it) {
        const QString& name = it.key();
        // These two would clash with the ConnConfArgs members of the same names.
        if (name == "sql_query" || name == "bypass_validation")
            throw std::invalid_argument(
                QStringLiteral("%1 got multiple values for argument '%2'").arg(_class_name, name).toStdString());
        // target_table_name is the one common field accepted, because it has a member of its own.
        const bool own = std::find(_own_names.begin(), _own_names.end(), name) != _own_names.end();
        if (!own && name != "target_table_name")
            throw std::invalid_argument(
                QStringLiteral("%1 got an unexpected field '%2'").arg(_class_name, name).toStdString());
    }

    auto conf = _blank();
    conf->sql_query = args.sql_query;
    for (auto it = args.fields.begin(); it != args.fields.end(); ++it) {
        // target_table_name goes to its member and never into _values, so
        // value("target_table_name") gives an empty text.
        if (it.key() == "target_table_name")
            conf->target_table_name = it.value();
        else
            conf->_values.insert(it.key(), it.value());
    }
    // Validation runs without logging because a failure becomes the exception text, e.g.
    // "OracleConnConf: port: Must be a whole number from 1 to 65535". An error text that is
    // present but empty counts as valid.
    if (!args.bypass_validation) {
        const auto [field, error] = conf->validate(false);
        if (error && !error->isEmpty())
            throw std::invalid_argument(
                QStringLiteral("%1: %2: %3").arg(_class_name, field.value_or(QString()), *error).toStdString());
    }
    return conf;
}

// A given text wins even when empty, so an explicit "" hides the default, and a required field
// then fails validation. Unknown names and fields without ui_map give an empty text.
QString RelationalConnConf::value(const QString& field_name) const
{
    const auto given = _values.constFind(field_name);
    if (given != _values.constEnd())
        return *given;
    const ConnConfField* field = conf_class().field(field_name);
    return field && field->ui_map ? field->ui_map->default_value : QString();
}

ValidationResult RelationalConnConf::validate(bool log_error) const
{
    ValidationResult result;
    // Fields are visited in declaration order and the first failure ends the loop, so one error at
    // most is reported.
    for (const auto& field : conf_class().fields()) {
        const QString text = value(field.name);
        std::optional<QString> error;
        // A blank-only text counts as empty here, but a non-blank text reaches its check
        // untrimmed; the checks trim for themselves.
        if (text.trimmed().isEmpty()) {
            if (field.ui_map && field.ui_map->is_required)
                error = QStringLiteral("A value is required");
        } else if (field.check) {
            error = field.check(text);
        }
        if (error) {
            result = {field.name, error};
            break;
        }
    }
    // The cross-field validator sees only configurations whose every field passed; CustomDB's host
    // rule, for instance, runs only after the driver name matched.
    if (!result.second && conf_class().validator())
        result = conf_class().validator()(*this);
    // Only the field name and the error text are logged, never the value.
    if (log_error && result.second && !result.second->isEmpty())
        log_manager_glbl.get_logger().warning(class_name() + ": field " + text_or_none(result.first) +
                                              " is not valid: " + *result.second);
    return result;
}

QString RelationalConnConf::to_text() const
{
    QStringList parts;
    for (const auto& field : conf_class().fields()) {
        // Common fields are recognized by lacking a ui_map and being named in relational_base; a
        // kind's own field of the same name that has a ui_map is still printed here.
        if (!field.ui_map && ConnConfClass::relational_base().field(field.name))
            continue;  // the common fields follow below
        const QString text = value(field.name);
        // Values come through value(), so an unset field prints its default, such as port 5432 for
        // PostgreSQLConnConf.
        const bool hidden = field.ui_map && field.ui_map->is_password && !text.isEmpty();
        parts << field.name + "=" + (hidden ? QString(MASK) : text);
    }
    // These come from their members and the sampling text follows, so output reads like
    // PostgreSQLConnConf(host=..., port=5432, ..., password=*****, sql_query=...,
    // target_table_name=..., sampling_method=...).
    parts << "sql_query=" + text_or_none(sql_query) << "target_table_name=" + text_or_none(target_table_name)
          << sampling_text();
    return class_name() + "(" + parts.join(", ") + ")";
}

const ConnConfClass& SqLiteConnConf::conn_conf_class()
{
    // Each kind's class is a function-local static built on first call, with its fields after the
    // five common ones; a tip text is only a placeholder, never a value.
    static const ConnConfClass c("SqLiteConnConf", KRVConn::SQLITE, &ConnConfClass::relational_base(),
                                 {required("db_file_path", "Database File", {}, "/home/ubuntu/databases/sample.db")},
                                 blank_of<SqLiteConnConf>());
    return c;
}

const ConnConfClass& MYSQLConnConf::conn_conf_class()
{
    // MYSQL, PostgreSQL and Redshift differ only in default port and host tip.
    static const ConnConfClass c("MYSQLConnConf", KRVConn::MYSQL, &ConnConfClass::relational_base(),
                                 server_fields("3306", "db.example.com"), blank_of<MYSQLConnConf>());
    return c;
}

const ConnConfClass& PostgreSQLConnConf::conn_conf_class()
{
    static const ConnConfClass c("PostgreSQLConnConf", KRVConn::POSTGRESQL, &ConnConfClass::relational_base(),
                                 server_fields("5432", "db.example.com"), blank_of<PostgreSQLConnConf>());
    return c;
}

const ConnConfClass& RedshiftConnConf::conn_conf_class()
{
    // Redshift also prefills its database field, so leaving it out still validates.
    static const ConnConfClass c("RedshiftConnConf", KRVConn::REDSHIFT, &ConnConfClass::relational_base(),
                                 server_fields("5439", "examplecluster.abc123xyz789.us-west-2.redshift.amazonaws.com", "dev"),
                                 blank_of<RedshiftConnConf>());
    return c;
}

const ConnConfClass& SnowflakeConnConf::conn_conf_class()
{
    // Unlike the server kinds, the password here is required; schema and role may be empty, and an
    // unset schema reads as PUBLIC through value().
    static const ConnConfClass c("SnowflakeConnConf", KRVConn::SNOWFLAKE, &ConnConfClass::relational_base(),
                                 {required("account", "Account", {}, "xy12345.eu-west-1"),
                                  required("user", "User"),
                                  secret("password", "Password", true),
                                  required("warehouse", "Warehouse", {}, "COMPUTE_WH"),
                                  required("database", "Database"),
                                  optional("schema", "Schema", "PUBLIC"),
                                  optional("role", "Role")},
                                 blank_of<SnowflakeConnConf>());
    return c;
}

const ConnConfClass& MSSQLConnConf::conn_conf_class()
{
    static const ConnConfClass c("MSSQLConnConf", KRVConn::MSSQL, &ConnConfClass::relational_base(),
                                 [] {
                                     auto fields = server_fields("1433", "sqlserver.example.com");
                                     fields.push_back(optional("odbc_driver", "ODBC Driver", "ODBC Driver 18 for SQL Server"));
                                     return fields;
                                 }(),
                                 blank_of<MSSQLConnConf>());
    return c;
}

const ConnConfClass& OracleConnConf::conn_conf_class()
{
    // A service name takes the place of a database, and the password is required.
    static const ConnConfClass c("OracleConnConf", KRVConn::ORACLE, &ConnConfClass::relational_base(),
                                 {required("host", "Host", {}, "oracle.example.com"),
                                  port("1521"),
                                  required("service_name", "Service Name", {}, "ORCLPDB1"),
                                  required("user", "User"),
                                  secret("password", "Password", true)},
                                 blank_of<OracleConnConf>());
    return c;
}

const ConnConfClass& HiveHadoopConnConf::conn_conf_class()
{
    // Here database and user are optional, and an unset database reads as "default".
    static const ConnConfClass c("HiveHadoopConnConf", KRVConn::HIVE_HADOOP, &ConnConfClass::relational_base(),
                                 {required("host", "Host", {}, "hive.example.com"),
                                  port("10000"),
                                  optional("database", "Database", "default"),
                                  optional("user", "User"),
                                  secret("password", "Password", false)},
                                 blank_of<HiveHadoopConnConf>());
    return c;
}

const ConnConfClass& AthenaConnConf::conn_conf_class()
{
    // Region and schema are required but prefilled, so leaving them out still validates, while the
    // access key id and the secret must be given; only the staging directory has a check.
    static const ConnConfClass c("AthenaConnConf", KRVConn::ATHENA, &ConnConfClass::relational_base(),
                                 {required("region_name", "Region", "us-east-1"),
                                  required("s3_staging_dir", "S3 Staging Directory", {}, "s3://bucket/path/",
                                           check_s3_location),
                                  required("schema_name", "Schema", "default"),
                                  required("aws_access_key_id", "AWS Access Key ID"),
                                  secret("aws_secret_access_key", "AWS Secret Access Key", true)},
                                 blank_of<AthenaConnConf>());
    return c;
}

const ConnConfClass& ElasticSearchConnConf::conn_conf_class()
{
    // Host is required and the port is checked; user and password may both be empty.
    static const ConnConfClass c("ElasticSearchConnConf", KRVConn::ELASTIC_SEARCH, &ConnConfClass::relational_base(),
                                 {required("host", "Host", {}, "localhost"),
                                  port("9200"),
                                  optional("user", "User"),
                                  secret("password", "Password", false)},
                                 blank_of<ElasticSearchConnConf>());
    return c;
}

const ConnConfClass& AWSElasticSearchConnConf::conn_conf_class()
{
    // Host is labelled as a domain endpoint, and both AWS keys are required.
    static const ConnConfClass c("AWSElasticSearchConnConf", KRVConn::AWS_ELASTIC_SEARCH,
                                 &ConnConfClass::relational_base(),
                                 {required("host", "Domain Endpoint", {}, "search-mydomain-abc123.us-east-1.es.amazonaws.com"),
                                  required("region_name", "Region", "us-east-1"),
                                  required("aws_access_key_id", "AWS Access Key ID"),
                                  secret("aws_secret_access_key", "AWS Secret Access Key", true)},
                                 blank_of<AWSElasticSearchConnConf>());
    return c;
}

const ConnConfClass& CustomDBConnConf::conn_conf_class()
{
    // Host and port are optional at field level; the validator below adds the host requirement for
    // the two server drivers only.
    static const ConnConfClass c("CustomDBConnConf", KRVConn::CUSTOM_DB, &ConnConfClass::relational_base(),
                                 {required("driver", "Qt SQL Driver", {}, "QSQLITE, QPSQL or QMYSQL", check_qt_driver),
                                  optional("host", "Host"),
                                  port({}, false),
                                  required("database", "Database", {}, "database name, or file path for QSQLITE"),
                                  optional("user", "User"),
                                  secret("password", "Password", false)},
                                 blank_of<CustomDBConnConf>(), [](const RelationalConnConf& conf) -> ValidationResult {
                                     // The server drivers reach a host; QSQLITE opens a file.
                                     const QString driver = conf.value("driver").trimmed();
                                     // The driver is trimmed as check_qt_driver trims it: driver
                                     // "QPSQL" with host "  " yields {host, "Needed by the QPSQL
                                     // driver"}, while QSQLITE or any other driver needs no host.
                                     if ((driver == "QPSQL" || driver == "QMYSQL") && conf.value("host").trimmed().isEmpty())
                                         return {"host", "Needed by the " + driver + " driver"};
                                     return {};
                                 });
    return c;
}

const ConnConfClass* relational_conn_conf_class(KRVConn kind)
{
    // Each database kind maps to its static class, and this call builds that class on first use.
    switch (kind) {
    case KRVConn::REDSHIFT: return &RedshiftConnConf::conn_conf_class();
    case KRVConn::ATHENA: return &AthenaConnConf::conn_conf_class();
    case KRVConn::SNOWFLAKE: return &SnowflakeConnConf::conn_conf_class();
    case KRVConn::HIVE_HADOOP: return &HiveHadoopConnConf::conn_conf_class();
    case KRVConn::POSTGRESQL: return &PostgreSQLConnConf::conn_conf_class();
    case KRVConn::MYSQL: return &MYSQLConnConf::conn_conf_class();
    case KRVConn::SQLITE: return &SqLiteConnConf::conn_conf_class();
    case KRVConn::MSSQL: return &MSSQLConnConf::conn_conf_class();
    case KRVConn::ORACLE: return &OracleConnConf::conn_conf_class();
    case KRVConn::ELASTIC_SEARCH: return &ElasticSearchConnConf::conn_conf_class();
    case KRVConn::AWS_ELASTIC_SEARCH: return &AWSElasticSearchConnConf::conn_conf_class();
    case KRVConn::CUSTOM_DB: return &CustomDBConnConf::conn_conf_class();
    // The file and object-store kinds are configured by their own ConnConf types, not through a
    // ConnConfClass.
    case KRVConn::LOCAL_FILE:
    case KRVConn::NODE_FILE:
    case KRVConn::S3:
        return nullptr;
    }
    // Reached only for a value outside the listed enumerators.
    return nullptr;
}

}  // namespace korvanecore
