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

// One record of the reader as a CSV line.
QByteArray encode_record(const CsvReader& reader)
{
    const int n = reader.field_count();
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

struct Kept {
    qint64 index = 0;
    QByteArray line;
    qint64 file_bytes = 0;
};

}  // namespace

std::optional<SamplingMethod> parse_sampling_method(const QString& name)
{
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
    if (sampling.rows < 0)
        return {std::nullopt, QStringLiteral("sample_size must not be negative (it is %1)").arg(sampling.rows)};
    return {sampling, std::nullopt};
}

CsvSample CsvSampler::sample(const QString& path, SamplingMethod method, qint64 rows, quint64 random_seed) const
{
    rows = std::max<qint64>(0, rows);
    CsvReader reader = CsvReader::from_file(path);
    CsvSample out;
    const qint64 file_size = reader.source_size() >= 0 ? reader.source_size() : QFileInfo(path).size();
    out.stats.total_size_in_bytes = file_size;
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
    const auto next = [&]() -> bool {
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
    const auto check_size = [&](qint64 bytes) {
        if (bytes > _max_sample_bytes)
            throw std::length_error(QStringLiteral("The sample of %1 would be larger than %2 MB; ask for fewer rows")
                                        .arg(path)
                                        .arg(_max_sample_bytes / (1024 * 1024))
                                        .toStdString());
    };

    bool exact = true;
    switch (method) {
    case SamplingMethod::TOP: {
        const qint64 window = std::max(rows, ESTIMATE_ROWS);
        bool at_end = false;
        while (count < window) {
            if (!next()) {
                at_end = true;
                break;
            }
            if (count <= rows) {
                out.csv += encode_record(reader);
                check_size(out.csv.size());
                out.stats.sample_size_in_bytes += record_bytes;
                ++out.sample_rows;
            }
        }
        exact = at_end || csv_file_ends_at(path, prev_end, file_size);
        if (!exact) {
            const double mean = static_cast<double>(prev_end - header_end) / static_cast<double>(count);
            const double estimate = static_cast<double>(file_size - header_end) / mean;
            out.stats.total_rows = std::max<qint64>(count + 1, std::llround(estimate));
        }
        break;
    }
    case SamplingMethod::ALL:
        while (next()) {
            out.csv += encode_record(reader);
            check_size(out.csv.size());
            out.stats.sample_size_in_bytes += record_bytes;
            ++out.sample_rows;
        }
        break;
    case SamplingMethod::BOTTOM: {
        std::deque<Kept> kept;
        qint64 kept_size = 0;
        while (next()) {
            if (rows == 0)
                continue;
            kept.push_back({count - 1, encode_record(reader), record_bytes});
            kept_size += kept.back().line.size();
            if (static_cast<qint64>(kept.size()) > rows) {
                kept_size -= kept.front().line.size();
                kept.pop_front();
            }
            check_size(out.csv.size() + kept_size);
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
                const qint64 j = std::uniform_int_distribution<qint64>(0, i)(engine);
                if (j >= rows)
                    continue;
                Kept& slot = kept[static_cast<size_t>(j)];
                kept_size -= slot.line.size();
                slot = {i, encode_record(reader), record_bytes};
                kept_size += slot.line.size();
            }
            check_size(out.csv.size() + kept_size);
        }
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
    if (exact)
        out.stats.total_rows = count;
    out.stats.size_per_row =
        out.stats.total_rows > 0 ? static_cast<double>(file_size) / static_cast<double>(out.stats.total_rows) : 0.0;
    return out;
}

}  // namespace local_node
