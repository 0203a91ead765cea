/*
 * Reads CSV bytes with libcsv into plain records, then builds a DataFrame from those records.
 * libcsv_read drops a leading UTF-8 byte-order mark and keeps every space. It feeds the parser
 * through callbacks: each field is added to the Sink's current record, and each record end moves
 * that record into the result. In Standard mode, a quote that strict parsing refuses is fed again
 * on its own with CSV_STRICT off, and parsing then resumes. reference_frame uses the first record
 * as the header.
 */
#include "libcsv_reference.h"

#include "frame/data_frame.h"
#include "frame/utf8_text.h"

#include <csv.h>

#include <stdexcept>

namespace {

// Reports no byte as a space, so libcsv trims nothing and blanks around a field stay in its value.
int no_space(unsigned char)
{
    return 0;
}

struct Sink
{
    ReferenceRead* out;
    std::vector<std::string> record;
};

void on_field(void* s, size_t len, void* data)
{
    auto* sink = static_cast<Sink*>(data);
    // A zero length builds an empty string without reading s.
    sink->record.push_back(len ? std::string(static_cast<const char*>(s), len) : std::string());
}

void on_record(int, void* data)
{
    auto* sink = static_cast<Sink*>(data);
    // The moved-from vector is left in an unspecified state, so the clear leaves it empty for the
    // next record.
    sink->out->records.push_back(std::move(sink->record));
    sink->record.clear();
}

}  // namespace

ReferenceRead libcsv_read(std::string_view bytes, LibcsvQuotes quotes)
{
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    ReferenceRead out;
    Sink sink{&out, {}};
    csv_parser parser;
    // CSV_STRICT_FINI is set in every mode, so csv_fini reports a quoted field that is never
    // closed.
    const unsigned char options = quotes == LibcsvQuotes::Lenient ? CSV_STRICT_FINI : CSV_STRICT | CSV_STRICT_FINI;
    if (csv_init(&parser, options) != 0)
        throw std::runtime_error("csv_init failed");
    csv_set_space_func(&parser, no_space);
    // done counts the bytes consumed; csv_parse returns less than it was given when it stops at a
    // byte it refuses.
    size_t done = 0;
    for (;;) {
        done += csv_parse(&parser, bytes.data() + done, bytes.size() - done, on_field, on_record, &sink);
        // With spaces no blanks, strict libcsv stops at a quote only for a quote inside an
        // unquoted field; at any other byte for text after a closing quote.
        if (done == bytes.size() || quotes != LibcsvQuotes::Standard || bytes[done] != '"')
            break;
        // Only the one refused quote is parsed without CSV_STRICT, which makes it a byte of the
        // value, and then the strict options are restored. For a"b the first call stops at offset
        // 1, this call takes the quote, and the loop resumes at b.
        csv_set_opts(&parser, CSV_STRICT_FINI);
        const size_t quote = csv_parse(&parser, bytes.data() + done, 1, on_field, on_record, &sink);
        csv_set_opts(&parser, options);
        if (quote != 1)
            throw std::runtime_error("libcsv refused a quote without CSV_STRICT");
        done += 1;
    }
    // Unconsumed bytes here mean a refusal that is not a retried quote, and done is the offending
    // byte.
    if (done != bytes.size()) {
        out.failed = true;
        out.error_offset = done;
    } else if (csv_fini(&parser, on_field, on_record, &sink) != 0) {
        out.failed = true;
        out.unterminated = true;
    }
    csv_free(&parser);
    return out;
}

std::shared_ptr<DataFrame> reference_frame(const ReferenceRead& read)
{
    if (read.records.empty())
        return std::make_shared<DataFrame>();
    QStringList names;
    for (const std::string& name : read.records.front())
        names.append(utf8_text::to_qstring(name));
    DataFrameBuilder builder(names);
    std::vector<std::string_view> fields;
    for (size_t r = 1; r < read.records.size(); ++r) {
        const auto& record = read.records[r];
        // A record with fewer fields than the header is still added.
        if (record.size() > static_cast<size_t>(names.size()))
            return nullptr;
        // The views point into the read's strings, which outlive the builder call.
        fields.assign(record.begin(), record.end());
        builder.add_row_utf8(fields.data(), static_cast<int>(fields.size()));
    }
    return builder.build();
}
