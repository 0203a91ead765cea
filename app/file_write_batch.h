#pragma once
// Files that a transfer has written under temporary names, moved into place together: the data
// of all of them is flushed to disk first (one flush of each file system they are on), then
// each is renamed to its name in its folder's descriptor. No file is visible under its name
// before its data is on disk, and the disk is waited for once per batch rather than once per
// file. Each temporary file is held (an exclusive flock on its own descriptor) from its making
// until it is renamed or removed, so that PartFileSweep, in this or any other process, never
// takes a file that waits here, however long the batch waits.

#include "app/folder_chain.h"
#include "app/transfer_failure.h"
#include "app/unique_fd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

// Thread contract: one thread at a time.
class FileWriteBatch {
public:
    struct File {
        FolderChain::Folder folder;  // where it is written
        UniqueFd fd;                 // open and held, its data written; add() takes it
        QByteArray temporary;        // its temporary name in the folder
        QByteArray name;             // its name in the folder
        QString path;                // its path, for messages
        qint64 size = 0;
        // The file of its name that may be replaced, as it was when the user said so; absent: a
        // name taken since the transfer was planned is left to the file that took it.
        std::optional<FileVersion> replaces;
    };

    // What place() did.
    struct Placed {
        int files = 0;   // files moved into place
        qint64 bytes = 0;
        QStringList taken;    // paths whose name another file took meanwhile: left as they are
        QStringList changed;  // paths whose file changed since the user agreed to replace it: left as it is
        // The first file that could not be placed; those after it were discarded.
        std::optional<TransferFailure> failure;
    };

    // Flushes the file system of an open file; 0, or -1 with errno set.
    using Flush = int (*)(int fd);

    // `max_descriptors`: how many descriptors the files waiting may keep open (their own and
    // their folders'); by default half of what the process may open.
    explicit FileWriteBatch(Flush flush = ::syncfs, size_t max_descriptors = default_max_descriptors());
    FileWriteBatch(const FileWriteBatch&) = delete;
    FileWriteBatch& operator=(const FileWriteBatch&) = delete;
    // Discards what was not placed.
    ~FileWriteBatch();

    // A temporary name is TEMPORARY_PREFIX, a random part and TEMPORARY_SUFFIX.
    static constexpr char TEMPORARY_PREFIX[] = ".scout-transfer-";
    static constexpr char TEMPORARY_SUFFIX[] = ".part";

    // A new file of a name of its own in `folder`, open for writing (mode 0600 until its data is
    // complete) and held; absent with errno set when none could be made.
    static std::optional<std::pair<UniqueFd, QByteArray>> create_temporary(int folder);

    void add(File file);
    bool empty() const { return _files.empty(); }
    // Enough is waiting that it should be placed now: files, bytes, folders, or descriptors (each
    // file keeps its own and its folder's descriptor open until it is placed).
    bool full() const;
    // Flushes every file's data to disk, then moves each into place, in the order added.
    Placed place();
    // Removes the temporary files of everything not placed.
    void discard();

    static constexpr size_t MAX_FILES = 1000;
    static constexpr qint64 MAX_BYTES = 64 << 20;
    static constexpr size_t MAX_FOLDERS = 256;
    // Half of the process's limit of open files, within [MIN_DESCRIPTORS, MAX_FILES + MAX_FOLDERS].
    static size_t default_max_descriptors();
    static constexpr size_t MIN_DESCRIPTORS = 16;

private:
    // Renames one flushed file to its name; false when the batch cannot go on.
    bool _place(const File& file, Placed& placed);
    // Puts a flushed file in the place of the version it may replace, in one step, and checks
    // what it displaced: anything else is put back. False when the batch cannot go on.
    bool _replace(const File& file, Placed& placed);
    // Removes the temporary file of a file not placed and says why (`code`, an errno value).
    static bool _not_placed(const File& file, int code, Placed& placed);

    Flush _flush;
    size_t _max_descriptors;
    std::vector<File> _files;
    std::map<dev_t, size_t> _flushers;  // per file system, the first file waiting on it (in _files)
    std::set<const UniqueFd*> _folders;  // of the files waiting
    qint64 _bytes = 0;
};
