#pragma once
// The largest record, the header included, that the CSV readers take. A longer record is an
// error naming the line it starts on, found without reading more of it than the limit: the
// memory a read takes stays within a small multiple of the limit, whatever the file holds.
// The limit is the node's sample limit: a longer record could never be part of a sample.
//
// Thread contract: bytes() may be called from any thread; an Override is made and ended by a
// test while no read runs.

#include "frame/csv_error.h"

#include <QString>
#include <QtGlobal>

class CsvRecordLimit
{
public:
    static constexpr qint64 DEFAULT_BYTES = 256LL * 1024 * 1024;

    // The limit in force: DEFAULT_BYTES, or the bytes of the innermost Override.
    static qint64 bytes();

    // "256 MB", "4 KB", "100 bytes".
    static QString size_text(qint64 bytes);

    // Thrown for a record longer than the limit: "The record starting on line N is larger than
    // 256 MB" (with `source`, "... on line N of <source> is ...").
    class Exceeded : public CsvError
    {
    public:
        Exceeded(qint64 line, qint64 limit, const QString& source = QString());
        qint64 line;
        qint64 limit;
    };

    // Sets the limit of the whole process while it lives (a test seam: a low limit keeps a test
    // of a huge record fast).
    class Override
    {
    public:
        explicit Override(qint64 bytes);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        qint64 _before;
    };
};
