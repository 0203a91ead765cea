#pragma once
// A bound on the temporary files of one SQLite connection: a VFS of its own over the default one
// that counts the space its temporary files take (sorts, ephemeral tables, statement journals)
// and refuses a write past the bound, so a preview cannot fill the disk within its time limit.

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <atomic>

namespace local_node {

// Each object registers a VFS under a name of its own (uri() opens a database through it) and
// unregisters it when destroyed, which must come after the connection opened through it has
// closed. Files that are not temporary (the database itself) are the default VFS's own. A
// temporary file counts the bytes up to the furthest one written (or reserved by a size hint)
// and gives them back when it is truncated or closed (SQLite deletes a temporary file as it
// closes it). A write that would make the temporary files together hold more than the bound
// is not made: it fails with SQLITE_FULL, SQLite ends the statement ("database or disk is
// full"), and take_refusal() tells that it was this bound.
//
// The bound is max_bytes() (1 GB unless set lower), or a tenth of the space free where SQLite
// puts its temporary files when that is less (measure_free_space()).
//
// Thread contract: made and destroyed on the connection's thread; the counting runs on whatever
// thread SQLite writes from and is atomic; take_refusal() on any thread.
class SqliteTempFiles {
public:
    static constexpr qint64 DEFAULT_MAX_BYTES = 1024LL * 1024 * 1024;

    // The bound of the objects made from now on, before the free space is measured; tests lower it.
    static qint64 max_bytes();
    static void set_max_bytes(qint64 bytes);

    // Throws SqlError when SQLite has no default VFS or refuses to register this one.
    SqliteTempFiles();
    ~SqliteTempFiles();

    SqliteTempFiles(const SqliteTempFiles&) = delete;
    SqliteTempFiles& operator=(const SqliteTempFiles&) = delete;

    // The file name, a "file:" URI (for a connection that allows URIs), that opens the database
    // file `path` through this VFS.
    QString uri(const QString& path) const;
    // Lowers the bound to a tenth of the space free in the folder where `db`, opened through
    // this VFS, puts its temporary files, when that is less; leaves it when that cannot be read.
    void measure_free_space(sqlite3* db);

    // Whether a write was refused since the last call.
    bool take_refusal() { return _refused.exchange(false); }
    // What a preview refused at the bound answers.
    QString refusal_text() const;

private:
    struct TempFile;
    friend struct TempFileMethods;

    static sqlite3_vfs* base(sqlite3_vfs* vfs);
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags);
    // Counts `bytes` more when they stay within the bound (true); otherwise counts nothing and,
    // for a write (`refusing`), notes the refusal.
    bool _charge(qint64 bytes, bool refusing);
    void _release(qint64 bytes);

    sqlite3_vfs* _base = nullptr;
    QByteArray _name;
    sqlite3_vfs _vfs{};
    qint64 _max = 0;    // max_bytes() when it was made
    qint64 _bound = 0;
    std::atomic<qint64> _held{0};
    std::atomic<bool> _refused{false};
};

}  // namespace local_node
