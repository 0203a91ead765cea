#pragma once
// A FIFO that no one writes to: opening it for reading waits for a writer for ever. For tests
// of reads that must refuse such a file at once. A read that waits anyway is let go (a writer
// opens and closes the FIFO until the read has ended), so that a failing test still ends.

#include <QString>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

class WaitingFifo
{
public:
    explicit WaitingFifo(const QString& path);  // makes the FIFO; made() says whether it could

    bool made() const { return _made; }
    const QString& path() const { return _path; }

    // The result of `read`, run on a thread of its own, if it ended within `bound`; otherwise
    // nothing, once the read was let go and has ended.
    template <class R>
    std::optional<R> answer_within(std::chrono::milliseconds bound, const std::function<R()>& read) const
    {
        std::future<R> answer = std::async(std::launch::async, read);
        if (answer.wait_for(bound) == std::future_status::ready)
            return answer.get();
        let_go([&] { return answer.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready; });
        return std::nullopt;
    }

    // Lets a read that waits in open() go (it then reads an end of file), again and again until
    // `ended`; for a read on a thread the test does not hold (answer_within holds its own).
    void let_go(const std::function<bool()>& ended) const;

private:
    QString _path;
    bool _made = false;
};
