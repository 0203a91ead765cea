#pragma once

#include <QString>

#include <string_view>

// UTF-8 bytes of one CSV field or name to QString. QString::fromUtf8 drops a byte-order mark
// at the start of what it is given; inside a text a mark is data, so this keeps it. Only the
// mark at the very start of a whole CSV text is not data, and CsvReader skips that one.
namespace utf8_text {

QString to_qstring(std::string_view utf8);

}  // namespace utf8_text
