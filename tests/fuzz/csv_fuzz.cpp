// libFuzzer target of the CSV readers. For any bytes:
// - CsvReader (by default, and strict, in memory) gives libcsv's records, or fails where it
//   fails: libcsv with CSV_STRICT, a quote inside an unquoted field read as libcsv reads it
//   without (strict: with); where the reference reads, libcsv without CSV_STRICT reads the same;
// - DataFrame::from_csv_bytes, the chunked reader (on one thread: the threads are the
//   tests' and ThreadSanitizer's business), and the file reader with and
//   without a row limit give the frame of libcsv's records, or all throw CsvError;
// - a frame that was read, written with to_csv and read again, is the same frame.
// Any difference aborts, which libFuzzer reports with the input.
#include "frame/csv_frame_reader.h"
#include "frame/csv_reader.h"
#include "frame/data_frame.h"
#include "libcsv_reference.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void mismatch(const char* what)
{
    std::fprintf(stderr, "csv_fuzz: %s\n", what);
    std::abort();
}

void check_records(const std::string& bytes, bool strict)
{
    const ReferenceRead want = libcsv_read(bytes, strict ? LibcsvQuotes::Strict : LibcsvQuotes::Standard);
    if (!want.failed && want.records != libcsv_read(bytes, LibcsvQuotes::Lenient).records)
        mismatch("the reference differs from libcsv without CSV_STRICT");
    std::vector<std::vector<std::string>> got;
    bool failed = false;
    try {
        CsvReader reader = CsvReader::from_bytes(QByteArray::fromStdString(bytes), {.strict = strict});
        while (reader.read_next()) {
            std::vector<std::string> record;
            for (int i = 0; i < reader.field_count(); ++i)
                record.emplace_back(reader.field_utf8(i));
            got.push_back(std::move(record));
        }
    } catch (const CsvError&) {
        failed = true;
    }
    if (got != want.records)
        mismatch(strict ? "strict records differ from libcsv's" : "records differ from libcsv's");
    if (failed != want.failed)
        mismatch(strict ? "strict failure differs from libcsv's" : "failure differs from libcsv's");
}

// The frame of `read`'s first `rows` data records, or null when they cannot make one.
std::shared_ptr<DataFrame> expected_head(ReferenceRead read, size_t rows)
{
    if (read.records.size() >= rows + 1) {  // what follows the rows asked for is not read
        read.records.resize(rows + 1);
        read.failed = false;
    }
    return read.failed ? nullptr : reference_frame(read);
}

bool same(const std::shared_ptr<DataFrame>& a, const std::shared_ptr<DataFrame>& b)
{
    return (!a && !b) || (a && b && *a == *b);
}

template <class Read>
std::shared_ptr<DataFrame> or_null(Read&& read)
{
    try {
        return read();
    } catch (const CsvError&) {
        return nullptr;
    }
}

const QString& temp_file()
{
    static const QString path = QDir::temp().filePath(QStringLiteral("csv_fuzz_%1.csv").arg(getpid()));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check_records(bytes, true);
    check_records(bytes, false);

    const ReferenceRead read = libcsv_read(bytes, LibcsvQuotes::Standard);
    const auto want = read.failed ? nullptr : reference_frame(read);
    const auto whole = or_null([&] { return DataFrame::from_csv_bytes(QByteArray::fromStdString(bytes)); });
    if (!same(whole, want))
        mismatch("DataFrame::from_csv_bytes differs from libcsv's records");
    const auto chunked = or_null([&] {
        return CsvFrameReader::read(bytes.data(), bytes.size(), "CSV text", std::nullopt,
                                    {.threads = 1, .parallel_min_bytes = 0, .chunk_bytes = static_cast<qint64>(1 + size % 13)});
    });
    if (!same(chunked, want))
        mismatch("the chunked reader differs from libcsv's records");

    {
        QFile file(temp_file());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
            mismatch("cannot write the temporary file");
    }
    if (!same(or_null([&] { return DataFrame::read_csv_file(temp_file()); }), want))
        mismatch("DataFrame::read_csv_file differs from libcsv's records");
    const size_t limit = size ? data[0] % 6 : 0;
    if (!same(or_null([&] { return DataFrame::read_csv_file(temp_file(), static_cast<qint64>(limit)); }),
              expected_head(read, limit)))
        mismatch("DataFrame::read_csv_file with a row limit differs from libcsv's first records");

    if (whole) {
        const QByteArray written = whole->to_csv_bytes();
        const auto again = or_null([&] { return DataFrame::from_csv_bytes(written); });
        if (!again || !(*again == *whole))
            mismatch("to_csv of a frame does not read back as the same frame");
    }
    return 0;
}
