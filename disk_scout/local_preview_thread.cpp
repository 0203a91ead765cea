/*
 * Runs one local preview read on a worker thread. The body stores either the read figures or the
 * exception the read threw, and a thread that never started records an out-of-memory failure.
 */
#include "disk_scout/local_preview_thread.h"

#include <new>

LocalPreviewThread::LocalPreviewThread(Args args)
    : KRVThread({.parent = args.parent, .runtime_hub = args.runtime_hub}),
      file_path(std::move(args.file_path)),
      selected_key(std::move(args.selected_key)),
      generation(args.generation),
      _stop(std::move(args.stop))
{
}

void LocalPreviewThread::_run()
{
    try {
        file_read_stats = _disk_access.get_file_read_stats(file_path, _stop.get());
    } catch (...) {
        failure = std::current_exception();
    }
}

void LocalPreviewThread::_not_started()
{
    failure = std::make_exception_ptr(std::bad_alloc());
}
