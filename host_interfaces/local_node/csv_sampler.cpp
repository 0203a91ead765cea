/*
 * Samples CSV files for node previews. sample() reads one file through CsvReader, re-encodes the
 * header and the chosen records as CSV lines, and fills in size and row figures. sample_files()
 * runs sample() once per file, gives each file its share of the rows according to the method, and
 * joins the parts under the first header after checking that every header matches. The helpers
 * here encode records, swap a file's path for its name in error messages, find a sample's header,
 * and split random draws across files. The stop flag is checked before each file, while joining,
 * and every STOP_CHECK_EVERY records or draws.
 */
#include "host_interfaces/local_node/csv_sampler.h"

#include "frame/csv_reader.h"
#include "frame/csv_writer.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <stdexcept>
#include <vector>

namespace local_node {

namespace {

// The stop flag is looked at once in this many records or draws: often enough to end within
// milliseconds, seldom enough to cost nothing.
constexpr qint64 STOP_CHECK_EVERY = 4096;

// One record of the reader as a CSV line.
QByteArray encode_record(const CsvReader& reader)
{
    const int n = reader.field_count();
    // A lone empty field would encode as a blank line, so it is written as a quoted empty field
    // instead.
    if (n == 1 && reader.field_utf8(0).empty())
        return QByteArrayLiteral("\"\"\n");
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        if (i)
            out.append(',');
        csv_writer::append_field(out, reader.field_utf8(i));
    }
    out.append('\n');
    return out;
}

// A record held by BOTTOM or RANDOM. index is its 0-based position among the data records and is
// used to restore file order. line is its encoded CSV. file_bytes is the space it took in the file
// and feeds sample_size_in_bytes.
struct Kept {
    qint64 index = 0;
    QByteArray line;
    qint64 file_bytes = 0;
};

// sample() of one file of several, its messages naming the file by its name instead of its path
// (and, of `several` files, the file of a record too large).
CsvSample sample_named(const CsvSampler& sampler, const CsvSource& file, SamplingMethod method, qint64 rows,
                       quint64 random_seed, const ReadStopFlag* stop, bool several)
{
    // Replaces every occurrence of the local path in a message with the file's name. The messages
    // built by check_size() and the reader carry the path, so this keeps it out of replies.
    const auto renamed = [&file](const char* what) { return QString::fromUtf8(what).replace(file.path, file.name); };
    try {
        throw_if_stopped(stop);
        return sampler.sample(file.path, method, rows, random_seed);
    } catch (const ReadStopped&) {
        throw;
    } catch (const CsvRecordLimit::Exceeded& e) {
        // One file keeps the limit error unchanged. With several files, the error is rebuilt with
        // the file's name so it says which file held the record.
        if (!several)
            throw;
        throw CsvRecordLimit::Exceeded(e.line, e.limit, file.name);
    } catch (const CsvError& e) {
        throw CsvError(renamed(e.what()).toStdString());
    } catch (const std::length_error& e) {
        throw std::length_error(renamed(e.what()).toStdString());
    }
}

// The header line a sample starts with ("" for the sample of an empty file).
QByteArray header_of(const QByteArray& csv)
{
    CsvReader reader = CsvReader::from_bytes(csv);
    // The header is cut at the end offset of the first parsed record, not at the first newline,
    // because a quoted header field may itself contain a line break.
    return reader.read_next() ? csv.left(reader.end_offset()) : QByteArray();
}

// How many of `rows` records drawn uniformly from files of `counts` records come from each
// file: draws one record at a time without replacement, as a multivariate hypergeometric draw.
std::vector<qint64> random_split(const std::vector<qint64>& counts, qint64 rows, std::mt19937_64& engine,
                                 const ReadStopFlag* stop)
{
    qint64 left = 0;
    for (qint64 count : counts)
        left += count;
    // When rows cover every record, each file gives all of its records; for example counts {3,5}
    // with rows 10 give {3,5}.
    if (rows >= left)
        return counts;
    std::vector<qint64> remaining = counts;
    std::vector<qint64> drawn(counts.size(), 0);
    for (qint64 n = 0; n < rows; ++n, --left) {
        if (n % STOP_CHECK_EVERY == 0)
            throw_if_stopped(stop);  // each draw walks the files: many files and rows take seconds
        // pick is a uniform index among the records still left. Walking subtracts each file's
        // remaining count until pick falls inside file i. For example, remaining {2,4} with pick 3
        // gives 3-2=1, which lands in file 1. The walk ends because pick < left, the sum of
        // remaining, and files with nothing left are passed over.
        qint64 pick = std::uniform_int_distribution<qint64>(0, left - 1)(engine);
        size_t i = 0;
        while (pick >= remaining[i])
            pick -= remaining[i++];
        --remaining[i];
        ++drawn[i];
    }
    return drawn;
}

}  // namespace

