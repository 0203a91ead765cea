#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

// UTF-8 bytes to QString, every byte of them. QString::fromUtf8 of a QByteArray stops at the
// first NUL byte; here a NUL is U+0000, as any other byte is data. QString::fromUtf8 also drops
// a byte-order mark at the start of what it is given; inside a text a mark is data, so this
// keeps it. Only the mark at the very start of a whole CSV text is not data, and the CSV readers
// skip that one.
namespace utf8_text {

QString to_qstring(std::string_view utf8);
QString to_qstring(const QByteArray& utf8);

}  // namespace utf8_text
