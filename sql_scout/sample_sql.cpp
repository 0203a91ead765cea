/*
 * Builds starter SELECT statements for one table as plain strings, one form per query dialect: a
 * LIMIT clause in lower or upper case, TOP, ROWNUM, and unlimited forms with the name bare or in
 * double quotes.
 */
#include "sql_scout/sample_sql.h"

namespace sample_sql {

QString lower_case_limit(const QString& table_name, int total_rows)
{
    return "select * \nfrom " + table_name + " \n-- where col1 > 1 and col2 > 2 \nlimit " + QString::number(total_rows);
}

QString upper_case_limit(const QString& table_name, int total_rows)
{
    return "SELECT * \nFROM " + table_name + " \n-- WHERE col1 > 1 AND col2 > 2 \nLIMIT " + QString::number(total_rows);
}

QString top(const QString& table_name, int total_rows)
{
    return "SELECT TOP " + QString::number(total_rows) + " * \nFROM " + table_name + " \n-- WHERE col1 > 1 AND col2 > 2 ";
}

QString rownum(const QString& table_name, int total_rows)
{
    // Unlike the LIMIT and TOP forms, the row limit here is a live WHERE condition rather than a
    // comment, so the query runs as written with at most N rows.
    return "SELECT  * \nFROM " + table_name + " \nWHERE ROWNUM <= " + QString::number(total_rows) + " ";
}

QString plain(const QString& table_name)
{
    return "SELECT  * \nFROM " + table_name + "  ";
}

QString quoted_plain(const QString& table_name)
{
    return "SELECT  * \nFROM \"" + table_name + "\"  ";
}

}  // namespace sample_sql
