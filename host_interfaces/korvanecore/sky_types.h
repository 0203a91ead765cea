#pragma once
// Cloud nodes and cloud credentials.

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <memory>

namespace korvanecore {

class CloudNode {
public:
    CloudNode(QString instance_id, QString name, bool ready = true)
        : instance_id(std::move(instance_id)), name(std::move(name)), ready(ready) {}
    virtual ~CloudNode() = default;

    const QString instance_id;
    const QString name;
    std::atomic<bool> ready;  // false once the node is gone; read from any thread
};

// A node running on this machine; its disk is the folder `root_dir`.
class LocalTestCloudNode : public CloudNode {
public:
    explicit LocalTestCloudNode(QString root_dir, QString instance_id = "local-test-node",
                                QString name = "local")
        : CloudNode(std::move(instance_id), std::move(name), true), root_dir(std::move(root_dir)) {}

    // The user's home folder on a node; the local test node keeps it in its folder.
    static inline const QString HOME = QStringLiteral("/home/ubuntu");

    // `path` as this node's listings name it: HOME, or a path below it (once cleaned), is moved
    // into the node's folder (absolute and cleaned); any other path is returned as it is.
    QString local_path(const QString& path) const
    {
        const QString cleaned = QDir::cleanPath(path);
        if (cleaned != HOME && !cleaned.startsWith(HOME + '/'))
            return path;
        return QDir::cleanPath(QFileInfo(root_dir).absoluteFilePath() + cleaned.mid(HOME.size()));
    }

    const QString root_dir;
};

class CloudAuth {
public:
    virtual ~CloudAuth() = default;
};

class AWSCloudAuth : public CloudAuth {
public:
    AWSCloudAuth(QString aws_access_key_id, QString aws_secret_access_key)
        : aws_access_key_id(std::move(aws_access_key_id)),
          aws_secret_access_key(std::move(aws_secret_access_key)) {}

    QString aws_access_key_id;
    QString aws_secret_access_key;
};

}  // namespace korvanecore
