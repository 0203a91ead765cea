#pragma once
// The words in which a database preview is refused past its bounds: the sample's cap (its rows
// together, one row alone, one value alone) and the memory of the query that makes it. Only the
// first says to ask for fewer rows: fewer rows help none of the others.

#include <QString>

namespace local_node {

// "1 GB", "256 MB": whole gigabytes, else megabytes (at least 1).
QString bound_size_text(qint64 bytes);

// "The sample would be larger than 256 MB; ask for fewer rows"
QString sample_past_cap_text(qint64 cap);
// "The sample would be larger than 256 MB: a row of the result alone is larger"
QString row_past_cap_text(qint64 cap);
// "The sample would be larger than 256 MB: a value of the result alone is larger"
QString value_past_cap_text(qint64 cap);
// "The query needs more than 1 GB of memory on the local test node (its bound for one preview),
// however few rows are asked for"
QString query_memory_text(qint64 bound);

}  // namespace local_node
