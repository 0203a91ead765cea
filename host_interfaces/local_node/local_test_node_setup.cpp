/*
 * Finds the local test node's folder and fills it with sample data on first start.
 * seed_local_test_node writes the node tree only when the folder is missing or empty, each file
 * through write_new_file, which makes parent folders and leaves an existing file alone; it then
 * writes a SQLite database. Apart from that it adds a samples folder under the home folder when
 * that folder is absent. Failures inside are thrown as runtime_error and caught at the end into a
 * failed OPResult naming the path.
 */
#include "host_interfaces/local_node/local_test_node_setup.h"

#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/sample_database.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <utility>
#include <vector>

namespace local_node {

using namespace korvanecore;

namespace {

const char* const SALES_CSV =
    "order_id,order_date,region,product,quantity,unit_price\n"
    "1001,2024-01-03,North,Notebook,12,2.5\n"
    "1002,2024-01-03,South,Pencil,40,0.35\n"
    "1003,2024-01-04,East,Stapler,3,7.9\n"
    "1004,2024-01-05,West,Notebook,8,2.5\n"
    "1005,2024-01-06,North,Marker,15,1.2\n"
    "1006,2024-01-08,South,Folder,22,0.8\n"
    "1007,2024-01-09,East,Pencil,60,0.35\n"
    "1008,2024-01-10,West,Stapler,1,7.9\n"
    "1009,2024-01-11,North,Folder,30,0.8\n"
    "1010,2024-01-12,South,Marker,9,1.2\n";

// The rows exercise CSV quoting: commas inside quotes, doubled quotes, a line break inside a
// quoted field, and an empty last field.
const char* const CUSTOMERS_CSV =
    "customer_id,name,city,note\n"
    "1,\"Adler, Anna\",Berlin,Prefers e-mail\n"
    "2,Bruno Costa,Lisbon,\"Asked for \"\"express\"\" delivery\"\n"
    "3,\"Chen, Wei\",Shanghai,\"Two addresses:\n"
    "office and home\"\n"
    "4,Dana Evans,Toronto,\n"
    "5,\"O'Neil, Fiona\",Dublin,Key account\n";

// Written with execute permission by seed_local_test_node.
const char* const HELLO_SH =
    "#!/bin/sh\n"
    "echo \"Hello from the local test node\"\n";

// This and LOCAL_WEATHER_CSV go to the samples folder under the home folder, not into the node
// folder.
const char* const LOCAL_PRODUCTS_CSV =
    "product_id,product,category,unit_price\n"
    "1,Notebook,Paper,2.5\n"
    "2,Pencil,Writing,0.35\n"
    "3,Stapler,Office,7.9\n"
    "4,Marker,Writing,1.2\n"
    "5,Folder,Paper,0.8\n";

const char* const LOCAL_WEATHER_CSV =
    "date,city,min_temp,max_temp,rain_mm\n"
    "2024-03-01,Oslo,-3.5,2.1,0\n"
    "2024-03-01,Madrid,6.2,17.8,0\n"
    "2024-03-02,Oslo,-1.0,4.3,2.4\n"
    "2024-03-02,Madrid,7.0,18.5,0.6\n"
    "2024-03-03,Oslo,0.4,5.0,5.1\n"
    "2024-03-03,Madrid,5.8,15.9,3.2\n";

// Same header as BUCKET_Q2_CSV, so the two bucket files read as parts of one table.
const char* const BUCKET_Q1_CSV =
    "order_id,order_date,region,amount\n"
    "5001,2024-01-15,North,120.50\n"
    "5002,2024-02-03,South,89.90\n"
    "5003,2024-03-21,East,240.00\n";

const char* const BUCKET_Q2_CSV =
    "order_id,order_date,region,amount\n"
    "5004,2024-04-02,West,75.25\n"
    "5005,2024-05-11,North,310.80\n"
    "5006,2024-06-30,South,52.10\n"
    "5007,2024-06-30,East,199.99\n";

const char* const BUCKET_README_TXT =
    "Sample bucket of the local test node: CSV files in folders.\n";

// One section holding the key pair from the header's constants.
QByteArray buckets_ini()
{
    return "; Key pairs the local test node accepts for its buckets: one section per pair.\n"
           "[local-test]\n"
           "aws_access_key_id=" + LOCAL_TEST_NODE_ACCESS_KEY_ID.toUtf8() + "\n"
           "aws_secret_access_key=" + LOCAL_TEST_NODE_SECRET_ACCESS_KEY.toUtf8() + "\n";
}

// 5000 rows spaced 7 minutes apart. Example i=1000: minute 7000 gives day 1+4=05, hour 116%24=20,
// minute 40; user_id 100+37000%250=100; kind index 0, login. Only i%5==3 (purchase) has an amount,
// e.g. i=3 gives 39/100.0 = 0.39; the note at index 2 is quoted because it holds a comma.
QByteArray events_csv()
{
    static const char* const kinds[] = {"login", "view", "search", "purchase", "logout"};
    static const char* const notes[] = {"", "mobile", "\"desktop, beta\"", "tablet"};
    QByteArray out = "event_id,timestamp,user_id,kind,amount,note\n";
    for (int i = 1; i <= 5000; ++i) {
        const int minute = i * 7;
        out += QByteArray::number(i) + ",2024-02-" + QByteArray::number(1 + (minute / 1440) % 28).rightJustified(2, '0') +
               'T' + QByteArray::number((minute / 60) % 24).rightJustified(2, '0') + ':' +
               QByteArray::number(minute % 60).rightJustified(2, '0') + ":00," + QByteArray::number(100 + (i * 37) % 250) +
               ',' + kinds[i % 5] + ',' + (i % 5 == 3 ? QByteArray::number((i * 13) % 9000 / 100.0, 'f', 2) : QByteArray()) +
               ',' + notes[i % 4] + '\n';
    }
    return out;
}

// Writes a new file; an existing one is kept as it is.
void write_new_file(const QString& path, const QByteArray& content, bool executable = false)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw std::runtime_error(QStringLiteral("Cannot create the folder %1").arg(QFileInfo(path).absolutePath()).toStdString());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (file.exists())
            return;
        throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
    }
    if (file.write(content) != content.size() || !file.flush())
        throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

// Hidden and system entries count, so a folder holding only a hidden file is not empty and is not
// seeded.
bool missing_or_empty(const QString& folder)
{
    const QDir dir(folder);
    return !dir.exists() || dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

}  // namespace

QString local_test_node_root()
{
    // An empty variable counts as unset.
    const QString from_env = qEnvironmentVariable("SCOUT_NODE_ROOT");
    if (!from_env.isEmpty())
        return from_env;
    return QDir(OSHelper::user_home()).filePath(".local/share/scout/node");
}

std::shared_ptr<LocalTestCloudNode> make_local_test_node()
{
    return std::make_shared<LocalTestCloudNode>(local_test_node_root());
}

OPResult seed_local_test_node(const QString& root_dir)
{
    try {
        if (root_dir.isEmpty())
            throw std::runtime_error("No folder was given for the local test node");
        // Any entry skips all node seeding, so files missing from a partly seeded folder are not
        // added.
        if (missing_or_empty(root_dir)) {
            const QDir root(root_dir);
            if (!QDir().mkpath(root_dir))
                throw std::runtime_error(QStringLiteral("Cannot create the folder %1").arg(root_dir).toStdString());
            write_new_file(root.filePath("data/sales.csv"), SALES_CSV);
            write_new_file(root.filePath("data/customers.csv"), CUSTOMERS_CSV);
            write_new_file(root.filePath("data/events.csv"), events_csv());
            write_new_file(root.filePath("scripts/hello.sh"), HELLO_SH, true);
            const QDir buckets(root.filePath("buckets"));
            const QDir bucket(buckets.filePath(LOCAL_TEST_NODE_SAMPLE_BUCKET));
            write_new_file(buckets.filePath("buckets.ini"), buckets_ini());
            write_new_file(bucket.filePath("sales/2024/q1.csv"), BUCKET_Q1_CSV);
            write_new_file(bucket.filePath("sales/2024/q2.csv"), BUCKET_Q2_CSV);
            write_new_file(bucket.filePath("customers/customers.csv"), CUSTOMERS_CSV);
            write_new_file(bucket.filePath("README.txt"), BUCKET_README_TXT);
            // Made here because write_sample_database is given only the file path.
            if (!QDir().mkpath(root.filePath("databases")))
                throw std::runtime_error(QStringLiteral("Cannot create the folder %1").arg(root.filePath("databases")).toStdString());
            write_sample_database(root.filePath("databases/sample.db"));
        }
        const QString samples = QDir(OSHelper::user_home()).filePath("korvane/samples/data");
        // Checked by the folder only: an existing folder gets no files, even if they are missing.
        if (!QFileInfo::exists(samples)) {
            write_new_file(QDir(samples).filePath("products.csv"), LOCAL_PRODUCTS_CSV);
            write_new_file(QDir(samples).filePath("weather.csv"), LOCAL_WEATHER_CSV);
        }
        return OPResult::ok();
    } catch (const std::exception& e) {
        return OPResult::failed(QString::fromUtf8(e.what()));
    }
}

}  // namespace local_node