std::optional<SamplingMethod> parse_sampling_method(const QString& name)
{
    // toUpper() makes the match case-insensitive, but nothing is trimmed, so " top" is refused.
    const QString upper = name.toUpper();
    if (upper == QLatin1String("TOP"))
        return SamplingMethod::TOP;
    if (upper == QLatin1String("BOTTOM"))
        return SamplingMethod::BOTTOM;
    if (upper == QLatin1String("RANDOM"))
        return SamplingMethod::RANDOM;
    if (upper == QLatin1String("ALL"))
        return SamplingMethod::ALL;
    return std::nullopt;
}

std::pair<std::optional<RequestedSampling>, std::optional<QString>> requested_sampling(const korvanecore::ConnConf& conf,
                                                                                       qint64 default_rows)
{
    RequestedSampling sampling{.rows = conf.sample_size.value_or(default_rows)};
    if (conf.sampling_method) {
        const auto parsed = parse_sampling_method(*conf.sampling_method);
        if (!parsed)
            return {std::nullopt, QStringLiteral("Unknown sampling method \"%1\" (use TOP, BOTTOM, RANDOM or ALL)")
                                      .arg(*conf.sampling_method)};
        sampling.method = *parsed;
    }
    // This is checked after the method, so when both are wrong the unknown method is the one
    // reported.
    if (sampling.rows < 0)
        return {std::nullopt, QStringLiteral("sample_size must not be negative (it is %1)").arg(sampling.rows)};
    return {sampling, std::nullopt};
}

qint64 CsvSampler::cap() const
{
    // For example, _max_sample_bytes 1000 with a record limit of 500 gives a cap of 500.
    return std::min(_max_sample_bytes, CsvRecordLimit::bytes());
}

void CsvSampler::check_size(qint64 bytes, qint64 rows, const QString& name) const
{
    // One row (or the header alone) is within the cap as its records are: fewer rows cannot help.
    if (bytes > cap() && rows > 1)
        throw std::length_error(QStringLiteral("The sample of %1 would be larger than %2; ask for fewer rows")
                                    .arg(name, CsvRecordLimit::size_text(cap()))
                                    .toStdString());
}

