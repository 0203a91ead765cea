// The navigation view's column fitting, against QTreeView's own measure of every considered row
// on the same model, size and scroll position.

#include "host_interfaces/outline_model.h"
#include "scout_base/navigate_tree_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Checks that NavigateTreeView::sizeHintForColumn fits each column as QTreeView's own
// sizeHintForColumn does, on identical trees of KRVDirectoryTreeElement. Each Case supplies a root
// level, the keys of folders to open and a scroll value. Views builds one model and shows a
// NavigateTreeView and a plain QTreeView on it with the same size, expansion and scroll, so the
// two measures differ only in the view class. For every column the fitted width must be at least
// the reference and at most wider_at_most pixels more. A second test compares both with no model
// and with an empty one.
KRVDirectoryTreeElementPtr entry(const QString& name, const QString& prefix, KRVDirectoryTreeElementList subs = {})
{
    // An element is a folder only when it is given children, so a childless folder cannot be built
    // here.
    const bool is_folder = !subs.empty();
    // A file's size is its name length times 1234567, so longer names also give wider size texts:
    // "File_000001.csv" has 15 characters and gets 18518505. Folders get no size and are marked as
    // having their children loaded.
    return std::make_shared<KRVDirectoryTreeElement>(
        KRVDirectoryTreeElement::Args{.name = name,
                                      .key = prefix + name,
                                      .prefix = prefix,
                                      .size = is_folder ? QVariant() : QVariant(qint64(name.size()) * 1234567),
                                      .is_folder = is_folder,
                                      .last_modified = QStringLiteral("2024-05-06 07:08:09"),
                                      .sub_elements = std::move(subs),
                                      .children_loaded = is_folder});
}

// Builds count sibling files under one prefix, naming the i-th with name_of(i); the default prefix
// "d/" matches the keys entry gives root elements.
KRVDirectoryTreeElementList files(int count, const std::function<QString(int)>& name_of, const QString& prefix = "d/")
{
    KRVDirectoryTreeElementList level;
    for (int i = 0; i < count; ++i)
        level.push_back(entry(name_of(i), prefix));
    return level;
}

// QTreeView's own measure: public through the base class only.
int width_hint(const QAbstractItemView& view, int column)
{
    return view.sizeHintForColumn(column);
}

QString numbered(int i)
{
    // Pads to six digits, so 42 gives "File_000042.csv"; every numbered name is 15 characters
    // long, and any width difference among them comes from the glyphs alone.
    return QStringLiteral("File_%1.csv").arg(i, 6, 10, QChar('0'));
}

struct Case {
    const char* what;
    std::function<KRVDirectoryTreeElementList()> level;
    QStringList expand;  // keys of folders opened, in order
    int scroll_to = 0;   // the row shown at the top
    // Extra pixels allowed over the reference; the case with more kerned names than are measured
    // raises it to 8.
    int wider_at_most = 2;
};

// The same model in both views, each shown at the same size and scroll position.
struct Views {
    explicit Views(const Case& c)
        : model(c.level())
    {
        // The cast gives the braced list a single element type, QTreeView*, so one loop prepares
        // both views identically.
        for (QTreeView* view : {static_cast<QTreeView*>(&fast), &reference}) {
            // Both views use uniform row heights, so neither lays out or measures rows differently
            // from the other.
            view->setUniformRowHeights(true);
            view->setModel(&model);
            view->resize(400, 300);
            view->show();
            // Folders are opened in the listed order, before the first processEvents, so the
            // layout that follows already holds their rows.
            for (const QString& key : c.expand)
                view->expand(model.find_by_key(key));
            QApplication::processEvents();
            // The scroll value is set only after the layout has run, so the scroll bar's range
            // covers every row; set earlier, it could be held to the old range.
            view->verticalScrollBar()->setValue(c.scroll_to);
            QApplication::processEvents();
        }
    }

    // Declared before both views, so the model is built first and destroyed after the views that
    // point at it.
    KRVDirectoryTreeModel model;
    NavigateTreeView fast;
    QTreeView reference;
};

}  // namespace

