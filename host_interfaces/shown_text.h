#pragma once
// Texts that Qt widgets show as they are written. A tool tip is read as rich text once its
// first line looks like markup ("<b>x.csv" turns bold and loses its tag), and a tab's text, a
// button's or a buddy label's takes "&" as the mark of a shortcut ("a & b" shows "a  b" with the
// space underlined). A name put into one of them goes through here; a label that shows a name
// is set to Qt::PlainText instead.

#include <QString>

class ShownText {
public:
    // A tool tip that shows `text` as it is: escaped, in a paragraph that keeps its spaces and
    // line breaks and wraps nowhere else, as a plain tool tip. Empty stays empty (no tool tip).
    static QString tool_tip(const QString& text);
    // A text shown with mnemonics (a tab, a button, a label with a buddy) that shows every "&"
    // of `text` as "&".
    static QString without_mnemonics(const QString& text);
};
