// The database kinds' configurations: field lists, construction by field name, validation and
// the text form that hides secrets.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <set>

using namespace korvanecore;

namespace {

// The kinds the next test expects relational_conn_conf_class to give a class for; every other kind
// from all_krv_conns must give null. Because of the final size check, each of these twelve kinds
// must also have a class name of its own.
const std::vector<KRVConn> DATABASE_KINDS = {
    KRVConn::REDSHIFT, KRVConn::ATHENA, KRVConn::SNOWFLAKE, KRVConn::HIVE_HADOOP,
    KRVConn::POSTGRESQL, KRVConn::MYSQL, KRVConn::SQLITE, KRVConn::MSSQL,
    KRVConn::ORACLE, KRVConn::ELASTIC_SEARCH, KRVConn::AWS_ELASTIC_SEARCH, KRVConn::CUSTOM_DB,
};

// Collects the fields a form shows by itself: those with a ui_map whose auto_display is set, kept
// in the class's field order. A field without a ui_map, such as each of the five common ones, is
// never listed.
QStringList displayed_names(const ConnConfClass& klass)
{
    QStringList names;
    for (const auto& field : klass.fields())
        if (field.ui_map && field.ui_map->auto_display)
            names << field.name;
    return names;
}

}  // namespace

TEST(RelationalConnConfTest, EveryDatabaseKindHasAClassWithCommonFieldsFirstAndAFormOfItsOwn)
{
    // Every database class must start its field list with these five, in this order, and none of
    // them may carry a ui_map.
    const QStringList common = {"sampling_method", "sample_size", "sample_size_app", "sql_query", "target_table_name"};
    std::set<QString> class_names;
    for (KRVConn kind : all_krv_conns()) {
        const ConnConfClass* klass = relational_conn_conf_class(kind);
        // Membership in DATABASE_KINDS decides whether a class is expected. A null class for a
        // listed kind fails here, and so does a class for an unlisted kind; a confirmed null moves
        // on to the next kind.
        const bool database = std::find(DATABASE_KINDS.begin(), DATABASE_KINDS.end(), kind) != DATABASE_KINDS.end();
        ASSERT_EQ(klass != nullptr, database) << krv_conn_name(kind).toStdString();
        if (!klass)
            continue;
        SCOPED_TRACE(klass->class_name().toStdString());
        // insert returns false as its second member when the name is already in the set, so two
        // kinds sharing one class name fail here.
        EXPECT_TRUE(class_names.insert(klass->class_name()).second);
        EXPECT_EQ(klass->kind(), kind);

        const auto& fields = klass->fields();
        // The check is strictly greater, so a class must add at least one field of its own after
        // the common five.
        ASSERT_GT(fields.size(), size_t(common.size()));
        for (int i = 0; i < common.size(); ++i) {
            EXPECT_EQ(fields[i].name, common[i]);
            EXPECT_FALSE(fields[i].ui_map.has_value());
        }
        const QStringList shown = displayed_names(*klass);
        EXPECT_FALSE(shown.isEmpty());
        // A set drops repeated names, so a set smaller than the list means some displayed field
        // appears twice.
        EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), shown.size()) << "a field is listed twice";
        EXPECT_FALSE(shown.contains("sql_query"));
        EXPECT_FALSE(shown.contains("bypass_validation"));
        for (const auto& field : fields) {
            if (!field.ui_map)
                continue;
            EXPECT_FALSE(field.ui_map->visible_name.isEmpty()) << field.name.toStdString();
            // Secrecy is judged from the name alone. A field whose name holds "password" or
            // "secret" must be a password field, and every other displayed field must not be one.
            const bool secret = field.name.contains("password") || field.name.contains("secret");
            EXPECT_EQ(field.ui_map->is_password, secret) << field.name.toStdString();
        }

        // make_empty must return an instance that points back to this same class object (compared
        // by address) and has no query and no target table set.
        const auto empty = klass->make_empty();
        ASSERT_TRUE(empty);
        EXPECT_EQ(&empty->conf_class(), klass);
        EXPECT_EQ(empty->class_name(), klass->class_name());
        EXPECT_FALSE(empty->sql_query.has_value());
        EXPECT_FALSE(empty->target_table_name.has_value());
    }
    EXPECT_EQ(class_names.size(), DATABASE_KINDS.size());
}

