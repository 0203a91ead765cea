#include "host_interfaces/local_node/forward_only_sql_result.h"

namespace local_node {

bool ForwardOnlySqlResult::fetch(int i)
{
    // before the first row at() is QSql::BeforeFirstRow (-1): row 0 is the next one
    return i == at() + 1 && fetchNext();
}

bool ForwardOnlySqlResult::fetchLast()
{
    bool any = false;
    while (fetchNext())
        any = true;
    return any;
}

}  // namespace local_node
