/*
 * Gives each test a fresh node folder and a sibling "outside" folder inside one temporary
 * directory, plus a worker the manager creates for a LocalTestCloudNode rooted at the node folder.
 * Tests write files with write() and send requests with ask<Reply>(), which passes them through
 * the manager to that worker and casts the reply. SetUp must run first, since it sets root, node
 * and worker.
 */
#pragma once
// A local test node on a temporary folder, with one running worker.

#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/korvanecore/socket_link.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class NodeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        root = QDir::cleanPath(base.path()) + "/node";
        outside = QDir::cleanPath(base.path()) + "/outside";
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(outside));
        // Puts a file with a marker text outside the node, so tests can check that no reply ever
        // carries it.
        write(outside + "/secret.csv", "secret\nDO NOT SHOW\n");
        node = std::make_shared<korvanecore::LocalTestCloudNode>(root);
        const auto created = manager.create_worker(node);
        ASSERT_TRUE(created.op_result.success) << created.op_result.to_text().toStdString();
        worker = created.client;
    }

    static void write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content);
    }

    template <typename Reply>
    std::shared_ptr<Reply> ask(const korvanecore::RpcRequest& request)
    {
        // A null reply or one of another type is recorded as a failure, and a null pointer is
        // returned to the caller.
        const auto reply = manager.get_response(request, worker);
        EXPECT_TRUE(reply);
        const auto typed = std::dynamic_pointer_cast<Reply>(reply);
        EXPECT_TRUE(typed) << "reply of another type";
        return typed;
    }

    QTemporaryDir base;
    QString root;     // the node's folder
    QString outside;  // a sibling folder the node must not reach
    std::shared_ptr<korvanecore::LocalTestCloudNode> node;
    local_node::LocalTestNodeAPIManager manager;
    std::shared_ptr<korvanecore::WebSocketClient> worker;
};
