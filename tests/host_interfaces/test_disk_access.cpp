// LocalFile: preview figures of local data files, and folder creation.

#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/disk_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace korvanecore;

namespace {

// Each test gets a fresh temporary folder in dir; every file written through write() lands inside
// it and goes away with the fixture.
class DiskAccessTest : public ::testing::Test {
protected:
    // Writes content to name below the temporary folder, making any missing parent folders first,
    // and returns the full path. A failed open is only a non-fatal expectation, so the test still
    // goes on with the path.
    QString write(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // `rows` data rows of exactly 16 bytes each ("000001,abcdefgh\n"), after a header.
    static QByteArray uniform_rows(int first, int rows)
    {
        QByteArray out;
        for (int i = first; i < first + rows; ++i)
            out += QByteArray::number(i).rightJustified(6, '0') + ",abcdefgh\n";
        return out;
    }

    // Returns the text of the DiskAccessError thrown for path, or "no error" when the call returns
    // normally. An exception of any other type escapes and fails the test.
    std::string message_of(const QString& path)
    {
        try {
            LocalFile().get_file_read_stats(path);
        } catch (const DiskAccessError& e) {
            return e.what();
        }
        return "no error";
    }

    QTemporaryDir dir;
};

TEST_F(DiskAccessTest, SmallFilesAreReadWholeAndCountedExactly)
{
    struct Case {
        const char* name;
        QByteArray content;
        qint64 rows;
        QStringList columns;
    };
    // Every case is small enough to be read whole, so the estimate must equal the real count and
    // be marked exact. Quoted line breaks, CRLF and a missing final newline must not change the
    // count, and a trailing "\n\r\n\n" after 1000 rows still counts 1000.
    const Case cases[] = {
        {"plain.csv", "a,b\n1,x\n2,y\n3,z\n", 3, {"a", "b"}},
        {"suffix.krv", "a,b\n1,x\n", 1, {"a", "b"}},
        {"CAPITALS.CSV", "a\n1\n2\n", 2, {"a"}},
        {"crlf_no_final_newline.csv", "a,b\r\n1,x\r\n2,y", 2, {"a", "b"}},
        {"quoted_newline.csv", "id,note\n1,\"two\nlines\"\n2,plain\n", 2, {"id", "note"}},
        {"header_only.csv", "a,b,c\n", 0, {"a", "b", "c"}},
        {"empty.csv", "", 0, {}},
        {"exactly_1000.csv", "id,text\n" + uniform_rows(1, 1000), 1000, {"id", "text"}},
        {"1000_and_blank_lines.csv", "id,text\n" + uniform_rows(1, 1000) + "\n\r\n\n", 1000, {"id", "text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(c.name, c.content);
        const FileReadStats stats = LocalFile().get_file_read_stats(path);
        ASSERT_TRUE(stats.preview_df);
        EXPECT_EQ(stats.preview_df->row_count(), c.rows);
        EXPECT_EQ(stats.preview_df->column_names(), c.columns);
        EXPECT_EQ(stats.estimated_rows, c.rows);
        EXPECT_TRUE(stats.rows_exact);
        // file_size is the byte count on disk, so CR characters and quoted line breaks count in
        // it.
        EXPECT_EQ(stats.file_size, c.content.size());
    }
    // The quoted file is read again to check that the line break inside quotes stays within the
    // cell instead of splitting the row.
    const auto stats = LocalFile().get_file_read_stats(dir.filePath("quoted_newline.csv"));
    EXPECT_EQ(stats.preview_df->cell(0, 1).toString(), "two\nlines");
}

TEST_F(DiskAccessTest, LargeFilePreviewsAThousandRowsAndEstimatesTheRest)
{
    const QByteArray header = "id,text\n";
    // 50000 rows of 16 bytes after the 8-byte header make 800008 bytes.
    const QString path = write("big.csv", header + uniform_rows(1, 50000));
    const FileReadStats stats = LocalFile().get_file_read_stats(path);
    EXPECT_EQ(stats.preview_df->row_count(), LocalFile::PREVIEW_ROWS);
    // Row 999 holds the number 1000 because uniform_rows starts at 1.
    EXPECT_EQ(stats.preview_df->cell(999, 0).toLongLong(), 1000);
    EXPECT_EQ(stats.file_size, header.size() + 50000 * 16);
    EXPECT_FALSE(stats.rows_exact);
    // Every row has the same length, so the estimate is the count.
    EXPECT_EQ(stats.estimated_rows, 50000);

    // 1001 rows: one more than is read; the estimate can never fall below the rows seen + 1.
    const QString just_over = write("just_over.csv", header + uniform_rows(1, 1001));
    const FileReadStats over = LocalFile().get_file_read_stats(just_over);
    EXPECT_EQ(over.preview_df->row_count(), 1000);
    EXPECT_EQ(over.estimated_rows, 1001);
    EXPECT_FALSE(over.rows_exact);
}

TEST_F(DiskAccessTest, EstimateFollowsTheMeanSizeOfTheRowsRead)
{
    // The first 1000 rows are 16 bytes, the rest 32: the estimate assumes 16 throughout.
    QByteArray content = "id,text\n" + uniform_rows(1, 1000);
    for (int i = 0; i < 1000; ++i)
        content += QByteArray::number(i).rightJustified(6, '0') + ",abcdefghijklmnopqrstuvwx\n";
    const QString path = write("mixed.csv", content);
    const FileReadStats stats = LocalFile().get_file_read_stats(path);
    // The mean row size of the rows read is 16, so the 48000 bytes of rows give 3000 rows,
    // although the file holds 2000.
    EXPECT_EQ(stats.estimated_rows, (1000 * 16 + 1000 * 32) / 16);
}

TEST_F(DiskAccessTest, NothingPastThePreviewRowsIsRead)
{
    // A quote that is never closed, well past the rows read: reading it would fail.
    QByteArray content = "id,text\n" + uniform_rows(1, 5000) + "9,\"never closed\n" + uniform_rows(1, 5000);
    const QString path = write("broken_tail.csv", content);
    FileReadStats stats;
    // stats is declared beforehand so that the assignment can sit inside ASSERT_NO_THROW.
    ASSERT_NO_THROW(stats = LocalFile().get_file_read_stats(path));
    EXPECT_EQ(stats.preview_df->row_count(), 1000);
    EXPECT_GT(stats.estimated_rows, 1000);
}

TEST_F(DiskAccessTest, UnsupportedAndUnreadableFilesThrowNamingTheFile)
{
    write("model.pickle", "\x80\x04");
    write("model.pickle.zip", "PK");
    write("table.parquet", "PAR1");
    write("bad.csv", "a,b\n1,\"open\n");
    write("too_many.csv", "a,b\n1,2,3\n");
    // missing.csv is never written, and folder.csv is a folder with a data suffix. The same call
    // thus covers absent paths and folders.
    QDir(dir.path()).mkpath("folder.csv");

    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"model.pickle", "unsupported"},
        {"model.pickle.zip", "unsupported"},
        {"table.parquet", "unsupported"},
        {"missing.csv", "does not exist"},
        {"folder.csv", "folder"},
        {"bad.csv", "bad.csv"},
        {"too_many.csv", "line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = message_of(dir.filePath(c.name));
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_NE(text.find(c.name), std::string::npos) << text;
    }
    // An empty path throws too; it has no name to check.
    EXPECT_THROW(LocalFile().get_file_read_stats(""), DiskAccessError);
}

// A folder that exists already is no folder made: New Folder says so.
TEST_F(DiskAccessTest, CreateFolderMakesParentsAndRefusesAnExistingFolder)
{
    const QString nested = dir.filePath("a/b/c");
    // Missing parents a and a/b are made along with c.
    LocalFile().create_folder(nested);
    EXPECT_TRUE(QFileInfo(nested).isDir());
    // Three ways to name an existing folder: the same path, the same with a trailing slash, and a
    // parent made by the call above. Each message must echo the path exactly as passed, trailing
    // slash included.
    for (const QString& again : {nested, nested + "/", dir.filePath("a")}) {
        SCOPED_TRACE(again.toStdString());
        try {
            LocalFile().create_folder(again);
            ADD_FAILURE() << "no error";
        } catch (const DiskAccessError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), "The folder " + again + " already exists");
        }
    }
    // The refusals must leave the folder in place.
    EXPECT_TRUE(QFileInfo(nested).isDir());
}

TEST_F(DiskAccessTest, CreateFolderFailuresThrowWithTheReason)
{
    const QString file = write("plain.txt", "x");
    struct Case {
        QString path;
        const char* expected;
    };
    // The cases are a regular file, a path below that file (whose reason comes from the system),
    // an empty path and a path holding a NUL.
    const Case cases[] = {
        {file, "a file of that name exists"},
        {file + "/below", "Not a directory"},
        {QString(), "no path"},
        // The system would make "new" and stop at the NUL.
        {dir.filePath("new") + QChar(0) + "dir/x", "holds a NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            LocalFile().create_folder(c.path);
            ADD_FAILURE() << "no error";
        } catch (const DiskAccessError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // After all failures the temporary folder must hold only plain.txt, so no case, the NUL one
    // included, may have created anything.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"plain.txt"}));
}

// Failures that the system reports while making the folder, with its reason.
TEST_F(DiskAccessTest, CreateFolderReportsTheSystemsReason)
{
    const QString locked = dir.filePath("locked");
    QDir().mkpath(locked);
    // The owner may list and enter the folder but not write in it, so making a folder inside fails
    // for a user who is not root.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString loop = dir.filePath("loop");
    ASSERT_TRUE(QFile::link(loop, loop));  // a link to itself: root cannot go through it either
    struct Case {
        QString path;
        const char* expected;
        bool needs_permissions;  // root writes into every folder
    };
    const Case cases[] = {
        {locked + "/new", "Permission denied", true},
        {loop + "/new", "Too many levels of symbolic links", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The permission case is skipped rather than failed under effective uid 0.
        if (c.needs_permissions && ::geteuid() == 0)
            continue;
        try {
            LocalFile().create_folder(c.path);
            ADD_FAILURE() << "no error";
        } catch (const DiskAccessError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path.toStdString()), std::string::npos) << e.what();
        }
        // No failing case may leave its target behind.
        EXPECT_FALSE(QFileInfo(c.path).exists());
    }
    // Write permission is restored so QTemporaryDir can delete the tree when the fixture ends.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
