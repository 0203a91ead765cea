// Previews that read a whole large file end when the local test node stops: node files and
// bucket keys alike answer at once that they were stopped.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "tests/local_node/node_fixture.h"

#include <QElapsedTimer>

#include <chrono>
#include <future>
#include <thread>

using namespace korvanecore;
using namespace std::chrono_literals;

namespace {

class PreviewStopTest : public NodeFixture {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        write(root + "/buckets/buckets.ini", "[pair]\naws_access_key_id=ID\naws_secret_access_key=SECRET\n");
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
