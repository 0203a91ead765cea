#pragma once
// What a user reads in a widget, as Qt renders it: a label's or a tool tip's text read as rich
// text when Qt takes it for rich text, and "&" read as a shortcut mark where mnemonics show (a
// tab, a label with a buddy). A test compares these with the name as it should read.

#include <QLabel>
#include <QString>
#include <QTextDocument>

namespace shown_texts {

// The text rich text renders.
inline QString rendered(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// Where mnemonics show: "&&" reads "&", a lone "&" marks the next character and is not read.
inline QString with_mnemonics_read(const QString& text)
{
    QString shown;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        else if (text[i] == '&')
            continue;
        shown += text[i];
    }
    return shown;
}

// A tool tip: rich text when Qt takes it for rich text.
inline QString of_tool_tip(const QString& tip)
{
    return Qt::mightBeRichText(tip) ? rendered(tip) : tip;
}

inline QString of_label(const QLabel& label)
{
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    const QString text = rich ? rendered(label.text()) : label.text();
    return label.buddy() ? with_mnemonics_read(text) : text;
}

// A tab's text.
inline QString of_tab(const QString& text)
{
    return with_mnemonics_read(text);
}

}  // namespace shown_texts