// Never narrower than QTreeView's measure (a shown text would be cut), and at most a couple of
// pixels wider (a few when more rows than are measured could be the widest): for texts the
// estimate ranks wrongly, that need shaping or hold controls; for indented levels; and for as
// many rows as the measure considers, around the shown ones.
TEST(NavigateTreeView, FitsColumnsAsMeasuringEveryRowDoes)
{
    const Case cases[] = {
        {"narrow letters in a long name, wide letters in a short one",
         [] {
             auto level = files(50, numbered);
             // A 30-letter name of narrow letters next to a 16-letter name of wide ones: counting
             // characters would rank the first as wider.
             level.push_back(entry(QString(30, 'i') + ".csv", "d/"));
             level.push_back(entry(QString(16, 'W') + ".csv", "d/"));
             return level;
         }},
        {"a thousand names of one length and folders, more rows than are considered",
         [] {
             // The 20 folders are put in front of the files and each holds one file, but none is
             // opened, so only their own names are rows.
             auto level = files(1000, numbered);
             for (int i = 0; i < 20; ++i)
                 level.insert(level.begin(), entry(QStringLiteral("Folder_%1").arg(i), "d/", files(1, numbered)));
             return level;
         }},
        {"kerning pairs beside plain names",
         [] {
             auto level = files(40, [](int i) { return QStringLiteral("plain_name_%1.csv").arg(i, 3, 10, QChar('0')); });
             level.push_back(entry("AVAVAVAVAVAVAVAV.csv", "d/"));
             level.push_back(entry("To Ty Yo Wa Av LT.csv", "d/"));
             return level;
         }},
        {"kerned names ranked first by estimate, the widest shaped name after them",
         [] {
             // Twenty names whose AV pairs kern, numbered 10 to 29, ahead of one longer shaped
             // name.
             auto level = files(20, [](int i) { return QStringLiteral("AVAVAVAVAVAVAVAVAVAVi%1").arg(i + 10); });
             level.push_back(entry("AAAAAAAAAAVVVVVVVVVV99", "d/"));
             return level;
         }},
        {"more kerned names than are measured: their bound holds the widest shaped name",
         [] {
             // A hundred kerned names, more than are measured, so the widest shaped name may fall
             // outside them; the bound for this case is 8 pixels.
             auto level = files(100, [](int i) { return QStringLiteral("AVAVAVAVAVAVAVAVAVAVi%1").arg(i + 10); });
             level.push_back(entry("AAAAAAAAAAVVVVVVVVVV99", "d/"));
             return level;
         },
         {},
         0,
         8},
        {"texts that need shaping or hold control characters",
         [] {
             auto level = files(30, numbered);
             level.push_back(entry(QString(24, 'W'), "d/"));  // the widest estimate, not the widest text
             level.push_back(entry(QString::fromUtf8("cafe\u0301 re\u0301sume\u0301 nai\u0308ve.csv"), "d/"));
             level.push_back(entry(QString::fromUtf8("\u6570\u636e\u6587\u4ef6").repeated(8) + ".csv", "d/"));
             level.push_back(entry(QString::fromUtf8("\u0645\u0644\u0641 \u0627\u0644\u0628\u064a\u0627\u0646\u0627\u062a.csv"), "d/"));
             // Ten tab characters inside a name: a control character whose drawn width is not that
             // of a plain glyph.
             level.push_back(entry("tabs" + QString(10, QChar(u'\t')) + "here.csv", "d/"));
             return level;
         }},
        {"opened folders indent their names past the widest root name",
         [] {
             KRVDirectoryTreeElementList level = files(20, numbered);
             // "inner" sits two levels down, so its five files are indented twice once both
             // folders are opened.
             auto deep = entry("inner", "d/outer/", files(5, numbered, "d/outer/inner/"));
             level.push_back(entry("outer", "d/", {deep}));
             return level;
         },
         {"d/outer", "d/outer/inner"}},
        {"scrolled far down: a long name at the top is outside the considered rows",
         [] {
             auto level = files(3000, numbered);
             // Only the first row carries a 60-letter name; scrolled to 2500, that row lies
             // outside the rows considered.
             level.front() = entry(QString(60, 'M') + ".csv", "d/");
             return level;
         },
         {},
         2500},
        {"scrolled to the middle: a long name among the shown rows",
         [] {
             auto level = files(3000, numbered);
             // The long name is five rows below the top row 1500, among the shown rows.
             level[1505] = entry(QString(60, 'M') + ".csv", "d/");
             return level;
         },
         {},
         1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Views views(c);
        for (int column = 0; column < views.model.columnCount(); ++column) {
            SCOPED_TRACE(column);
            const int expected = width_hint(views.reference, column);
            const int fitted = views.fast.sizeHintForColumn(column);
            // A narrower width would cut a shown text.
            EXPECT_GE(fitted, expected);
            EXPECT_LE(fitted, expected + c.wider_at_most);
        }
    }
}

TEST(NavigateTreeView, EmptyModelAndNoModelAsQTreeView)
{
    NavigateTreeView view;
    // With no model both views measure column 0 of nothing; the temporary QTreeView also has none.
    EXPECT_EQ(view.sizeHintForColumn(0), width_hint(QTreeView(), 0));
    // A model built from an empty root level has no rows to measure.
    KRVDirectoryTreeModel empty(KRVDirectoryTreeElementList{});
    view.setModel(&empty);
    QTreeView reference;
    reference.setModel(&empty);
    EXPECT_EQ(view.sizeHintForColumn(0), width_hint(reference, 0));
}
