/*
 * Builds preview figures of a local .csv or .krv file and creates folders. get_file_read_stats
 * checks the path and suffix, reads the header and at most PREVIEW_ROWS rows through CsvReader
 * into a DataFrameBuilder, then counts or estimates the rows from byte offsets. Reader failures
 * become DiskAccessError texts naming the path; ReadStopped passes through unchanged.
 */
#include "host_interfaces/korvanecore/disk_access.h"

#include "frame/csv_reader.h"
#include "frame/data_frame.h"
#include "frame/out_of_memory.h"
#include "host_interfaces/korvanecore/toolbox.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvanecore {

namespace {

// Suffixes are checked on the last path component only, lower-cased, so "Data.CSV" counts as
// ".csv" and a folder named "x.csv" on the way does not.
QString lower_name(const QString& path)
{
    return QFileInfo(path).fileName().toLower();
}

}  // namespace

FileReadStats LocalFile::get_file_read_stats(const QString& file_path, const ReadStopFlag* stop) const
{
    if (file_path.isEmpty())
        throw DiskAccessError("Cannot preview: no file path given");
    const QFileInfo info(file_path);
    if (!info.exists())
        throw DiskAccessError(QStringLiteral("Cannot preview %1: the file does not exist").arg(file_path).toStdString());
    if (info.isDir())
        throw DiskAccessError(QStringLiteral("Cannot preview %1: it is a folder").arg(file_path).toStdString());

    const QString name = lower_name(file_path);
    if (name.endsWith(".pickle") || name.endsWith(".pickle.zip"))
        throw DiskAccessError(
            QStringLiteral("Cannot preview %1: pickle files are unsupported").arg(file_path).toStdString());
    if (!name.endsWith(".csv") && !name.endsWith(".krv"))
        throw DiskAccessError(QStringLiteral("Cannot preview %1: unsupported file type (only .csv and .krv files)")
                                  .arg(file_path)
                                  .toStdString());

    try {
        // The reader is asked for a regular file; what it refuses arrives as CsvOpenError below.
        CsvReader reader = CsvReader::from_file(file_path, {.stop = stop, .regular_file = true});
        // A negative source_size means the reader does not know it, so the size QFileInfo saw is
        // used.
        const qint64 file_size = reader.source_size() >= 0 ? reader.source_size() : info.size();
        FileReadStats stats;
        stats.file_size = file_size;
        // No first record means an empty file: an empty frame and an exact count of 0, the default
        // of estimated_rows.
        if (!reader.read_next()) {
            stats.preview_df = std::make_shared<DataFrame>();
            stats.rows_exact = true;
            return stats;
        }
        const QStringList names = reader.fields();
        const int ncols = names.size();
        // The byte offset where data begins; row bytes are measured from here, so the header never
        // enters the mean.
        const qint64 header_end = reader.end_offset();
        qint64 last_end = header_end;
        DataFrameBuilder builder(names);
        std::vector<std::string_view> fields;
        bool at_end = false;
        while (builder.row_count() < PREVIEW_ROWS) {
            if (!reader.read_next()) {
                at_end = true;
                break;
            }
            const int n = reader.field_count();
            // More fields than header columns is an error; a row with fewer fields is handed to
            // the builder as it is.
            if (n > ncols)
                throw CsvError(QStringLiteral("line %1 has %2 fields, but the header has %3 columns")
                                   .arg(reader.line())
                                   .arg(n)
                                   .arg(ncols)
                                   .toStdString());
            // The one vector is reused for every row, resized to that row's field count.
            fields.resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                fields[static_cast<size_t>(i)] = reader.field_utf8(i);
            builder.add_row_utf8(fields.data(), n);
            // After the loop this marks where the last row read ends.
            last_end = reader.end_offset();
        }
        const qint64 rows = builder.row_count();
        stats.preview_df = builder.build();
        // Exact when the reader met the end, or when csv_file_ends_at accepts the last row's end
        // as the file's end, as with a file of exactly PREVIEW_ROWS rows.
        if (at_end || csv_file_ends_at(file_path, last_end, file_size)) {
            stats.estimated_rows = rows;
            stats.rows_exact = true;
        } else {
            // rows == PREVIEW_ROWS here, and more of the file follows.
            const double mean = static_cast<double>(last_end - header_end) / static_cast<double>(rows);
            const double estimate = mean > 0 ? static_cast<double>(file_size - header_end) / mean : 0.0;
            // At least rows + 1, since more of the file is known to follow.
            stats.estimated_rows = std::max<qint64>(rows + 1, std::llround(estimate));
            stats.rows_exact = false;
        }
        return stats;
    } catch (const ReadStopped&) {
        throw;
    } catch (const CsvOpenError& e) {
        // What the reader found at the path and refused (a FIFO, a device: never opened for reading).
        throw DiskAccessError(QStringLiteral("Cannot preview %1: %2").arg(file_path, e.reason).toStdString());
    } catch (const CsvError& e) {
        throw DiskAccessError(QStringLiteral("Cannot preview %1: %2").arg(file_path, QString::fromUtf8(e.what())).toStdString());
    } catch (const std::bad_alloc&) {
        throw DiskAccessError(out_of_memory::text(file_path).toStdString());
    }
}

void LocalFile::create_folder(const QString& full_path) const
{
    if (full_path.isEmpty())
        throw DiskAccessError("Cannot create a folder: no path given");
    // The system calls take the path only up to its first NUL, so without this check a different
    // folder would be made.
    if (FilePathUtil::holds_nul(full_path))
        throw DiskAccessError(QStringLiteral("Cannot create the folder %1: the path holds a NUL character")
                                  .arg(FilePathUtil::printable(full_path))
                                  .toStdString());
    const QFileInfo info(full_path);
    // Checked first so that an existing file gets its own sentence instead of the filesystem's
    // error text.
    if (info.exists() && !info.isDir())
        throw DiskAccessError(
            QStringLiteral("Cannot create the folder %1: a file of that name exists").arg(full_path).toStdString());
    std::error_code error;
    // encodeName gives the bytes the operating system uses for the name.
    const std::filesystem::path path(QFile::encodeName(full_path).toStdString());
    // Nothing made without an error: the folder was there already (also one made meanwhile).
    const bool made = std::filesystem::create_directories(path, error);
    if (!error && !made && QFileInfo(full_path).isDir())
        throw DiskAccessError(
            QStringLiteral("The folder %1 already exists").arg(FilePathUtil::printable(full_path)).toStdString());
    // No error code but still no folder (say, removed meanwhile) is reported as "unknown error".
    if (error || !QFileInfo(full_path).isDir())
        throw DiskAccessError(QStringLiteral("Cannot create the folder %1: %2")
                                  .arg(full_path,
                                       error ? QString::fromStdString(error.message()) : QStringLiteral("unknown error"))
                                  .toStdString());
}

}  // namespace korvanecore
