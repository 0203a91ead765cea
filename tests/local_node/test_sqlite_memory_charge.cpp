// SQLite's memory counted per charge: each block against the charge in force on the thread that
// made it, given back to that charge wherever and whenever it is freed; a block past the bound
// is refused, and SQLite's other users in the process allocate as before.

#include "host_interfaces/local_node/sqlite_memory_charge.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using local_node::SqliteMemoryCharge;

namespace {

constexpr qint64 KB = 1024;

// Runs `body` on a thread of its own, without a charge, and waits for it.
template <class F>
void on_another_thread(F body)
{
    std::thread(body).join();
}

TEST(SqliteMemoryCharge, SqliteCountsItsMemory)
{
    EXPECT_TRUE(SqliteMemoryCharge::counting());
}

// Where a block is freed or grown, and under which charge, never changes what another charge
// counts, and each charge comes back to nothing.
TEST(SqliteMemoryCharge, ABlockCountsAgainstTheChargeItWasMadeUnder)
{
    struct Case {
        const char* name;
        bool free_on_another_thread;
        bool free_under_a_second_charge;
    };
    const Case cases[] = {
        {"freed where it was made", false, false},
        {"freed on a thread without a charge", true, false},
        {"freed under another charge", false, true},
        {"freed on another thread under another charge", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_unique<SqliteMemoryCharge>(64 * KB);
        void* block = sqlite3_malloc(8 * KB);
        ASSERT_TRUE(block);
        EXPECT_EQ(first->bytes(), 8 * KB);
        const auto free_it = [&] {
            std::unique_ptr<SqliteMemoryCharge> there;
            if (c.free_under_a_second_charge)
                there = std::make_unique<SqliteMemoryCharge>(64 * KB);
            sqlite3_free(block);
            if (there) {
                EXPECT_EQ(there->bytes(), 0);
            }
        };
        if (c.free_on_another_thread)
            on_another_thread(free_it);
        else
            free_it();
        EXPECT_EQ(first->bytes(), 0);
    }
}

TEST(SqliteMemoryCharge, ABlockMadeBeforeTheChargeIsNotGivenBackToIt)
{
    void* block = sqlite3_malloc(8 * KB);
    ASSERT_TRUE(block);
    SqliteMemoryCharge charge(64 * KB);
    void* counted = sqlite3_malloc(4 * KB);
    sqlite3_free(block);
    EXPECT_EQ(charge.bytes(), 4 * KB);
    sqlite3_free(counted);
    EXPECT_EQ(charge.bytes(), 0);
}

// A reallocation moves the block to the charge in force; on a thread without one it stays with
// its own.
TEST(SqliteMemoryCharge, AReallocatedBlockCountsAgainstTheChargeInForce)
{
    SqliteMemoryCharge first(64 * KB);
    void* block = sqlite3_malloc(8 * KB);
    on_another_thread([&] {
        block = sqlite3_realloc(block, 16 * KB);  // no charge there: it stays with the first
    });
    ASSERT_TRUE(block);
    EXPECT_EQ(first.bytes(), 16 * KB);
    {
        SqliteMemoryCharge second(64 * KB);
        block = sqlite3_realloc(block, 24 * KB);
        ASSERT_TRUE(block);
        EXPECT_EQ(first.bytes(), 0);
        EXPECT_EQ(second.bytes(), 24 * KB);
        sqlite3_free(block);
        EXPECT_EQ(second.bytes(), 0);
    }
}

TEST(SqliteMemoryCharge, PastTheBoundNothingIsAllocatedAndTheBoundSaysSo)
{
    SqliteMemoryCharge charge(64 * KB);
    void* held = sqlite3_malloc(48 * KB);
    ASSERT_TRUE(held);
    EXPECT_FALSE(charge.take_exceeded());
    EXPECT_EQ(sqlite3_malloc(32 * KB), nullptr);
    EXPECT_TRUE(charge.take_exceeded());
    EXPECT_FALSE(charge.take_exceeded());  // told once
    // A growth past the bound leaves the block as it was.
    static_cast<char*>(held)[0] = 'k';
    EXPECT_EQ(sqlite3_realloc(held, 80 * KB), nullptr);
    EXPECT_TRUE(charge.take_exceeded());
    EXPECT_EQ(static_cast<char*>(held)[0], 'k');
    EXPECT_EQ(charge.bytes(), 48 * KB);
    // A raised bound lets it grow.
    charge.set_bound(128 * KB);
    held = sqlite3_realloc(held, 80 * KB);
    ASSERT_TRUE(held);
    EXPECT_EQ(charge.bytes(), 80 * KB);
    // A thread without the charge allocates as before.
    on_another_thread([] {
        void* free_block = sqlite3_malloc(256 * KB);
        EXPECT_TRUE(free_block);
        sqlite3_free(free_block);
    });
    sqlite3_free(held);
    EXPECT_EQ(charge.bytes(), 0);
}

// Charges on one thread nest: the latest alive is in force, whichever order they end in.
TEST(SqliteMemoryCharge, TheLatestChargeAliveIsInForce)
{
    auto outer = std::make_unique<SqliteMemoryCharge>(64 * KB);
    auto middle = std::make_unique<SqliteMemoryCharge>(64 * KB);
    auto inner = std::make_unique<SqliteMemoryCharge>(64 * KB);
    void* a = sqlite3_malloc(8 * KB);
    EXPECT_EQ(inner->bytes(), 8 * KB);
    middle.reset();  // not the latest: the inner one stays in force
    void* b = sqlite3_malloc(8 * KB);
    EXPECT_EQ(inner->bytes(), 16 * KB);
    inner.reset();  // its blocks outlive it
    void* c = sqlite3_malloc(8 * KB);
    EXPECT_EQ(outer->bytes(), 8 * KB);
    for (void* block : {a, b, c})
        sqlite3_free(block);
    EXPECT_EQ(outer->bytes(), 0);
}

// What SQLite itself allocates for a connection and its statements counts, and the connection
// works on a thread of its own while this one's charge is tiny.
TEST(SqliteMemoryCharge, SqlitesOwnWorkCountsAndOtherThreadsWorkAsBefore)
{
    SqliteMemoryCharge tiny(4 * KB);
    on_another_thread([] {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t(v); INSERT INTO t VALUES (randomblob(1000000))", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    });
    EXPECT_FALSE(tiny.take_exceeded());

    SqliteMemoryCharge charge(64 * 1024 * KB);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const qint64 open = charge.bytes();
    EXPECT_GT(open, 0);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT randomblob(4000000)", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_GE(charge.bytes(), open + 4000000);
    sqlite3_finalize(statement);
    EXPECT_LT(charge.bytes(), open + 4000000);
    // Past the bound the statement fails as SQLite fails without memory.
    charge.set_bound(charge.bytes() + 1024 * KB);
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT randomblob(4000000)", -1, &statement, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_NOMEM);
    EXPECT_TRUE(charge.take_exceeded());
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

}  // namespace
