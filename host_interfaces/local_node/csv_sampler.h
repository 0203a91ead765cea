#pragma once
// Row samples of a CSV file with their size figures, for node previews.

#include "frame/csv_record_limit.h"
#include "frame/read_stop.h"
#include "host_interfaces/korvanecore/rpc_types.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace local_node {

enum class SamplingMethod { TOP, BOTTOM, RANDOM, ALL };

// "TOP", "Top", "top", ... (any case, no surrounding spaces); absent for any other name.
std::optional<SamplingMethod> parse_sampling_method(const QString& name);

struct RequestedSampling {
    SamplingMethod method = SamplingMethod::TOP;
    qint64 rows = 0;
};

// The sampling a preview asks for: the configuration's sampling_method (absent: TOP) and
// sample_size (absent: `default_rows`). (sampling, error text): an unknown method or a
// negative size is refused.
std::pair<std::optional<RequestedSampling>, std::optional<QString>> requested_sampling(const korvanecore::ConnConf& conf,
                                                                                       qint64 default_rows);

struct CsvSample {
    QByteArray csv;            // UTF-8: the header line, then the sampled records in file order
    qint64 sample_rows = 0;
    korvanecore::SelectionStats stats;
    bool rows_exact = false;   // stats.total_rows was counted, not estimated
    bool rows_at_least = false;  // stats.total_rows is a lower bound: the result has at least as many
};

// One file of a sample of several files: its local path, and its name in messages (a key,
// say, where the path must not be shown).
struct CsvSource {
    QString path;
    QString name;
};

// Samples one file, or several as one table, per call; stateless, so one sampler may serve
// several threads.
//
// TOP: the first `rows` records; the file is read only as far as max(rows, ESTIMATE_ROWS)
// records, and unless it ended there the total is estimated from the mean size of the
// records read. BOTTOM (the last `rows`), RANDOM (`rows` drawn uniformly, kept in file
// order) and ALL read the whole file and count exactly.
//
// stats: total_size_in_bytes = the file size; sample_size_in_bytes = the bytes the sampled
// records take in the file; total_rows = data records; size_per_row = file size / total_rows
// (0 for no rows).
class CsvSampler {
public:
    static constexpr qint64 ESTIMATE_ROWS = 1000;
    // A sample of several rows larger than this (or than CsvRecordLimit::bytes(), if that is
    // less) is refused rather than built; so is a record larger than it, with the record's own
    // error, found without reading past it. A single row is refused only for its record: a record
    // of exactly the limit is sampled (with the header, the sample is that much larger).
    static constexpr qint64 MAX_SAMPLE_BYTES = CsvRecordLimit::DEFAULT_BYTES;

    // Which files are read: any file the system opens (a FIFO too, read as it comes), or
    // regular files only (anything else is refused at once with CsvError, never waited on).
    enum class Sources { ANY_FILE, REGULAR_FILES };

    explicit CsvSampler(qint64 max_sample_bytes = MAX_SAMPLE_BYTES) : _max_sample_bytes(max_sample_bytes) {}
    // A sampler whose work ends with ReadStopped once `stop` is set (looked at between blocks,
    // files and every few thousand records or draws).
    explicit CsvSampler(const ReadStopFlag* stop, qint64 max_sample_bytes = MAX_SAMPLE_BYTES)
        : _max_sample_bytes(max_sample_bytes), _stop(stop)
    {
    }
    CsvSampler(const ReadStopFlag* stop, Sources sources, qint64 max_sample_bytes = MAX_SAMPLE_BYTES)
        : _max_sample_bytes(max_sample_bytes), _stop(stop), _sources(sources)
    {
    }

    // Throws CsvError for a file that cannot be read or parsed (also a record with more
    // fields than the header, and CsvRecordLimit::Exceeded for a record larger than the limit),
    // ReadStopped once the stop flag is set, and std::length_error when the sample exceeds the
    // limit.
    CsvSample sample(const QString& path, SamplingMethod method, qint64 rows, quint64 random_seed = 0) const;

    // Samples the files as one table: the records of each file in turn, in the order given,
    // under the header of the first. The sampling spans the files (TOP: the first `rows`
    // records of them all; BOTTOM: the last; RANDOM: `rows` drawn uniformly from them all, kept
    // in order; ALL: every record) and the figures add up those of every file, estimated as
    // sample() estimates them. Each file is read by sample(); RANDOM over several files counts
    // their records first, so it reads them twice.
    // Throws CsvError naming the file by its name, never its path: a file that cannot be read
    // or parsed (a record larger than the limit: "The record starting on line N of <name> is
    // larger than 256 MB"), an empty one (no header line), or one whose header differs from the
    // first file's; ReadStopped once the stop flag is set; std::length_error when the joined sample
    // exceeds the limit.
    CsvSample sample_files(const std::vector<CsvSource>& files, SamplingMethod method, qint64 rows,
                           quint64 random_seed = 0) const;

private:
    // The sample's cap in force: max_sample_bytes, or the record limit if that is less.
    qint64 cap() const;
    // Refuses a sample of `bytes` past the cap that holds more than one row ("ask for fewer rows"
    // naming `name`): a single row is as large as its record may be.
    void check_size(qint64 bytes, qint64 rows, const QString& name) const;

    qint64 _max_sample_bytes;
    const ReadStopFlag* _stop = nullptr;
    Sources _sources = Sources::ANY_FILE;
};

}  // namespace local_node
