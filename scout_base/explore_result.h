/*
 * Carries the answer to an Explore task: shared ConnConf, CloudNode and EngConf pointers, an
 * optional filter text and whether the task was cancelled. Callers fill Args by name and the
 * explicit constructor moves the fields in. The default constructor leaves every pointer null and
 * cancelled false.
 */
#pragma once
// The Explore tab's answer to a task.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/sky_types.h"

#include <QString>

#include <memory>
#include <optional>

class ExploreResult {
public:
    struct Args {
        std::shared_ptr<korvanecore::ConnConf> conn_conf;
        std::shared_ptr<korvanecore::CloudNode> node;
        std::shared_ptr<korvanecore::EngConf> eng_conf;
        std::optional<QString> filter_str;
        bool cancelled = false;
    };

    ExploreResult() = default;
    explicit ExploreResult(Args args)
        : conn_conf(std::move(args.conn_conf)),
          node(std::move(args.node)),
          eng_conf(std::move(args.eng_conf)),
          filter_str(std::move(args.filter_str)),
          cancelled(args.cancelled)
    {
    }

    std::shared_ptr<korvanecore::ConnConf> conn_conf;
    std::shared_ptr<korvanecore::CloudNode> node;     // absent for local files
    std::shared_ptr<korvanecore::EngConf> eng_conf;  // absent on the save road
    std::optional<QString> filter_str;
    bool cancelled = false;
};
