/*
 * Puts a counting VFS between one SQLite connection and the default VFS: open() wraps each
 * temporary file in a TempFile header whose methods forward to the default VFS's file, while named
 * files without a temporary flag go to the default VFS directly. Writes and size hints that extend
 * a file past its counted extent charge the growth to the atomic _held through _charge();
 * truncation and close give it back through _release(). A write whose charge would pass _bound
 * fails with SQLITE_FULL and sets _refused. The bound starts at the process-wide setting and
 * measure_free_space() may lower it; uri() builds the file name that selects this VFS.
 */
#include "host_interfaces/local_node/sqlite_temp_files.h"

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_refusal_texts.h"

#include <QFileInfo>

#include <sys/statvfs.h>

#include <algorithm>

namespace local_node {

namespace {

// Read by each constructor, so a change applies only to objects made afterwards.
std::atomic<qint64> max_bytes_setting{SqliteTempFiles::DEFAULT_MAX_BYTES};
// Numbers the VFS names so objects that exist together register distinct names.
std::atomic<int> vfs_count{0};

}  // namespace

// A temporary file: this header, then the default VFS's own file.
struct SqliteTempFiles::TempFile {
    // Must stay first: SQLite hands the methods this sqlite3_file pointer, and of() casts it back
    // to the whole header.
    sqlite3_file file;
    SqliteTempFiles* owner;
    qint64 extent;  // the bytes counted for it

    // The default VFS's file sits right after the header, in the space szOsFile reserves.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    static TempFile* of(sqlite3_file* file) { return reinterpret_cast<TempFile*>(file); }
};

// The I/O methods of a temporary file: the default VFS's, counted. Version 1: no shared memory
// and no memory mapping, so every byte goes through xWrite.
struct TempFileMethods {
    using TempFile = SqliteTempFiles::TempFile;

    static sqlite3_file* real(sqlite3_file* f) { return TempFile::of(f)->real(); }

    static int close(sqlite3_file* f)
    {
        TempFile* t = TempFile::of(f);
        // Gives back the file's whole extent before the default VFS closes it.
        t->owner->_release(t->extent);
        t->extent = 0;
        return t->real()->pMethods->xClose(t->real());
    }
    static int read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset)
    {
        return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
    }
    static int write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset)
    {
        TempFile* t = TempFile::of(f);
        // Only growth past the extent is charged, so rewriting earlier bytes costs nothing; e.g.
        // extent 4096, a 1024-byte write at offset 3584 ends at 4608 and charges 512.
        const qint64 end = offset + amount;
        if (end > t->extent) {
            if (!t->owner->_charge(end - t->extent, true))
                return SQLITE_FULL;
            t->extent = end;
        }
        return t->real()->pMethods->xWrite(t->real(), buffer, amount, offset);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 size)
    {
        TempFile* t = TempFile::of(f);
        const int rc = t->real()->pMethods->xTruncate(t->real(), size);
        // Bytes are given back only when the default VFS truncated and the new size is below the
        // extent.
        if (rc == SQLITE_OK && size < t->extent) {
            t->owner->_release(t->extent - size);
            t->extent = size;
        }
        return rc;
    }
    static int sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
    static int file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
    static int lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
    static int unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
    static int check_reserved_lock(sqlite3_file* f, int* out)
    {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
    }
    static int file_control(sqlite3_file* f, int op, void* arg)
    {
        if (op == SQLITE_FCNTL_SIZE_HINT) {
            // The default VFS reserves the space on disk: counted like a write, and skipped (a
            // hint may be) past the bound, where the write itself is then refused.
            TempFile* t = TempFile::of(f);
            const qint64 size = *static_cast<sqlite3_int64*>(arg);
            if (size > t->extent) {
                // Passing false keeps a skipped hint from setting _refused; returning OK without
                // forwarding skips the reservation.
                if (!t->owner->_charge(size - t->extent, false))
                    return SQLITE_OK;
                t->extent = size;
            }
        }
        return real(f)->pMethods->xFileControl(real(f), op, arg);
    }
    static int sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
    static int device_characteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

    // The six trailing nulls fill the shared-memory and fetch slots, unused at version 1.
    static constexpr sqlite3_io_methods METHODS = {
        1, &close, &read, &write, &truncate, &sync, &file_size, &lock, &unlock, &check_reserved_lock, &file_control,
        &sector_size, &device_characteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
};

