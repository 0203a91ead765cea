// The transfer service: requests run off the user-interface thread, one after the other, and
// their results reach the status bar, standard output and, for a failure, an error box.

#include "app/file_transfer_service.h"
#include "app/local_disk_location.h"
#include "host_interfaces/page_base.h"
#include "tests/app/transfer_fixture.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/wait_for.h"

#include <QApplication>
#include <QProgressBar>
#include <QSemaphore>
#include <QStatusBar>
#include <QThread>

#include <mutex>
#include <thread>
#include <vector>

using namespace korvanecore;

namespace {

// The local disk, noting the thread of every look-up; the first look-ups wait for a permit
// while `hold` is set.
class WatchedLocalDisk : public LocalDiskLocation {
public:
    LocatedPath locate(const ConnConf& conf, const std::shared_ptr<CloudNode>& node, const QString& path) const override
    {
        {
            std::lock_guard lock(mutex);
            threads.push_back(QThread::currentThread());
        }
        if (hold)
            permits.acquire();
        return LocalDiskLocation::locate(conf, node, path);
    }

    size_t lookups() const
    {
        std::lock_guard lock(mutex);
        return threads.size();
    }

    mutable std::mutex mutex;
    mutable std::vector<QThread*> threads;
    mutable QSemaphore permits;
    std::atomic<bool> hold{false};
};

class FileTransferServiceTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        service = std::make_unique<FileTransferService>(&window);
        service->add_location(watched);
        service->on_transfer_finished = [this](const FileTransferOutcome& outcome) { outcomes.push_back(outcome); };
    }
    void TearDown() override
    {
        watched->hold = false;
        watched->permits.release(100);
        service.reset();
    }

    std::shared_ptr<FileTransferDef> request_of(FileTransferDef def) { return std::make_shared<FileTransferDef>(def); }
    QString status() const { return window.statusBar()->currentMessage(); }

    KRVMainWindow window;
    ScopedPrompts prompts;
    std::shared_ptr<WatchedLocalDisk> watched = std::make_shared<WatchedLocalDisk>();
    std::unique_ptr<FileTransferService> service;
    std::vector<FileTransferOutcome> outcomes;
};

}  // namespace

TEST_F(FileTransferServiceTest, ACopyRunsOffTheUserInterfaceThreadAndIsReported)
{
    write(local + "/in/sales.csv", "id\n1\n");
    testing::internal::CaptureStdout();
    service->request(request_of(local_copy({local + "/in/sales.csv"}, local + "/in", local + "/out")));
    ASSERT_FALSE(service->idle());
    ASSERT_EVENTUALLY(!outcomes.empty(), 5000);
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());

    ASSERT_TRUE(outcomes[0].success) << outcomes[0].message.toStdString();
    EXPECT_EQ(read(local + "/out/sales.csv"), "id\n1\n");
    EXPECT_EQ(status(), "Transfer finished: 1 file (5 B) copied to " + local + "/out");
    EXPECT_EQ(printed, status() + "\n");
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(service->idle());
    EXPECT_FALSE(service->progress_bar()->isVisible());
    // The added location was asked first, never on the user-interface thread.
    std::lock_guard lock(watched->mutex);
    ASSERT_FALSE(watched->threads.empty());
    for (QThread* thread : watched->threads)
        EXPECT_NE(thread, QApplication::instance()->thread());
}

TEST_F(FileTransferServiceTest, AFailureOpensAnErrorBoxNamingThePath)
{
    testing::internal::CaptureStdout();
    service->request(request_of(local_copy({local + "/missing.csv"}, local, local + "/out")));
    ASSERT_EVENTUALLY(!outcomes.empty(), 5000);
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());

    const auto errors = prompts->of_kind("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].msg, "Cannot copy " + local + "/missing.csv");
    EXPECT_EQ(errors[0].details, local + "/missing.csv does not exist");
    EXPECT_EQ(errors[0].title, "Transfer failed");
    EXPECT_EQ(status(), "Transfer failed: Cannot copy " + local + "/missing.csv (" + local + "/missing.csv does not exist)");
    EXPECT_EQ(printed, status() + "\n");
    EXPECT_FALSE(QFileInfo::exists(local + "/out"));
}

TEST_F(FileTransferServiceTest, RequestsRunOneAfterTheOtherInOrder)
{
    write(local + "/a/one.csv", "one\n");
    write(local + "/b/two.csv", "two\n");
    watched->hold = true;
    window.show();
    service->request(request_of(local_copy({local + "/a/one.csv"}, local + "/a", local + "/out")));
    service->request(request_of(local_copy({local + "/b/two.csv"}, local + "/b", local + "/out2")));

    // The first is held in its look-ups; the second waits for it.
    EXPECT_EQ(status(), "Transfer queued: 1 waiting");
    EXPECT_TRUE(service->progress_bar()->isVisible());
    QTest::qWait(50);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(watched->lookups(), 1u) << "only the first has started";
    watched->hold = false;
    watched->permits.release(100);

    ASSERT_EVENTUALLY(outcomes.size() == 2, 5000);
    EXPECT_TRUE(outcomes[0].success && outcomes[1].success);
    EXPECT_EQ(outcomes[0].target_dir, local + "/out");
    EXPECT_EQ(outcomes[1].target_dir, local + "/out2");
    EXPECT_EQ(read(local + "/out/one.csv"), "one\n");
    EXPECT_EQ(read(local + "/out2/two.csv"), "two\n");
    EXPECT_TRUE(service->idle());
    EXPECT_FALSE(service->progress_bar()->isVisible());
}

TEST_F(FileTransferServiceTest, ClosingTheServiceStopsTheTransferThatRuns)
{
    write(local + "/a/one.csv", "one\n");
    watched->hold = true;
    service->request(request_of(local_copy({local + "/a/one.csv"}, local + "/a", local + "/out")));
    service->request(request_of(local_copy({local + "/a/one.csv"}, local + "/a", local + "/out2")));
    ASSERT_EVENTUALLY(watched->lookups() == 1, 5000);

    std::thread release([this] {
        QThread::msleep(100);
        watched->hold = false;
        watched->permits.release(100);
    });
    service.reset();  // waits for the held transfer, which then stops
    release.join();
    QTest::qWait(20);
    EXPECT_TRUE(outcomes.empty()) << "nothing is reported once the service is gone";
    EXPECT_FALSE(QFileInfo::exists(local + "/out/one.csv"));
    EXPECT_FALSE(QFileInfo::exists(local + "/out2"));
    EXPECT_TRUE(prompts->boxes.empty());
}
