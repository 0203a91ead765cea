// Previews that read a whole large file end when the local test node stops: node files and
// bucket keys alike answer at once that they were stopped. A random draw from a bucket folder
// of many files stops too, and a key that would make the read wait is refused at once.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "tests/local_node/node_fixture.h"
#include "tests/support/waiting_fifo.h"

#include <QElapsedTimer>

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace korvanecore;
using namespace std::chrono_literals;

namespace {

// A node whose buckets accept the key pair ID / SECRET.
class PreviewTest : public NodeFixture {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        write(root + "/buckets/buckets.ini", "[pair]\naws_access_key_id=ID\naws_secret_access_key=SECRET\n");
    }
};

class PreviewStopTest : public PreviewTest {
protected:
    void SetUp() override
    {
        PreviewTest::SetUp();
        // About 250 MB of short fields: sampled from the bottom, every record is read and
        // written out again, for seconds.
        QFile file(root + "/buckets/big/big.csv");
        ASSERT_TRUE(QDir().mkpath(root + "/buckets/big") && file.open(QIODevice::WriteOnly));
        file.write("a,b,c,d,e,f,g,h,i,j\n");
        const QByteArray block = QByteArray("1,2,3,4,5,6,7,8,9,0\n").repeated(50'000);
        for (int i = 0; i < 250; ++i)
            ASSERT_EQ(file.write(block), block.size());
    }
};

// Tells when a file of a folder has been read, then closed.
class ReadAndClosed {
public:
    explicit ReadAndClosed(const QString& folder) : _fd(inotify_init1(IN_CLOEXEC))
    {
        _watching = _fd >= 0 &&
                    inotify_add_watch(_fd, QFile::encodeName(folder).constData(), IN_ACCESS | IN_CLOSE_NOWRITE) >= 0;
    }
    ~ReadAndClosed()
    {
        if (_fd >= 0)
            close(_fd);
    }
    ReadAndClosed(const ReadAndClosed&) = delete;
    ReadAndClosed& operator=(const ReadAndClosed&) = delete;

    bool watching() const { return _watching; }

