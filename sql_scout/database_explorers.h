#pragma once
// The twelve database kinds of the Explore tab. Each binds RelationalExplorer to one
// configuration class and one kind, and eight bring a sample query of their own database.

#include "sql_scout/relational_explorer.h"

// What every database kind adds to RelationalExplorer: its configuration class, its kind (set
// after the base constructors, which clear it) and the configuration built from the form.
template <typename Conf, korvanecore::KRVConn Kind>
class DatabaseExplorer : public RelationalExplorer {
public:
    DatabaseExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout, std::shared_ptr<PreviewManager> preview_manager,
                     std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                     std::shared_ptr<ExploreTask> explore_task)
        : RelationalExplorer(parent_widget, parent_v_layout, std::move(preview_manager), std::move(rpc_hub),
                             runtime_hub, std::move(explore_task), Conf::conn_conf_class())
    {
        conn_type = Kind;
    }

    // (conn_conf, absent) for a valid form; else (null, message) after an error box.
    ConnConfResult get_conn_conf() override { return _get_conn_conf_from_form(); }
};

class SqLiteExplorer : public DatabaseExplorer<korvanecore::SqLiteConnConf, korvanecore::KRVConn::SQLITE> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "SqLiteExplorer"; }
};

class MYSQLExplorer : public DatabaseExplorer<korvanecore::MYSQLConnConf, korvanecore::KRVConn::MYSQL> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "MYSQLExplorer"; }
};

class PostgreSQLExplorer : public DatabaseExplorer<korvanecore::PostgreSQLConnConf, korvanecore::KRVConn::POSTGRESQL> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "PostgreSQLExplorer"; }
};

class RedshiftExplorer : public DatabaseExplorer<korvanecore::RedshiftConnConf, korvanecore::KRVConn::REDSHIFT> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "RedshiftExplorer"; }
    // Defaults: "public.sales", 1000.
    QString get_sample_sql(std::optional<QString> table_name = std::nullopt,
                           std::optional<int> total_rows = std::nullopt) const override;
};

class SnowflakeExplorer : public DatabaseExplorer<korvanecore::SnowflakeConnConf, korvanecore::KRVConn::SNOWFLAKE> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "SnowflakeExplorer"; }
    // Defaults: "ITEM", 1000.
    QString get_sample_sql(std::optional<QString> table_name = std::nullopt,
                           std::optional<int> total_rows = std::nullopt) const override;
};

class MSSQLExplorer : public DatabaseExplorer<korvanecore::MSSQLConnConf, korvanecore::KRVConn::MSSQL> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "MSSQLExplorer"; }
    // Defaults: "user_details", 1000.
    QString get_sample_sql(std::optional<QString> table_name = std::nullopt,
                           std::optional<int> total_rows = std::nullopt) const override;
};

class OracleExplorer : public DatabaseExplorer<korvanecore::OracleConnConf, korvanecore::KRVConn::ORACLE> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "OracleExplorer"; }
    // Defaults: "user_details", 1000.
    QString get_sample_sql(std::optional<QString> table_name = std::nullopt,
                           std::optional<int> total_rows = std::nullopt) const override;
};

class HiveHadoopExplorer : public DatabaseExplorer<korvanecore::HiveHadoopConnConf, korvanecore::KRVConn::HIVE_HADOOP> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "HiveHadoopExplorer"; }
    // Defaults: "student", no row limit in the text.
    QString get_sample_sql(std::optional<QString> table_name = std::nullopt,
                           std::optional<int> total_rows = std::nullopt) const override;
};

class AthenaExplorer : public DatabaseExplorer<korvanecore::AthenaConnConf, korvanecore::KRVConn::ATHENA> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "AthenaExplorer"; }
    // Defaults: "userdata2_parquet", no row limit in the text.
    QString get_sample_sql(std::optional<QString> table_name = std::nullopt,
                           std::optional<int> total_rows = std::nullopt) const override;
};

class ElasticSearchExplorer
    : public DatabaseExplorer<korvanecore::ElasticSearchConnConf, korvanecore::KRVConn::ELASTIC_SEARCH> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "ElasticSearchExplorer"; }
    // Defaults: the empty table name, quoted; no row limit in the text.
    QString get_sample_sql(std::optional<QString> table_name = std::nullopt,
                           std::optional<int> total_rows = std::nullopt) const override;
};

class AWSElasticSearchExplorer
    : public DatabaseExplorer<korvanecore::AWSElasticSearchConnConf, korvanecore::KRVConn::AWS_ELASTIC_SEARCH> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "AWSElasticSearchExplorer"; }
    // Defaults: "books", no row limit in the text.
    QString get_sample_sql(std::optional<QString> table_name = std::nullopt,
                           std::optional<int> total_rows = std::nullopt) const override;
};

class CustomExplorer : public DatabaseExplorer<korvanecore::CustomDBConnConf, korvanecore::KRVConn::CUSTOM_DB> {
public:
    using DatabaseExplorer::DatabaseExplorer;
    QString class_name() const override { return "CustomExplorer"; }
};