qint64 SqliteTempFiles::max_bytes()
{
    return max_bytes_setting.load();
}

void SqliteTempFiles::set_max_bytes(qint64 bytes)
{
    // Negative values become 0, a bound that refuses every temporary-file write.
    max_bytes_setting.store(std::max<qint64>(0, bytes));
}

sqlite3_vfs* SqliteTempFiles::base(sqlite3_vfs* vfs)
{
    // The forwarding lambdas below capture nothing, so they reach the default VFS through
    // pAppData.
    return static_cast<SqliteTempFiles*>(vfs->pAppData)->_base;
}

// _bound starts equal to _max; only measure_free_space() lowers it.
SqliteTempFiles::SqliteTempFiles() : _base(sqlite3_vfs_find(nullptr)), _max(max_bytes()), _bound(_max)
{
    if (!_base)
        throw SqlError("SQLite has no default VFS");
    // E.g. the first object registers "scout-temp-bound-1".
    _name = "scout-temp-bound-" + QByteArray::number(++vfs_count);
    // Capped at version 3, the highest whose fields are filled below; a lower base version keeps
    // the later slots unset.
    _vfs.iVersion = std::min(_base->iVersion, 3);
    // Each file SQLite allocates holds the TempFile header followed by the default VFS's file.
    _vfs.szOsFile = static_cast<int>(sizeof(TempFile)) + _base->szOsFile;
    _vfs.mxPathname = _base->mxPathname;
    _vfs.zName = _name.constData();
    _vfs.pAppData = this;
    _vfs.xOpen = &SqliteTempFiles::open;
    // The rest is the default VFS's.
    _vfs.xDelete = [](sqlite3_vfs* v, const char* name, int sync) {
        sqlite3_vfs* b = base(v);
        return b->xDelete(b, name, sync);
    };
    _vfs.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
        sqlite3_vfs* b = base(v);
        return b->xAccess(b, name, flags, out);
    };
    _vfs.xFullPathname = [](sqlite3_vfs* v, const char* name, int size, char* out) {
        sqlite3_vfs* b = base(v);
        return b->xFullPathname(b, name, size, out);
    };
    _vfs.xDlOpen = [](sqlite3_vfs* v, const char* name) {
        sqlite3_vfs* b = base(v);
        return b->xDlOpen(b, name);
    };
    _vfs.xDlError = [](sqlite3_vfs* v, int size, char* out) {
        sqlite3_vfs* b = base(v);
        b->xDlError(b, size, out);
    };
    _vfs.xDlSym = [](sqlite3_vfs* v, void* handle, const char* symbol) {
        sqlite3_vfs* b = base(v);
        return b->xDlSym(b, handle, symbol);
    };
    _vfs.xDlClose = [](sqlite3_vfs* v, void* handle) {
        sqlite3_vfs* b = base(v);
        b->xDlClose(b, handle);
    };
    _vfs.xRandomness = [](sqlite3_vfs* v, int size, char* out) {
        sqlite3_vfs* b = base(v);
        return b->xRandomness(b, size, out);
    };
    _vfs.xSleep = [](sqlite3_vfs* v, int microseconds) {
        sqlite3_vfs* b = base(v);
        return b->xSleep(b, microseconds);
    };
    _vfs.xCurrentTime = [](sqlite3_vfs* v, double* out) {
        sqlite3_vfs* b = base(v);
        return b->xCurrentTime(b, out);
    };
    _vfs.xGetLastError = [](sqlite3_vfs* v, int size, char* out) {
        sqlite3_vfs* b = base(v);
        // The base may leave xGetLastError null; 0 is returned then.
        return b->xGetLastError ? b->xGetLastError(b, size, out) : 0;
    };
    if (_vfs.iVersion >= 2)
        _vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
            sqlite3_vfs* b = base(v);
            return b->xCurrentTimeInt64(b, out);
        };
    if (_vfs.iVersion >= 3) {
        _vfs.xSetSystemCall = [](sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr call) {
            sqlite3_vfs* b = base(v);
            return b->xSetSystemCall(b, name, call);
        };
        _vfs.xGetSystemCall = [](sqlite3_vfs* v, const char* name) {
            sqlite3_vfs* b = base(v);
            return b->xGetSystemCall(b, name);
        };
        _vfs.xNextSystemCall = [](sqlite3_vfs* v, const char* name) {
            sqlite3_vfs* b = base(v);
            return b->xNextSystemCall(b, name);
        };
    }
    // Registered with 0, so it does not become the default; only connections that name it, as
    // uri() does, use it.
    if (sqlite3_vfs_register(&_vfs, 0) != SQLITE_OK)
        throw SqlError("SQLite refused the local test node's VFS for temporary files");
}

