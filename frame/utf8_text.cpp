/*
 * Turns UTF-8 bytes into a QString, keeping leading byte-order marks as U+FEFF characters.
 */
#include "frame/utf8_text.h"

namespace utf8_text {

QString to_qstring(std::string_view utf8)
{
    static constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (!utf8.starts_with(BOM))
        return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
    QString out;
    // Every leading mark is kept, however many there are.
    while (utf8.starts_with(BOM)) {
        out += QChar(0xFEFF);
        utf8.remove_prefix(BOM.size());
    }
    return out + QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

QString to_qstring(const QByteArray& utf8)
{
    return to_qstring(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

}  // namespace utf8_text
