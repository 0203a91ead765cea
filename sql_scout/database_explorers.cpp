/*
 * Each database explorer builds its sample query through one sample_sql helper. A fixed table name
 * is used when none is given, and limiting helpers get DEFAULT_ROWS when no row count is given.
 */
#include "sql_scout/database_explorers.h"

#include "sql_scout/sample_sql.h"

namespace {
// The row count used when the caller gives none.
constexpr int DEFAULT_ROWS = 1000;
}

QString RedshiftExplorer::get_sample_sql(std::optional<QString> table_name, std::optional<int> total_rows) const
{
    return sample_sql::upper_case_limit(table_name.value_or("public.sales"), total_rows.value_or(DEFAULT_ROWS));
}

QString SnowflakeExplorer::get_sample_sql(std::optional<QString> table_name, std::optional<int> total_rows) const
{
    return sample_sql::upper_case_limit(table_name.value_or("ITEM"), total_rows.value_or(DEFAULT_ROWS));
}

QString MSSQLExplorer::get_sample_sql(std::optional<QString> table_name, std::optional<int> total_rows) const
{
    return sample_sql::top(table_name.value_or("user_details"), total_rows.value_or(DEFAULT_ROWS));
}

QString OracleExplorer::get_sample_sql(std::optional<QString> table_name, std::optional<int> total_rows) const
{
    return sample_sql::rownum(table_name.value_or("user_details"), total_rows.value_or(DEFAULT_ROWS));
}

// This explorer, like Athena and the two Elasticsearch ones, ignores the row count.
QString HiveHadoopExplorer::get_sample_sql(std::optional<QString> table_name, std::optional<int>) const
{
    return sample_sql::plain(table_name.value_or("student"));
}

QString AthenaExplorer::get_sample_sql(std::optional<QString> table_name, std::optional<int>) const
{
    return sample_sql::plain(table_name.value_or("userdata2_parquet"));
}

QString ElasticSearchExplorer::get_sample_sql(std::optional<QString> table_name, std::optional<int>) const
{
    // With no table name, the empty name goes to quoted_plain as it is.
    return sample_sql::quoted_plain(table_name.value_or(QString()));
}

QString AWSElasticSearchExplorer::get_sample_sql(std::optional<QString> table_name, std::optional<int>) const
{
    return sample_sql::plain(table_name.value_or("books"));
}
