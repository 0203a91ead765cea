#pragma once
// The authorizer on a read-only session's SQLite connection: SQLite itself refuses, while it
// compiles a statement, what a preview must never do.

#include <QString>

#include <mutex>
#include <optional>

struct sqlite3;

namespace local_node {

// Installed on the connection (sqlite3_set_authorizer) before any text of the user is prepared,
// and removed when destroyed. While it is installed SQLite refuses to compile:
// - a PRAGMA with an argument ("= value" or "(value)"), since some act on the whole process as
//   they are prepared (hard_heap_limit, soft_heap_limit, temp_store_directory), except the ones
//   that only read a table's or index's description or check the database (table_info,
//   index_list, foreign_key_check, integrity_check and the like);
// - ATTACH and DETACH, and the functions load_extension and fts3_tokenizer (in either form);
// - every write: INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, REINDEX, ANALYZE, and the
//   transaction statements (BEGIN, COMMIT, SAVEPOINT...), which only the session itself runs.
// Reading tables, views and functions stays allowed, and so does the update of SQLite's schema
// table that it asks about while a pragma's table-valued function is set up (SQLite itself never
// lets a statement modify that table). A refused statement takes no effect.
//
// Thread contract: SQLite calls the authorizer on the thread that prepares a statement on the
// connection, which is the session's thread; the record of the last refusal is guarded all the
// same, since a pragma's table-valued function prepares while its statement runs.
class SqliteGuard {
public:
    explicit SqliteGuard(sqlite3* db);
    ~SqliteGuard();

    SqliteGuard(const SqliteGuard&) = delete;
    SqliteGuard& operator=(const SqliteGuard&) = delete;

    // Throws for a statement SQLite failed to prepare with `code` and `text`: SqlRefused naming
    // what the guard refused, when it refused something other than a write since the last call;
    // otherwise SqlError with the database's text and code (a refused write is SQLITE_AUTH, 23).
    [[noreturn]] void fail(const QString& text, int code) const;

private:
    static int authorize(void* guard, int action, const char* first, const char* second, const char* database,
                         const char* trigger);
    int _authorize(int action, const char* first, const char* second);

    sqlite3* _db;
    mutable std::mutex _mutex;
    // What was refused last other than a write, until fail() tells it; absent after a write.
    mutable std::optional<QString> _refused;
};

}  // namespace local_node
