#pragma once
// Direct access to files on this machine: preview figures of a data file, folder creation.

#include "frame/read_stop.h"

#include <QString>

#include <memory>
#include <stdexcept>

class DataFrame;

namespace korvanecore {

// Thrown by LocalFile; what() is a sentence for a person and names the path.
class DiskAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileReadStats {
    std::shared_ptr<DataFrame> preview_df;  // the first rows of the file
    qint64 file_size = 0;                   // bytes
    qint64 estimated_rows = 0;              // data rows; exact when the whole file was read
    bool rows_exact = false;                // true when estimated_rows is a count, not an estimate
};

class LocalFile {
public:
    static constexpr qint64 PREVIEW_ROWS = 1000;

    // Reads the header and at most PREVIEW_ROWS data rows of a ".csv" or ".krv" file (any
    // case), never more of the file than those rows need. When the file has more rows,
    // estimated_rows is the data bytes of the file over the mean bytes of the rows read.
    // Throws DiskAccessError for a missing path, a folder, what is not a regular file (a FIFO,
    // a device, a link to one: refused without being opened for reading), an unreadable or
    // malformed file, and for unsupported formats (".pickle", ".pickle.zip" and every other
    // suffix); ReadStopped once `stop` is set (looked at between blocks). Any thread.
    FileReadStats get_file_read_stats(const QString& file_path, const ReadStopFlag* stop = nullptr) const;

    // Creates the folder and any missing parents. Throws DiskAccessError when the path is
    // empty, holds a NUL character, names a file or a folder that exists already (told by the
    // creation itself), or cannot be created.
    void create_folder(const QString& full_path) const;
};

}  // namespace korvanecore
