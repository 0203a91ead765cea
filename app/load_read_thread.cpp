/*
 * Runs LoadReader::read on the worker thread with the thread's own configuration, node and stop
 * flag, storing the outcome in result.
 */
#include "app/load_read_thread.h"

#include "frame/out_of_memory.h"

LoadReadThread::LoadReadThread(Args args)
    : KRVThread({.parent = args.parent, .runtime_hub = args.runtime_hub}),
      conn_conf(std::move(args.conn_conf)),
      node(std::move(args.node)),
      _reader(std::move(args.rpc_hub)),
      _stop(std::move(args.stop))
{
}

void LoadReadThread::_run()
{
    result = _reader.read(conn_conf, node, _stop.get());
}

void LoadReadThread::_not_started()
{
    // Replaces the default "not read" error with an out-of-memory message that names the source.
    result = {.df = nullptr, .error = out_of_memory::text(LoadReader::source_text(*conn_conf))};
}
