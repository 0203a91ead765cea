#pragma once
// Starts the program's threads, std::thread and QThread alike. The system may refuse a start
// (pthread_create fails under an address-space or process limit, or memory pressure): every
// place that starts a thread goes through here, so that a test can refuse chosen starts as the
// system would, and each place must survive the refusal.
//
// Thread contract: the static functions may be called from any thread, concurrently; a Refusal
// is made and ended by a test, and counts the starts of every thread while it lives.

#include <QThread>

#include <concepts>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

class ThreadStart
{
public:
    // A thread running `f`, started as std::thread(f) starts it: throws std::system_error (or
    // std::bad_alloc) when the system refuses it, and when a Refusal refuses it.
    template <class F>
        requires std::invocable<F>
    static std::thread start(F&& f)
    {
        if (!admitted())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread start refused");
        return std::thread(std::forward<F>(f));
    }

    // Starts `thread` (QThread::start); false when it could not start: its body never runs and
    // it never emits finished.
    static bool start(QThread* thread);

    // While it lives, the starts numbered `first` to `last` are refused, counted from 1 since it
    // was made (a test seam).
    class Refusal
    {
    public:
        explicit Refusal(int first, int last = std::numeric_limits<int>::max());
        ~Refusal();
        Refusal(const Refusal&) = delete;
        Refusal& operator=(const Refusal&) = delete;

        int starts() const;  // the starts asked for since it was made, refused ones too
    };

private:
    static bool admitted();  // counts the start; false when a Refusal refuses it
};