TEST(RelationalConnConfTest, TheFieldsUsersOfEachDatabaseExpect)
{
    const struct {
        const ConnConfClass& klass;
        QStringList fields;
        // The value() an empty instance must give for each listed field. An empty string, as for
        // the custom driver's port, means the field starts blank rather than with a number.
        QMap<QString, QString> defaults;
    } cases[] = {
        {SqLiteConnConf::conn_conf_class(), {"db_file_path"}, {}},
        {PostgreSQLConnConf::conn_conf_class(), {"host", "port", "database", "user", "password"}, {{"port", "5432"}}},
        {RedshiftConnConf::conn_conf_class(), {"host", "port", "database", "user", "password"},
         {{"port", "5439"}, {"database", "dev"}}},
        {MYSQLConnConf::conn_conf_class(), {"host", "port", "database", "user", "password"}, {{"port", "3306"}}},
        {CustomDBConnConf::conn_conf_class(), {"driver", "host", "port", "database", "user", "password"}, {{"port", ""}}},
        {MSSQLConnConf::conn_conf_class(), {"host", "port", "database", "user", "password", "odbc_driver"},
         {{"port", "1433"}}},
        {OracleConnConf::conn_conf_class(), {"host", "port", "service_name", "user", "password"}, {{"port", "1521"}}},
        {HiveHadoopConnConf::conn_conf_class(), {"host", "port", "database", "user", "password"},
         {{"port", "10000"}, {"database", "default"}}},
        {ElasticSearchConnConf::conn_conf_class(), {"host", "port", "user", "password"}, {{"port", "9200"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.klass.class_name().toStdString());
        // The comparison covers order as well as names, so reordering a class's fields breaks this
        // expectation.
        EXPECT_EQ(displayed_names(c.klass), c.fields);
        const auto empty = c.klass.make_empty();
        for (auto it = c.defaults.begin(); it != c.defaults.end(); ++it)
            EXPECT_EQ(empty->value(it.key()), it.value()) << it.key().toStdString();
    }
}

TEST(RelationalConnConfTest, ValidationNamesTheFirstFieldAtFault)
{
    // A PostgreSQL form that passes validation. Each case below changes one field of it through
    // the helper, so that exactly one fault is hit.
    const QMap<QString, QString> pg_ok = {{"host", "db"}, {"port", "5432"}, {"database", "shop"}, {"user", "ann"}};
    // The map is taken by value, so each case gets its own changed copy and pg_ok itself is never
    // changed.
    auto with = [](QMap<QString, QString> fields, const QString& name, const QString& text) {
        fields[name] = text;
        return fields;
    };
    const QString required = "A value is required";
    const QString bad_port = "Must be a whole number from 1 to 65535";
    // When the form is valid, both field and error are empty. Otherwise field names the first
    // field at fault: an empty PostgreSQL form reports host before database or user, and port has
    // a default so it is never reported.
    const struct {
        const char* what;
        const ConnConfClass& klass;
        QMap<QString, QString> fields;
        std::optional<QString> field;
        std::optional<QString> error;
    } cases[] = {
        {"sqlite without a file", SqLiteConnConf::conn_conf_class(), {}, "db_file_path", required},
        {"sqlite with blanks only", SqLiteConnConf::conn_conf_class(), {{"db_file_path", "  "}}, "db_file_path", required},
        {"sqlite with a file", SqLiteConnConf::conn_conf_class(), {{"db_file_path", "/home/ubuntu/a.db"}}, {}, {}},
        {"postgres complete, no password", PostgreSQLConnConf::conn_conf_class(), pg_ok, {}, {}},
        {"postgres port with blanks around", PostgreSQLConnConf::conn_conf_class(), with(pg_ok, "port", " 5433 "), {}, {}},
        {"postgres empty form: host first", PostgreSQLConnConf::conn_conf_class(), {}, "host", required},
        {"postgres port not a number", PostgreSQLConnConf::conn_conf_class(), with(pg_ok, "port", "54x"), "port", bad_port},
        {"postgres port zero", PostgreSQLConnConf::conn_conf_class(), with(pg_ok, "port", "0"), "port", bad_port},
        {"postgres port too large", PostgreSQLConnConf::conn_conf_class(), with(pg_ok, "port", "65536"), "port", bad_port},
        {"postgres port with a sign", PostgreSQLConnConf::conn_conf_class(), with(pg_ok, "port", "+80"), "port", bad_port},
        {"postgres emptied port", PostgreSQLConnConf::conn_conf_class(), with(pg_ok, "port", ""), "port", required},
        {"postgres without user", PostgreSQLConnConf::conn_conf_class(), with(pg_ok, "user", ""), "user", required},
        {"custom driver in lower case", CustomDBConnConf::conn_conf_class(), {{"driver", "qsqlite"}, {"database", "x"}},
         "driver", "Must be the name of a Qt SQL driver, such as QSQLITE, QPSQL or QMYSQL"},
        {"custom sqlite without host or port", CustomDBConnConf::conn_conf_class(),
         {{"driver", "QSQLITE"}, {"database", "/home/ubuntu/a.db"}}, {}, {}},
        {"custom with a bad optional port", CustomDBConnConf::conn_conf_class(),
         {{"driver", "QPSQL"}, {"database", "x"}, {"port", "http"}}, "port", bad_port},
        {"custom server driver without a host", CustomDBConnConf::conn_conf_class(),
         {{"driver", "QMYSQL"}, {"database", "x"}}, "host", "Needed by the QMYSQL driver"},
        {"custom server driver with a host", CustomDBConnConf::conn_conf_class(),
         {{"driver", "QPSQL "}, {"host", "db"}, {"database", "x"}}, {}, {}},
        {"athena staging dir not on s3", AthenaConnConf::conn_conf_class(),
         {{"s3_staging_dir", "bucket/out/"}, {"aws_access_key_id", "AK"}, {"aws_secret_access_key", "SK"}},
         "s3_staging_dir", "Must start with s3://"},
        {"athena complete with its defaults", AthenaConnConf::conn_conf_class(),
         {{"s3_staging_dir", "s3://bucket/out/"}, {"aws_access_key_id", "AK"}, {"aws_secret_access_key", "SK"}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // bypass_validation lets make build a form with faults so that validate can be called on
        // it. Without it, make throws, as a later test shows.
        const auto conf = c.klass.make({.bypass_validation = true, .fields = c.fields});
        // With false, nothing is logged; the next test shows that validate(true) writes a warning.
        const auto [field, error] = conf->validate(false);
        EXPECT_EQ(field, c.field);
        EXPECT_EQ(error, c.error);
    }
}

TEST(RelationalConnConfTest, ValidateLogsTheFieldButNeverTheValueUnlessAskedNotTo)
{
    LogCapture log;
    const auto conf = PostgreSQLConnConf::conn_conf_class().make(
        {.bypass_validation = true,
         .fields = {{"host", "db"}, {"port", "s3cr3t-port"}, {"database", "d"}, {"user", "u"}}});
    // The port value is invalid on purpose. validate(false) must leave the log empty, while
    // validate(true) must write exactly one warning that names the field "port" but never the text
    // typed into it.
    conf->validate(false);
    EXPECT_TRUE(log.records().empty());
    conf->validate(true);
    const auto warnings = log.texts(LogLevel::WARNING);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("port"));
    EXPECT_FALSE(warnings[0].contains("s3cr3t-port"));
}

TEST(RelationalConnConfTest, MakeKeepsTextsAsTypedAndRefusesNamesItDoesNotTake)
{
    const auto& klass = PostgreSQLConnConf::conn_conf_class();
    // The blanks around sql_query and around the host value must survive make unchanged: nothing
    // is trimmed.
    const auto conf = klass.make({.bypass_validation = true,
                                  .sql_query = " select 1\n",
                                  .fields = {{"host", " db "}, {"user", ""}, {"target_table_name", "t1"}}});
    EXPECT_EQ(conf->value("host"), " db ");
    EXPECT_EQ(conf->value("user"), "");
    EXPECT_EQ(conf->value("port"), "5432");  // not given: its default
    // An unknown name gives an empty string from value(), unlike make, which throws on a name it
    // does not take.
    EXPECT_EQ(conf->value("no_such_field"), "");
    EXPECT_EQ(conf->sql_query, " select 1\n");
    EXPECT_EQ(conf->target_table_name, "t1");
    // Although target_table_name is passed among the fields, it goes to its own member and does
    // not appear in values().
    EXPECT_FALSE(conf->values().contains("target_table_name"));

    // sql_query and bypass_validation clash with make's arguments of the same name. hostname and
    // sample_size are names this class does not accept in the field map, even though sample_size
    // is one of the common fields.
    const struct {
        QString name;
        std::string message;
    } refused[] = {
        {"sql_query", "PostgreSQLConnConf got multiple values for argument 'sql_query'"},
        {"bypass_validation", "PostgreSQLConnConf got multiple values for argument 'bypass_validation'"},
        {"hostname", "PostgreSQLConnConf got an unexpected field 'hostname'"},
        {"sample_size", "PostgreSQLConnConf got an unexpected field 'sample_size'"},
    };
    for (const auto& r : refused) {
        // make must throw std::invalid_argument with exactly this message. If it returns normally
        // instead, the case is recorded as a failure.
        try {
            klass.make({.bypass_validation = true, .fields = {{"host", "db"}, {r.name, "x"}}});
            ADD_FAILURE() << "accepted " << r.name.toStdString();
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), r.message);
        }
    }
}

TEST(RelationalConnConfTest, MakeWithoutBypassValidatesAndThrowsOnAnError)
{
    const auto& klass = SqLiteConnConf::conn_conf_class();
    // Without bypass_validation, a blank db_file_path, or no arguments at all, makes make throw
    // instead of returning a form.
    EXPECT_THROW(klass.make({.fields = {{"db_file_path", ""}}}), std::invalid_argument);
    EXPECT_THROW(klass.make(), std::invalid_argument);
    const auto conf = klass.make({.fields = {{"db_file_path", "/home/ubuntu/databases/sample.db"}}});
    EXPECT_EQ(conf->value("db_file_path"), "/home/ubuntu/databases/sample.db");
    // The relational base class cannot produce an instance: make_empty on it throws
    // std::logic_error.
    EXPECT_THROW(ConnConfClass::relational_base().make_empty(), std::logic_error);
}

TEST(RelationalConnConfTest, TextFormMasksSecretsAndCloneIsIndependent)
{
    const auto athena = AthenaConnConf::conn_conf_class().make(
        {.bypass_validation = true,
         .sql_query = "select 1",
         .fields = {{"aws_access_key_id", "AKIAEXAMPLE"}, {"aws_secret_access_key", "wJalrXUtnFEMI"}}});
    const QString text = athena->to_text();
    // The text starts with the class name and then region_name at its default, us-east-1, even
    // though no region was given.
    EXPECT_TRUE(text.startsWith("AthenaConnConf(region_name=us-east-1, ")) << text.toStdString();
    EXPECT_TRUE(text.contains("aws_access_key_id=AKIAEXAMPLE"));
    // A secret field is shown as five asterisks, while the access key id is shown in full.
    EXPECT_TRUE(text.contains("aws_secret_access_key=*****"));
    EXPECT_FALSE(text.contains("wJalrXUtnFEMI"));
    // Optional fields that were never set are printed as None.
    EXPECT_TRUE(text.contains("sql_query=select 1, target_table_name=None, sampling_method=None"));

    const auto pg = PostgreSQLConnConf::conn_conf_class().make(
        {.bypass_validation = true, .fields = {{"user", "ann"}, {"password", "hunter2"}}});
    EXPECT_FALSE(pg->to_text().contains("hunter2"));
    EXPECT_TRUE(pg->to_text().contains("password=*****"));

    // clone must return the same concrete type. Changes made to the copy must not reach the
    // original, and the password is carried over into the copy.
    auto copy = std::dynamic_pointer_cast<PostgreSQLConnConf>(pg->clone());
    ASSERT_TRUE(copy);
    copy->sql_query = "select 2";
    copy->sample_size = 10;
    EXPECT_FALSE(pg->sql_query.has_value());
    EXPECT_FALSE(pg->sample_size.has_value());
    EXPECT_EQ(copy->value("password"), "hunter2");
}