CsvSample CsvSampler::sample(const QString& path, SamplingMethod method, qint64 rows, quint64 random_seed) const
{
    rows = std::max<qint64>(0, rows);
    // The reader gets the cap as its record limit, so an oversized record fails with its own error
    // before the sample check runs. REGULAR_FILES makes the reader refuse anything that is not a
    // regular file.
    CsvReader reader = CsvReader::from_file(path, {.stop = _stop,
                                                   .regular_file = _sources == Sources::REGULAR_FILES,
                                                   .max_record_bytes = cap()});
    CsvSample out;
    // A negative source_size means the reader does not know the size, so the file's metadata is
    // used instead.
    const qint64 file_size = reader.source_size() >= 0 ? reader.source_size() : QFileInfo(path).size();
    out.stats.total_size_in_bytes = file_size;
    // A file with no first record yields an empty csv and an exact count of zero rows.
    if (!reader.read_next()) {
        out.rows_exact = true;
        return out;
    }
    const int ncols = reader.field_count();
    out.csv = encode_record(reader);
    const qint64 header_end = reader.end_offset();

    qint64 prev_end = header_end;
    qint64 count = 0;        // records read
    qint64 record_bytes = 0;  // bytes in the file of the record just read
    // Reads one data record. A row with more fields than the header is refused, while fewer fields
    // are let through. record_bytes is the distance from the previous record's end, so a record
    // from 120 to 150 counts 30 bytes, its line break included.
    const auto next = [&]() -> bool {
        if (count % STOP_CHECK_EVERY == 0)
            throw_if_stopped(_stop);  // the reader looks between blocks; the records of a block cost too
        if (!reader.read_next())
            return false;
        if (reader.field_count() > ncols)
            throw CsvError(QStringLiteral("Malformed %1 on line %2: the row has %3 fields, but the header has %4 columns")
                               .arg(reader.source_name())
                               .arg(reader.line())
                               .arg(reader.field_count())
                               .arg(ncols)
                               .toStdString());
        record_bytes = reader.end_offset() - prev_end;
        prev_end = reader.end_offset();
        ++count;
        return true;
    };

    bool exact = true;
    switch (method) {
    case SamplingMethod::TOP: {
        // At least ESTIMATE_ROWS records are read even for a small request, so the estimate rests
        // on up to 1000 records. With rows 10, up to 1000 records are read but only 10 are kept.
        const qint64 window = std::max(rows, ESTIMATE_ROWS);
        bool at_end = false;
        while (count < window) {
            if (!next()) {
                at_end = true;
                break;
            }
            // next() has already incremented count, so this keeps records 1 through rows.
            if (count <= rows) {
                out.csv += encode_record(reader);
                ++out.sample_rows;
                check_size(out.csv.size(), out.sample_rows, path);
                out.stats.sample_size_in_bytes += record_bytes;
            }
        }
        // The count is exact if the reader reached the end, or if csv_file_ends_at(), given
        // prev_end and the file size, says the file ends there.
        exact = at_end || csv_file_ends_at(path, prev_end, file_size);
        if (!exact) {
            // For example, 1000 records taking 50,000 bytes after a 20-byte header give a mean of
            // 50. A file of 1,000,020 bytes is then estimated at 20,000 rows. The floor of count+1
            // applies because the file did not end, so at least one more record exists.
            const double mean = static_cast<double>(prev_end - header_end) / static_cast<double>(count);
            const double estimate = static_cast<double>(file_size - header_end) / mean;
            out.stats.total_rows = std::max<qint64>(count + 1, std::llround(estimate));
        }
        break;
    }
    case SamplingMethod::ALL:
        while (next()) {
            out.csv += encode_record(reader);
            ++out.sample_rows;
            check_size(out.csv.size(), out.sample_rows, path);
            out.stats.sample_size_in_bytes += record_bytes;
        }
        break;
    case SamplingMethod::BOTTOM: {
        std::deque<Kept> kept;
        qint64 kept_size = 0;
        while (next()) {
            // With rows 0 the file is still read to the end for an exact count, but nothing is
            // kept; sample_files relies on this to count records.
            if (rows == 0)
                continue;
            kept.push_back({count - 1, encode_record(reader), record_bytes});
            kept_size += kept.back().line.size();
            if (static_cast<qint64>(kept.size()) > rows) {
                kept_size -= kept.front().line.size();
                kept.pop_front();
            }
            // The check comes after trimming, so it measures only the header and the records that
            // will be output.
            check_size(out.csv.size() + kept_size, static_cast<qint64>(kept.size()), path);
        }
        for (const Kept& k : kept) {
            out.csv += k.line;
            out.stats.sample_size_in_bytes += k.file_bytes;
        }
        out.sample_rows = static_cast<qint64>(kept.size());
        break;
    }
    case SamplingMethod::RANDOM: {
        // Reservoir sampling: after n records, each of them is kept with probability rows / n.
        std::mt19937_64 engine(random_seed);
        std::vector<Kept> kept;
        qint64 kept_size = 0;
        while (next()) {
            const qint64 i = count - 1;
            if (i < rows) {
                kept.push_back({i, encode_record(reader), record_bytes});
                kept_size += kept.back().line.size();
            } else if (rows > 0) {
                // j is uniform in [0,i], and record i replaces slot j only when j < rows. For
                // example, with rows 2 and i=4, record 4 is kept with probability 2/5.
                const qint64 j = std::uniform_int_distribution<qint64>(0, i)(engine);
                if (j >= rows)
                    continue;
                Kept& slot = kept[static_cast<size_t>(j)];
                kept_size -= slot.line.size();
                slot = {i, encode_record(reader), record_bytes};
                kept_size += slot.line.size();
            }
            check_size(out.csv.size() + kept_size, static_cast<qint64>(kept.size()), path);
        }
        // Replacements land in random slots, so sorting by index puts the records back in file
        // order.
        std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.index < b.index; });
        for (const Kept& k : kept) {
            out.csv += k.line;
            out.stats.sample_size_in_bytes += k.file_bytes;
        }
        out.sample_rows = static_cast<qint64>(kept.size());
        break;
    }
    }

    out.rows_exact = exact;
    // Only a TOP read that was cut short estimates its total; every other path counted each
    // record.
    if (exact)
        out.stats.total_rows = count;
    // For example, 10,000 bytes over 200 rows gives 50.
    out.stats.size_per_row =
        out.stats.total_rows > 0 ? static_cast<double>(file_size) / static_cast<double>(out.stats.total_rows) : 0.0;
    return out;
}

