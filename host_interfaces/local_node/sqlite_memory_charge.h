#pragma once
// A bound on the memory SQLite allocates for one piece of work (a preview's session), counted as
// a whole: every block SQLite allocates on the work's thread while the charge is in force.

#include <QtGlobal>

namespace local_node {

// SQLite's allocator for the whole process (SQLITE_CONFIG_MALLOC) is the node's own, set before
// SQLite initialises (as the program starts, before main): malloc with a header in front of each
// block naming the charge it counts against. A block made on a thread without a charge counts
// against none, so the process's other SQLite users (Qt's SQL driver elsewhere, other threads)
// allocate as before. A block freed on another thread, or after its charge ended, is given back
// to the charge it was counted against; a charge's count lives until its last block is freed.
//
// A charge is in force on the thread that made it from its construction to its destruction;
// charges made on one thread nest (the latest one alive is in force). An allocation, or the
// growth of a reallocation, that would take the blocks counted against the charge past its
// bound is refused (without allocating): SQLite then ends the statement with SQLITE_NOMEM
// ("out of memory"), and take_exceeded() tells that it was this bound.
//
// Thread contract: made and destroyed on one thread; bound(), set_bound(), bytes() and
// take_exceeded() on any thread.
class SqliteMemoryCharge {
public:
    // Whether SQLite's allocations are counted: false only when SQLite initialised before the
    // node's allocator could be set.
    static bool counting();

    explicit SqliteMemoryCharge(qint64 bound);
    ~SqliteMemoryCharge();

    SqliteMemoryCharge(const SqliteMemoryCharge&) = delete;
    SqliteMemoryCharge& operator=(const SqliteMemoryCharge&) = delete;

    qint64 bound() const;
    void set_bound(qint64 bytes);
    // The bytes of the blocks counted against it now.
    qint64 bytes() const;
    // Whether an allocation was refused at the bound since the last call.
    bool take_exceeded();

    struct Account;

private:
    Account* _account;
    SqliteMemoryCharge* _outer;  // the charge in force on the thread before this one
};

}  // namespace local_node