    // Whether the file `name` of the folder was read and then closed within `bound` (an open
    // and close without a read does not count).
    bool wait(const QString& name, std::chrono::milliseconds bound)
    {
        const QByteArray wanted = QFile::encodeName(name);
        bool read_once = false;
        QElapsedTimer clock;
        clock.start();
        alignas(inotify_event) char buf[64 * 1024];
        while (clock.elapsed() < bound.count()) {
            pollfd p{.fd = _fd, .events = POLLIN, .revents = 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = read(_fd, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
                if (event->len > 0 && wanted == event->name) {
                    if (event->mask & IN_ACCESS)
                        read_once = true;
                    else if (read_once && (event->mask & IN_CLOSE_NOWRITE))
                        return true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    int _fd;
    bool _watching = false;
};

}  // namespace

TEST_F(PreviewStopTest, ARunningPreviewEndsWhenTheNodeStops)
{
    const struct {
        const char* name;
        std::shared_ptr<ConnConf> conf;
        QString shown;  // how the stopped preview names what it read
    } cases[] = {
        {"node file", std::make_shared<NodeFileConnConf>("/home/ubuntu/buckets/big/big.csv"), root + "/buckets/big/big.csv"},
        {"bucket key",
         std::make_shared<S3ConnConf>(S3ConnConf::Args{
             .aws_access_key_id = "ID", .aws_secret_access_key = "SECRET", .s3_bucket = "big", .s3_keys = QStringList{"big.csv"}}),
         "big.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.conf->sampling_method = "BOTTOM";
        c.conf->sample_size = 1000;
        local_node::LocalTestNodeAPIManager node_manager;
        const auto created = node_manager.create_worker(node);
        ASSERT_TRUE(created.op_result.success);
        auto answered = std::async(std::launch::async, [&] {
            return node_manager.get_response(PreviewRequest{.conn_conf = c.conf}, created.client);
        });
        ASSERT_EQ(answered.wait_for(300ms), std::future_status::timeout) << "the preview ended already: the file is too small";

        QElapsedTimer clock;
        clock.start();
        node_manager.stop_all();
        ASSERT_EQ(answered.wait_for(1s), std::future_status::ready) << "the preview still reads";
        const auto reply = answered.get();
        EXPECT_FALSE(reply->op_result.success);
        EXPECT_EQ(reply->op_result.msg.value_or("").toStdString(),
                  ("The preview of " + c.shown + " was stopped: the local test node is stopping").toStdString());
    }
}

// A random draw from a folder of many files counts the records of every file, then splits the
// rows to draw among the files, walking the files for every row (seconds, here): the node's
// stop, made once the last file was counted, ends it within the bound all the same.
TEST_F(PreviewTest, ARandomPreviewOfAFolderOfManyFilesEndsWhenTheNodeStops)
{
    constexpr int FILES = 4000;
    constexpr int ROWS = 1000;
    const QString folder = root + "/buckets/many/parts";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray text = "a,b\n" + QByteArray("1,2\n").repeated(ROWS);
    for (int i = 0; i < FILES; ++i)
        write(folder + QStringLiteral("/p%1.csv").arg(i, 4, 10, QChar('0')), text);
    const QString last = QStringLiteral("p%1.csv").arg(FILES - 1, 4, 10, QChar('0'));
    ReadAndClosed reads(folder);
    ASSERT_TRUE(reads.watching());

    auto conf = std::make_shared<S3ConnConf>(S3ConnConf::Args{
        .aws_access_key_id = "ID", .aws_secret_access_key = "SECRET", .s3_bucket = "many", .s3_keys = QStringList{"parts/"}});
    conf->sampling_method = "RANDOM";
    conf->sample_size = qint64(FILES) * ROWS - 1;
    local_node::LocalTestNodeAPIManager node_manager;
    const auto created = node_manager.create_worker(node);
    ASSERT_TRUE(created.op_result.success);
    auto answered = std::async(std::launch::async, [&] {
        return node_manager.get_response(PreviewRequest{.conn_conf = conf}, created.client);
    });
    const bool counted = reads.wait(last, 60s);
    node_manager.stop_all();
    ASSERT_TRUE(counted) << "the last file was never read and closed";
    ASSERT_EQ(answered.wait_for(1s), std::future_status::ready) << "the preview still draws";
    const auto reply = answered.get();
    EXPECT_FALSE(reply->op_result.success);
    EXPECT_EQ(reply->op_result.msg.value_or("").toStdString(),
              "The preview of parts/ was stopped: the local test node is stopping");
}

// A key that is a FIFO nobody writes to is refused at once, named, on both services that
// preview files; a folder key samples the regular CSV files in it, also at once.
TEST_F(PreviewTest, AFifoKeyIsRefusedAtOnce)
{
    write(root + "/buckets/small/a.csv", "a,b\n1,2\n");
    write(root + "/buckets/small/sub/a.csv", "a,b\n1,2\n");
    const WaitingFifo fifo(root + "/buckets/small/fifo.csv");
    const WaitingFifo fifo_in_folder(root + "/buckets/small/sub/fifo.csv");
    ASSERT_TRUE(fifo.made() && fifo_in_folder.made());
    const auto key = [](const QStringList& keys) -> std::shared_ptr<ConnConf> {
        return std::make_shared<S3ConnConf>(S3ConnConf::Args{
            .aws_access_key_id = "ID", .aws_secret_access_key = "SECRET", .s3_bucket = "small", .s3_keys = keys});
    };
    const QString refused = ": it is a FIFO, not a regular file";
    const struct {
        const char* name;
        std::shared_ptr<ConnConf> conf;
        const WaitingFifo& fifo;
        std::optional<QString> error;  // else a sample of one row
    } cases[] = {
        {"node file", std::make_shared<NodeFileConnConf>("/home/ubuntu/buckets/small/fifo.csv"), fifo,
         "Cannot preview " + root + "/buckets/small/fifo.csv" + refused},
        {"bucket key", key({"fifo.csv"}), fifo, "Cannot preview fifo.csv" + refused},
        {"bucket keys, the FIFO after a file", key({"a.csv", "fifo.csv"}), fifo, "Cannot preview fifo.csv" + refused},
        {"bucket folder key", key({"sub/"}), fifo_in_folder, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const char* method : {"TOP", "RANDOM"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + method);
            c.conf->sampling_method = method;
            const auto reply = c.fifo.answer_within<std::shared_ptr<RpcResponse>>(
                2s, [&] { return manager.get_response(PreviewRequest{.conn_conf = c.conf}, worker); });
            if (!reply) {
                ADD_FAILURE() << "the preview waited on the FIFO";
                continue;
            }
            const auto* preview = dynamic_cast<const PreviewResponse*>(reply->get());
            ASSERT_TRUE(preview);
            if (c.error) {
                EXPECT_EQ(preview->op_result.msg.value_or("").toStdString(), c.error->toStdString());
                EXPECT_FALSE(preview->op_result.success);
            } else {
                EXPECT_TRUE(preview->op_result.success) << preview->op_result.to_text().toStdString();
                EXPECT_EQ(preview->csv_str.toStdString(), "a,b\n1,2\n");
            }
        }
    }
}
