/*
 * In IMMEDIATE mode, _start runs the body and the completion at once, then deletes the thread. In
 * DEFERRED mode, the thread and its callback queue by index until run, run_body_only followed by
 * complete, or run_all drives them. The manager deletes queued threads that never completed.
 */
#include "tests/support/inline_thread_manager.h"

InlineThreadManager::~InlineThreadManager()
{
    for (auto& [thread, callback] : _pending)
        delete thread;
}

void InlineThreadManager::_start(KRVThread* thread, Callback callback)
{
    if (mode == Mode::IMMEDIATE) {
        thread->run_body();
        _complete(thread, callback);
        delete thread;
        return;
    }
    _pending.emplace_back(thread, std::move(callback));
}

void InlineThreadManager::run(int index)
{
    run_body_only(index);
    complete(index);
}

void InlineThreadManager::run_body_only(int index)
{
    _pending.at(index).first->run_body();
}

void InlineThreadManager::complete(int index)
{
    // The pair is copied out before the erase, because _pending no longer holds it afterwards.
    auto [thread, callback] = _pending.at(index);
    _pending.erase(_pending.begin() + index);
    _complete(thread, callback);
    delete thread;
}

void InlineThreadManager::run_all()
{
    // It loops until the queue is empty, so threads that completions start are run as well.
    while (!_pending.empty())
        run(0);
}
