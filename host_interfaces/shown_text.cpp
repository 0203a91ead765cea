#include "host_interfaces/shown_text.h"

QString ShownText::tool_tip(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Rich text breaks a line at a carriage return too: a CRLF would read as two breaks.
    return QStringLiteral("<p style=\"white-space:pre\">") + QString(text).replace("\r\n", "\n").toHtmlEscaped() +
           QStringLiteral("</p>");
}

QString ShownText::without_mnemonics(const QString& text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}
