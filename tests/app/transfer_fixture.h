#pragma once
// Real folders for transfer tests: a local folder, a local test node's folder and a sibling the
// node must not reach, with helpers that write files and take a snapshot of a tree.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/korvanecore/transfer_hub.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

class TransferFixture : public ::testing::Test {
protected:
    // Per relative path: the content ("<dir>" for a folder) and the modification second.
    using Snapshot = std::map<QString, std::pair<QByteArray, qint64>>;

    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        const QString root = QDir::cleanPath(base.path());
        local = root + "/local";
        node_root = root + "/node";
        outside = root + "/outside";
        for (const QString& dir : {local, node_root, outside})
            ASSERT_TRUE(QDir().mkpath(dir));
        node = std::make_shared<korvanecore::LocalTestCloudNode>(node_root);
    }

    static void write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        ASSERT_EQ(file.write(content), content.size());
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static void set_modified(const QString& path, const QDateTime& when)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

    // Links are listed by their target text, not followed.
    static Snapshot snapshot(const QString& dir)
    {
        Snapshot result;
        QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            const QString relative = QDir(dir).relativeFilePath(info.absoluteFilePath());
            if (info.isSymLink())
                result[relative] = {"<link to " + info.symLinkTarget().toUtf8() + ">", 0};
            else if (info.isDir())
                result[relative] = {"<dir>", 0};
            else
                result[relative] = {read(info.absoluteFilePath()), info.lastModified().toSecsSinceEpoch()};
        }
        return result;
    }

    static std::shared_ptr<korvanecore::LocalFileConnConf> local_conf()
    {
        return std::make_shared<korvanecore::LocalFileConnConf>();
    }
    static std::shared_ptr<korvanecore::NodeFileConnConf> node_conf()
    {
        return std::make_shared<korvanecore::NodeFileConnConf>();
    }

    // Local folder to a node folder.
    korvanecore::FileTransferDef upload(QStringList paths, QString cut, QString target_dir) const
    {
        return {.source_conn_conf = local_conf(),
                .source_node = nullptr,
                .target_conn_conf = node_conf(),
                .target_node = node,
                .source_path_list = std::move(paths),
                .target_dir_path = std::move(target_dir),
                .source_path_to_cut = std::move(cut)};
    }

    // Node files to the local disk, as a download names them.
    korvanecore::FileTransferDef download(QStringList paths, QString cut, QString target_dir) const
    {
        return {.source_conn_conf = node_conf(),
                .source_node = node,
                .target_conn_conf = local_conf(),
                .target_node = nullptr,
                .source_path_list = std::move(paths),
                .target_dir_path = std::move(target_dir),
                .source_path_to_cut = std::move(cut)};
    }

    // Local to local (a paste from local files into local files keeps the ready node).
    korvanecore::FileTransferDef local_copy(QStringList paths, QString cut, QString target_dir) const
    {
        return {.source_conn_conf = local_conf(),
                .source_node = nullptr,
                .target_conn_conf = local_conf(),
                .target_node = node,
                .source_path_list = std::move(paths),
                .target_dir_path = std::move(target_dir),
                .source_path_to_cut = std::move(cut)};
    }

    QTemporaryDir base;
    QString local;      // a folder of the local disk
    QString node_root;  // the node's folder
    QString outside;    // beside the node's folder, out of its reach
    std::shared_ptr<korvanecore::LocalTestCloudNode> node;
};
