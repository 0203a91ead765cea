#pragma once
// An API manager that records every request and answers from prepared replies. A gate can hold
// replies back until the test opens it.

#include "host_interfaces/korvanecore/rpc_hub.h"

#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class ScriptedAPIManager : public korvanecore::APIManager {
public:
    using Response = std::shared_ptr<korvanecore::RpcResponse>;
    using Handler = std::function<Response(const korvanecore::RpcRequest&)>;

    struct Sent {
        korvanecore::RpcRequest request;
        std::shared_ptr<korvanecore::WebSocketClient> socket_link;
        Qt::HANDLE thread;
    };

    korvanecore::CreateWorkerResult create_worker(std::shared_ptr<korvanecore::CloudNode> node) override;
    Response get_response(const korvanecore::RpcRequest& request,
                          std::shared_ptr<korvanecore::WebSocketClient> socket_link) override;
    korvanecore::OPResult get_op_result(const korvanecore::RpcRequest& request,
                                        std::shared_ptr<korvanecore::WebSocketClient> socket_link) override;
    void kill_worker(std::shared_ptr<korvanecore::CloudNode> node, const QString& worker_id) override;
    // Recorded; the request it names is not touched.
    void cancel_request(const QString& request_id) override;

    // Replies by request name ("PreviewRequest", ...): queued replies are used first, then the handler.
    void queue_reply(const QString& request_name, Response reply);
    void set_handler(const QString& request_name, Handler handler);
    void queue_op_result(korvanecore::OPResult result);
    // Failures for the next create_worker calls.
    void fail_next_create_worker(korvanecore::OPResult result);
    // Throws from the next get_response or get_op_result.
    void throw_on_next_response(QString what);

    // While closed, get_response/get_op_result wait (after recording the request).
    void close_gate();
    void open_gate();
    // Waits until `count` requests are held at the gate (or timeout).
    bool wait_for_held(int count, int timeout_ms = 5000);

    std::vector<Sent> sent() const;
    template <typename T>
    std::vector<T> sent_of() const
    {
        std::vector<T> result;
        for (const auto& s : sent())
            if (auto* r = std::get_if<T>(&s.request))
                result.push_back(*r);
        return result;
    }
    int create_worker_calls() const;
    // The ids of cancel_request calls, in order.
    std::vector<QString> cancelled_requests() const;
    std::vector<QString> killed_workers() const;
    // The node named in each kill_worker call, in order.
    std::vector<std::shared_ptr<korvanecore::CloudNode>> killed_worker_nodes() const;

private:
    void _pass_gate(std::unique_lock<std::mutex>& lock);
    void _throw_if_scripted();  // called with the mutex held

    mutable std::mutex _mutex;
    std::condition_variable _cv;
    bool _gate_open = true;
    int _held = 0;
    std::vector<Sent> _sent;
    std::map<QString, std::deque<Response>> _replies;
    std::map<QString, Handler> _handlers;
    std::deque<korvanecore::OPResult> _op_results;
    std::deque<korvanecore::OPResult> _worker_failures;
    std::deque<QString> _throws;
    int _create_worker_calls = 0;
    int _next_worker = 1;
    std::vector<QString> _killed;
    std::vector<std::shared_ptr<korvanecore::CloudNode>> _killed_nodes;
    std::vector<QString> _cancelled;
};
