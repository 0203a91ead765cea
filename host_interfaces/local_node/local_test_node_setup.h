#pragma once
// The application's local test node: where its folder is, and the sample data of a first start.

#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/sky_types.h"

#include <QString>

#include <memory>

namespace local_node {

// The key pair a new node folder accepts for its buckets (buckets/buckets.ini); the
// application's in-memory cloud account carries it.
inline const QString LOCAL_TEST_NODE_ACCESS_KEY_ID = QStringLiteral("LOCALTESTNODEKEY0001");
inline const QString LOCAL_TEST_NODE_SECRET_ACCESS_KEY = QStringLiteral("local-test-node-secret-key-0001");
// The bucket a new node folder holds.
inline const QString LOCAL_TEST_NODE_SAMPLE_BUCKET = QStringLiteral("scout-samples");

// $SCOUT_NODE_ROOT when set and not empty, else <home>/.local/share/scout/node.
QString local_test_node_root();

// A LocalTestCloudNode on local_test_node_root(). Creates and seeds nothing.
std::shared_ptr<korvanecore::LocalTestCloudNode> make_local_test_node();

// First-start data, never overwriting a file that is there:
// - when root_dir is missing or empty: data/sales.csv, data/customers.csv (quoted fields,
//   one with a line break), data/events.csv (5000 rows), scripts/hello.sh, the buckets
//   folder: buckets.ini with the key pair above and the bucket scout-samples (CSV files in
//   folders, and a text file), and the SQLite database databases/sample.db (see
//   write_sample_database);
// - when <home>/korvane/samples/data is missing: that folder with two small CSV files.
// A failure (no permission, no space) is a failed OPResult naming the path.
korvanecore::OPResult seed_local_test_node(const QString& root_dir);

}  // namespace local_node