CsvSample CsvSampler::sample_files(const std::vector<CsvSource>& files, SamplingMethod method, qint64 rows,
                                   quint64 random_seed) const
{
    if (files.empty())
        throw CsvError("No file was given to sample");
    rows = std::max<qint64>(0, rows);
    const size_t count = files.size();
    std::vector<CsvSample> parts(count);
    switch (method) {
    // Each file takes at most what is left. With rows 1500 and files of 1000 and 2000 records, the
    // first gives 1000 and the second 500. Once the request is met, later files are still read
    // with 0 rows for their counts.
    case SamplingMethod::TOP: {
        qint64 left = rows;
        for (size_t i = 0; i < count; ++i) {
            parts[i] = sample_named(*this, files[i], method, left, random_seed, _stop, count > 1);
            left -= parts[i].sample_rows;
        }
        break;
    }
    case SamplingMethod::BOTTOM: {
        qint64 left = rows;
        // BOTTOM walks the files from the last one back, so the last rows come from the end of the
        // whole table.
        for (size_t i = count; i-- > 0;) {
            parts[i] = sample_named(*this, files[i], method, left, random_seed, _stop, count > 1);
            left -= parts[i].sample_rows;
        }
        break;
    }
    case SamplingMethod::ALL:
        for (size_t i = 0; i < count; ++i)
            parts[i] = sample_named(*this, files[i], method, rows, random_seed, _stop, count > 1);
        break;
    case SamplingMethod::RANDOM: {
        // One file draws with the caller's seed, as sample() does.
        std::vector<qint64> draws{rows};
        std::vector<quint64> seeds{random_seed};
        if (count > 1) {
            std::vector<qint64> records;
            for (const CsvSource& file : files)
                records.push_back(sample_named(*this, file, SamplingMethod::BOTTOM, 0, 0, _stop, count > 1).stats.total_rows);
            // The engine seeded with the caller's seed both splits the rows and draws a seed for
            // each file, so the result depends on random_seed alone.
            std::mt19937_64 engine(random_seed);
            draws = random_split(records, rows, engine, _stop);
            seeds.clear();
            for (size_t i = 0; i < count; ++i)
                seeds.push_back(engine());
        }
        // Each file reservoir-samples its hypergeometric share, so every record of all the files
        // is equally likely to appear.
        for (size_t i = 0; i < count; ++i)
            parts[i] = sample_named(*this, files[i], method, draws[i], seeds[i], _stop, count > 1);
        break;
    }
    }

    CsvSample out;
    out.rows_exact = true;
    QByteArray header;
    for (size_t i = 0; i < count; ++i) {
        throw_if_stopped(_stop);
        const QByteArray part_header = header_of(parts[i].csv);
        // Only an empty file has a sample without a header.
        if (part_header.isEmpty())
            throw CsvError(QStringLiteral("%1 is empty: it has no header line").arg(files[i].name).toStdString());
        if (i == 0) {
            header = part_header;
            out.csv = parts[i].csv;
        } else if (part_header != header) {
            throw CsvError(QStringLiteral("The columns of %1 differ from those of %2: the files of one sample must "
                                          "have the same header")
                               .arg(files[i].name, files.front().name)
                               .toStdString());
        } else {
            // Later parts drop their own header, which has the same byte length as the first since
            // the two are equal.
            out.csv.append(parts[i].csv.constData() + header.size(), parts[i].csv.size() - header.size());
        }
        out.sample_rows += parts[i].sample_rows;
        // The joined sample is checked again under the file's name, or "N files" when there are
        // several.
        check_size(out.csv.size(), out.sample_rows,
                   count == 1 ? files.front().name : QStringLiteral("%1 files").arg(count));
        // The total is exact only if every part counted exactly; otherwise the sums below include
        // estimates.
        out.rows_exact = out.rows_exact && parts[i].rows_exact;
        out.stats.total_size_in_bytes += parts[i].stats.total_size_in_bytes;
        out.stats.sample_size_in_bytes += parts[i].stats.sample_size_in_bytes;
        out.stats.total_rows += parts[i].stats.total_rows;
    }
    out.stats.size_per_row = out.stats.total_rows > 0 ? static_cast<double>(out.stats.total_size_in_bytes) /
                                                            static_cast<double>(out.stats.total_rows)
                                                      : 0.0;
    return out;
}

}  // namespace local_node
