#include "host_interfaces/local_node/sqlite_memory_charge.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace local_node {

struct SqliteMemoryCharge::Account {
    explicit Account(qint64 bytes) : bound(bytes) {}

    // Counts `n` bytes more when that stays within the bound (true); otherwise counts nothing
    // and notes that the bound refused them.
    bool take(qint64 n)
    {
        if (bytes.fetch_add(n, std::memory_order_relaxed) + n > bound.load(std::memory_order_relaxed)) {
            bytes.fetch_sub(n, std::memory_order_relaxed);
            exceeded.store(true, std::memory_order_relaxed);
            return false;
        }
        return true;
    }
    void give(qint64 n) { bytes.fetch_sub(n, std::memory_order_relaxed); }
    void ref() { refs.fetch_add(1, std::memory_order_relaxed); }
    void unref()
    {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    std::atomic<qint64> bytes{0};
    std::atomic<qint64> bound;
    std::atomic<qint64> refs{1};  // the charge itself, and each block counted against it
    std::atomic<bool> exceeded{false};
};

namespace {

using Account = SqliteMemoryCharge::Account;

// In front of each block SQLite allocates; 16 bytes keep the block as aligned as malloc's.
struct alignas(16) Block {
    Account* account;  // null: counted against none
    qint64 size;       // the bytes SQLite asked for
};
static_assert(sizeof(Block) == 16);

thread_local SqliteMemoryCharge* t_top = nullptr;  // the charge in force on this thread
thread_local Account* t_account = nullptr;         // its account

Block* block_of(void* p)
{
    return static_cast<Block*>(p) - 1;
}

void* allocate(int n)
{
    Account* account = t_account;
    if (account && !account->take(n))
        return nullptr;
    void* raw = std::malloc(sizeof(Block) + static_cast<size_t>(n));
    if (!raw) {
        if (account)
            account->give(n);
        return nullptr;
    }
    if (account)
        account->ref();
    return new (raw) Block{account, n} + 1;
}

void release(void* p)
{
    if (!p)
        return;
    Block* block = block_of(p);
    if (Account* account = block->account) {
        account->give(block->size);
        account->unref();
    }
    std::free(block);
}

// The block moves to the charge in force, if any; else it stays with its own.
void* reallocate(void* p, int n)
{
    Block* block = block_of(p);
    Account* const old = block->account;
    const qint64 old_size = block->size;
    Account* const account = t_account ? t_account : old;
    const qint64 more = account == old ? n - old_size : n;
    if (account && more > 0 && !account->take(more))
        return nullptr;
    void* raw = std::realloc(block, sizeof(Block) + static_cast<size_t>(n));
    if (!raw) {
        if (account && more > 0)
            account->give(more);
        return nullptr;
    }
    block = static_cast<Block*>(raw);
    if (account == old) {
        if (account && more < 0)
            account->give(-more);
    } else {
        if (account)
            account->ref();
        if (old) {
            old->give(old_size);
            old->unref();
        }
    }
    block->account = account;
    block->size = n;
    return block + 1;
}

int size_of(void* p)
{
    return p ? static_cast<int>(block_of(p)->size) : 0;
}

int round_up(int n)
{
    return (n + 7) & ~7;
}

int init(void*)
{
    return SQLITE_OK;
}

void shut_down(void*) {}

bool install()
{
    static const bool installed = [] {
        const sqlite3_mem_methods methods{&allocate, &release, &reallocate, &size_of, &round_up, &init, &shut_down, nullptr};
        return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
    }();
    return installed;
}

// As the program starts, before anything in it can initialise SQLite.
[[maybe_unused]] const bool installed_at_start = install();

}  // namespace

bool SqliteMemoryCharge::counting()
{
    return install();
}

SqliteMemoryCharge::SqliteMemoryCharge(qint64 bound) : _account(new Account(bound)), _outer(t_top)
{
    t_top = this;
    t_account = _account;
}

SqliteMemoryCharge::~SqliteMemoryCharge()
{
    if (t_top == this) {
        t_top = _outer;
        t_account = _outer ? _outer->_account : nullptr;
    } else {
        for (SqliteMemoryCharge* inner = t_top; inner; inner = inner->_outer) {
            if (inner->_outer == this) {
                inner->_outer = _outer;
                break;
            }
        }
    }
    _account->unref();
}

qint64 SqliteMemoryCharge::bound() const
{
    return _account->bound.load(std::memory_order_relaxed);
}

void SqliteMemoryCharge::set_bound(qint64 bytes)
{
    _account->bound.store(bytes, std::memory_order_relaxed);
}

qint64 SqliteMemoryCharge::bytes() const
{
    return _account->bytes.load(std::memory_order_relaxed);
}

bool SqliteMemoryCharge::take_exceeded()
{
    return _account->exceeded.exchange(false, std::memory_order_relaxed);
}

}  // namespace local_node
