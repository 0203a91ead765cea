#pragma once
// Cloud nodes and cloud credentials.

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
