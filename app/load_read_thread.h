#pragma once
// Worker thread that reads a load answer's source into a table (see LoadReader).

#include "app/load_reader.h"
#include "host_interfaces/common_widgets.h"

#include <memory>

class LoadReadThread : public KRVThread {
public:
    struct Args {
        QObject* parent = nullptr;
        AppState* runtime_hub = nullptr;
        std::shared_ptr<korvanecore::APIManager> rpc_hub;
        std::shared_ptr<korvanecore::ConnConf> conn_conf;  // the thread's own copy
        std::shared_ptr<korvanecore::CloudNode> node;
        // Set from any thread to stop the read (see LoadReader::read); may be null.
        std::shared_ptr<const ReadStopFlag> stop;
    };
    explicit LoadReadThread(Args args);

    const std::shared_ptr<korvanecore::ConnConf> conn_conf;
    const std::shared_ptr<korvanecore::CloudNode> node;
    // Set by the body; a body that did not finish leaves the "not read" error.
    LoadReadResult result{.df = nullptr, .error = QStringLiteral("the source was not read")};

    // Whether the read was asked to stop (it may have ended otherwise before it looked).
    bool stop_requested() const { return ::stop_requested(_stop.get()); }

protected:
    void _run() override;
    void _not_started() override;  // result: "There is not enough memory to read <source>..."

private:
    LoadReader _reader;
    const std::shared_ptr<const ReadStopFlag> _stop;
};