SqliteTempFiles::~SqliteTempFiles()
{
    sqlite3_vfs_unregister(&_vfs);
}

int SqliteTempFiles::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    auto* self = static_cast<SqliteTempFiles*>(vfs->pAppData);
    constexpr int TEMPORARY =
        SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;
    // A null name is always counted, since SQLite opens anonymous temporary files with one; the
    // caller's buffer goes to the default VFS unwrapped otherwise.
    if (name && !(flags & TEMPORARY))
        return self->_base->xOpen(self->_base, name, file, flags, out_flags);
    TempFile* t = TempFile::of(file);
    // pMethods stays null unless the open succeeds, so SQLite does not call these methods on a
    // file that failed to open.
    t->file.pMethods = nullptr;
    t->owner = self;
    t->extent = 0;
    const int rc = self->_base->xOpen(self->_base, name, t->real(), flags, out_flags);
    if (rc == SQLITE_OK)
        t->file.pMethods = &TempFileMethods::METHODS;
    return rc;
}

bool SqliteTempFiles::_charge(qint64 bytes, bool refusing)
{
    qint64 held = _held.load();
    // compare_exchange_weak reloads `held` on failure, so the bound is checked again against the
    // latest total; e.g. bound 100, held 90: a charge of 10 reaches 100 and passes, one of 11 is
    // refused.
    do {
        if (held + bytes > _bound) {
            if (refusing)
                _refused.store(true);
            return false;
        }
    } while (!_held.compare_exchange_weak(held, held + bytes));
    return true;
}

void SqliteTempFiles::_release(qint64 bytes)
{
    _held.fetch_sub(bytes);
}

QString SqliteTempFiles::uri(const QString& path) const
{
    // Percent-encoded, so that '?', '#' and '%' in the path stay in it; an absolute path gets an
    // empty authority ("file:///..."), so one that starts with "//" names no host.
    const QByteArray encoded = path.toUtf8().toPercentEncoding("/");
    return (path.startsWith('/') ? QStringLiteral("file://") : QStringLiteral("file:")) + QString::fromLatin1(encoded) +
           "?vfs=" + QString::fromLatin1(_name);
}

void SqliteTempFiles::measure_free_space(sqlite3* db)
{
    char* name = nullptr;
    // The temp file name is asked for only to learn its folder, then freed; any failure leaves
    // _bound as it was.
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_TEMPFILENAME, &name) != SQLITE_OK || !name)
        return;
    const QByteArray folder = QFileInfo(QString::fromUtf8(name)).absolutePath().toUtf8();
    sqlite3_free(name);
    struct statvfs space {};
    if (statvfs(folder.constData(), &space) != 0)
        return;
    // f_bavail blocks of f_frsize bytes; e.g. 2,000,000 blocks of 4096 bytes are 8,192,000,000
    // free, lowering the bound to at most 819,200,000.
    const qint64 free = static_cast<qint64>(space.f_bavail) * static_cast<qint64>(space.f_frsize);
    _bound = std::min(_bound, free / 10);
}

QString SqliteTempFiles::refusal_text() const
{
    // %1 is the bound in force, %2 the maximum the object was made with.
    return QStringLiteral("The query needs more than %1 of temporary files on the local test node (its bound for one "
                          "preview: %2, or a tenth of the free space when that is less); preview a query that sorts or "
                          "groups fewer rows")
        .arg(bound_size_text(_bound), bound_size_text(_max));
}

}  // namespace local_node
