#pragma once
// A connection to one worker process on a cloud node.

#include "host_interfaces/korvanecore/sky_types.h"

#include <QString>

#include <memory>

namespace korvanecore {

class WebSocketClient {
public:
    WebSocketClient(QString worker_id, std::shared_ptr<CloudNode> node)
        : worker_id(std::move(worker_id)), node(std::move(node)) {}

    const QString worker_id;
    const std::shared_ptr<CloudNode> node;
};

}  // namespace korvanecore
