#pragma once
// The forms of the sample queries the SQL editors start with. The table name goes in as given
// (no quoting or escaping added); the row limit in plain decimal.

#include <QString>

namespace sample_sql {

// "select * \nfrom T \n-- where col1 > 1 and col2 > 2 \nlimit N"
QString lower_case_limit(const QString& table_name, int total_rows);
// "SELECT * \nFROM T \n-- WHERE col1 > 1 AND col2 > 2 \nLIMIT N"
QString upper_case_limit(const QString& table_name, int total_rows);
// "SELECT TOP N * \nFROM T \n-- WHERE col1 > 1 AND col2 > 2 "
QString top(const QString& table_name, int total_rows);
// "SELECT  * \nFROM T \nWHERE ROWNUM <= N "
QString rownum(const QString& table_name, int total_rows);
// "SELECT  * \nFROM T  " (no row limit)
QString plain(const QString& table_name);
// "SELECT  * \nFROM \"T\"  " (no row limit)
QString quoted_plain(const QString& table_name);

}  // namespace sample_sql
