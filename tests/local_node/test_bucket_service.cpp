// The local test node's buckets: key pairs, bucket lists, levels of a bucket, previews of keys,
// folder creation, and bucket names and keys that try to leave their bucket.

#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/local_node/bucket_service.h"
#include "tests/local_node/node_fixture.h"

#include <algorithm>
#include <functional>
#include <map>

using namespace korvanecore;

namespace {

// ID and SECRET form the second pair written to buckets.ini in SetUp. The secret holds "/" and
// "+", which must match literally.
const QString ID = "TESTKEYID";
const QString SECRET = "test/secret+key";

class BucketServiceTest : public NodeFixture {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        // Two sections, each an access key id with its secret. Requests are accepted only with one
        // of these pairs.
        write(root + "/buckets/buckets.ini", "[first]\naws_access_key_id=OTHERID\naws_secret_access_key=other\n"
                                             "[second]\naws_access_key_id=" + ID.toUtf8() +
                                                 "\naws_secret_access_key=" + SECRET.toUtf8() + "\n");
        // The sales bucket holds a 2024 folder with q1.csv (2 rows) and q2.csv (3 rows), a text
        // file, names differing in letter case, a parquet file and an empty folder. archive is an
        // empty second bucket.
        write(root + "/buckets/sales/2024/q1.csv", "id,amount\n1,10\n2,20\n");
        write(root + "/buckets/sales/2024/q2.csv", "id,amount\n3,30\n4,40\n5,50\n");
        write(root + "/buckets/sales/2024/notes.txt", "not data\n");
        write(root + "/buckets/sales/Beta.csv", "id\n1\n");
        write(root + "/buckets/sales/alpha.csv", "id\n1\n");
        write(root + "/buckets/sales/table.parquet", "PAR1");
        QDir().mkpath(root + "/buckets/sales/empty");
        QDir().mkpath(root + "/buckets/archive");
    }

    // Builds a connection conf for a bucket. Keys default to absent and credentials default to the
    // accepted second pair.
    static std::shared_ptr<S3ConnConf> s3(const QString& bucket, std::optional<QStringList> keys = std::nullopt,
                                          const QString& id = ID, const QString& secret = SECRET)
    {
        return std::make_shared<S3ConnConf>(S3ConnConf::Args{
            .aws_access_key_id = id, .aws_secret_access_key = secret, .s3_bucket = bucket, .s3_keys = keys});
    }

    // max_size defaults to 1000, the cap the listing test exceeds with 1001 files.
    std::shared_ptr<GetObjectStorageMetaResponse> level(const std::shared_ptr<S3ConnConf>& conf,
                                                         std::optional<QString> prefix, int max_size = 1000)
    {
        return ask<GetObjectStorageMetaResponse>(
            GetObjectStorageMetaRequest{.conn_conf = conf, .prefix = std::move(prefix), .max_size = max_size});
    }
    std::shared_ptr<PreviewResponse> preview(const std::shared_ptr<S3ConnConf>& conf)
    {
        return ask<PreviewResponse>(PreviewRequest{.conn_conf = conf});
    }
    std::shared_ptr<CreateFolderResponse> create_folder(const std::shared_ptr<S3ConnConf>& conf, const QString& key)
    {
        return ask<CreateFolderResponse>(CreateFolderRequest{.full_path = key, .conn_conf = conf});
    }
    std::shared_ptr<ListBucketsResponse> buckets(const std::shared_ptr<S3ConnConf>& conf)
    {
        return ask<ListBucketsResponse>(ListBucketsRequest{.conn_conf = conf});
    }

    // Includes hidden entries, so a stray dot-file created in the outside folder is caught as
    // well.
    QStringList entries_outside() const
    {
        return QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

// An absent meta_list gives an empty list, so failed replies compare as no keys.
QStringList keys_of(const GetObjectStorageMetaResponse& reply)
{
    QStringList keys;
    for (const auto& meta : reply.meta_list.value_or(std::vector<ObjectStorageMeta>{}))
        keys << meta.key;
    return keys;
}

}  // namespace

// Each credential case is checked against all four request kinds: listing buckets, listing a
// level, previewing and creating a folder.
TEST_F(BucketServiceTest, OnlyAcceptedKeyPairsReachTheBuckets)
{
    struct Case {
        const char* name;
        QString id;
        QString secret;
        bool accepted;
    };
    const Case cases[] = {
        {"the second pair", ID, SECRET, true},
        {"the first pair", "OTHERID", "other", true},
        {"wrong secret", ID, "other", false},
        {"secret of another pair", "OTHERID", SECRET, false},
        {"unknown id", "NOBODY", SECRET, false},
        {"id in another case", ID.toLower(), SECRET, false},
        {"empty id", "", SECRET, false},
        {"empty secret", ID, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto conf = s3("sales", QStringList{"sales/2024/q1.csv"}, c.id, c.secret);
        const auto listed = buckets(conf);
        const auto shown = level(conf, "");
        // Preview keys are relative to the bucket ("2024/q1.csv"), unlike the key passed in conf
        // above.
        const auto sampled = preview(s3("sales", QStringList{"2024/q1.csv"}, c.id, c.secret));
        // The folder name carries the case index (&c - cases), e.g. made_2 for the third case.
        // Each case thus makes its own folder, and the check below can tie its existence to
        // acceptance.
        const auto made = create_folder(conf, "made_" + QString::number(&c - cases));
        for (const RpcResponse* reply : {static_cast<RpcResponse*>(listed.get()), static_cast<RpcResponse*>(shown.get()),
                                         static_cast<RpcResponse*>(sampled.get()), static_cast<RpcResponse*>(made.get())}) {
            EXPECT_EQ(reply->op_result.success, c.accepted) << reply->op_result.to_text().toStdString();
            if (!c.accepted) {
                ASSERT_TRUE(reply->op_result.msg);
                EXPECT_TRUE(reply->op_result.msg.value_or(QString()).startsWith("Access denied")) << reply->op_result.msg.value_or(QString()).toStdString();
                // A refusal never echoes the secret, whatever pair was offered.
                EXPECT_FALSE(reply->op_result.to_text().contains(SECRET));
            }
        }
        EXPECT_EQ(listed->buckets.has_value(), c.accepted);
        EXPECT_EQ(shown->meta_list.has_value(), c.accepted);
        EXPECT_EQ(sampled->csv_str.isEmpty(), !c.accepted);
        EXPECT_EQ(QFileInfo(root + "/buckets/sales/made_" + QString::number(&c - cases)).isDir(), c.accepted);
    }

    // Without the credentials file no pair is accepted.
    ASSERT_TRUE(QFile::remove(root + "/buckets/buckets.ini"));
    // With buckets.ini gone, even the formerly accepted default pair is refused. The message names
    // the missing file.
    const auto listed = buckets(s3("sales"));
    EXPECT_TRUE(listed->op_result.error());
    EXPECT_FALSE(listed->buckets);
    EXPECT_TRUE(listed->op_result.msg.value_or(QString()).startsWith("Access denied")) << listed->op_result.msg.value_or(QString()).toStdString();
    EXPECT_TRUE(listed->op_result.msg.value_or(QString()).contains("buckets.ini"));
}

// buckets.ini is read by the application's INI reader: a pair holds what is written after "="
// (without surrounding blanks), whatever its characters.
TEST_F(BucketServiceTest, KeyPairsHoldExactlyWhatIsWrittenAfterTheEqualsSign)
{
    // Each case rewrites buckets.ini with one pair whose secret is c.written, then offers
    // c.offered.
    struct Case {
        const char* name;
        QString written;  // the secret as written after "aws_secret_access_key ="
        QString offered;
        bool accepted;
    };
    const Case cases[] = {
        {"a comma", "abc,def", "abc,def", true},
        {"a semicolon", "abc ;def", "abc ;def", true},
        {"a hash", "abc #def", "abc #def", true},
        {"quotes", "\"abc\"", "\"abc\"", true},
        {"backslashes", "a\\b\\n", "a\\b\\n", true},
        {"a leading @", "@Variant(abc)", "@Variant(abc)", true},
        {"an equals sign", "a=b:c", "a=b:c", true},
        {"non-ASCII", QString::fromUtf8("gëhéim€秘密"), QString::fromUtf8("gëhéim€秘密"), true},
        {"surrounding blanks, offered with them", "\t  padded \t", "  padded ", true},
        {"surrounding blanks, offered without", "  padded  ", "padded", true},
        {"a comma: the part before it", "abc,def", "abc", false},
        {"a semicolon: the part before it", "abc ;def", "abc", false},
        {"a blank inside counts", "ab cd", "abcd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CRLF line ends and a leading comment are part of every file. Nothing follows "=", so the
        // blanks at the start of c.written are the ones around the value.
        write(root + "/buckets/buckets.ini",
              "; pairs\r\n[awkward]\r\naws_access_key_id = AWKWARD\r\naws_secret_access_key =" + c.written.toUtf8() + "\r\n");
        // Both the padded and the unpadded offers of a padded secret are expected to be accepted.
        // A blank inside a secret still counts ("ab cd" against "abcd").
        const auto listed = buckets(s3("sales", std::nullopt, "AWKWARD", c.offered));
        EXPECT_EQ(listed->op_result.success, c.accepted) << listed->op_result.to_text().toStdString();
    }

    // A malformed file accepts nothing and says where it is malformed.
    write(root + "/buckets/buckets.ini", "[pair]\naws_access_key_id=ONE\naws_secret_access_key=first\nbroken\n");
    const auto malformed = buckets(s3("sales", std::nullopt, "ONE", "first"));
    EXPECT_FALSE(malformed->op_result.success);
    EXPECT_EQ(malformed->op_result.msg, "Access denied: Line 4 of buckets/buckets.ini is malformed (expected "
                                        "[section], key = value under a section, or a comment)");
}

// One INI rule: a section given again is the same section, a key given again takes the later
// value; so a secret is rotated by appending the section with the new secret. A section that
// does not give both keys makes the file malformed, naming the section and its line.
TEST_F(BucketServiceTest, ARepeatedSectionIsOnePairWhoseLaterKeysWin)
{
    struct Offer {
        QString id;
        QString secret;
        bool accepted;
    };
    struct Case {
        const char* name;
        QByteArray text;
        std::vector<Offer> offers;
        // Empty when the file is well formed; then only success is checked.
        QString error;  // the refusal of every offer when the file is malformed
    };
    const Case cases[] = {
        {"a secret rotated by appending the section",
         "[local-test]\naws_access_key_id=ONE\naws_secret_access_key=old\n"
         "[other]\naws_access_key_id=TWO\naws_secret_access_key=two\n"
         "[local-test]\naws_secret_access_key=new\n",
         {{"ONE", "new", true}, {"ONE", "old", false}, {"TWO", "two", true}},
         {}},
        {"both keys given again",
         "[pair]\naws_access_key_id=ONE\naws_secret_access_key=first\n"
         "[pair]\naws_access_key_id=TWO\naws_secret_access_key=old\naws_secret_access_key=second\n",
         {{"TWO", "second", true}, {"ONE", "first", false}, {"TWO", "old", false}, {"ONE", "second", false}},
         {}},
        {"names are compared exactly", "[Pair]\naws_access_key_id=ONE\naws_secret_access_key=first\n"
                                       "[pair]\naws_access_key_id=TWO\naws_secret_access_key=second\n",
         {{"ONE", "first", true}, {"TWO", "second", true}},
         {}},
        {"a section without its secret", "[good]\naws_access_key_id=ONE\naws_secret_access_key=first\n\n"
                                         "[half]\naws_access_key_id=TWO\n",
         {{"ONE", "first", false}, {"TWO", "", false}},
         "Access denied: Line 5 of buckets/buckets.ini is malformed: the section [half] gives no aws_secret_access_key"},
        {"a section with a misspelt key", "[typo]\naws_acess_key_id=ONE\naws_secret_access_key=first\n",
         {{"ONE", "first", false}},
         "Access denied: Line 1 of buckets/buckets.ini is malformed: the section [typo] gives no aws_access_key_id"},
        {"an empty section, named by its first line", "[empty]\n; nothing yet\n[good]\naws_access_key_id=ONE\n"
                                                      "aws_secret_access_key=first\n[empty]\n",
         {{"ONE", "first", false}},
         "Access denied: Line 1 of buckets/buckets.ini is malformed: the section [empty] gives no aws_access_key_id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(root + "/buckets/buckets.ini", c.text);
        for (const Offer& offer : c.offers) {
            SCOPED_TRACE((offer.id + " / " + offer.secret).toStdString());
            // An empty secret in the table is sent as "x", so the refusal comes from the file and
            // not from the empty secret that the first test already refuses.
            const auto listed = buckets(s3("sales", std::nullopt, offer.id, offer.secret.isEmpty() ? "x" : offer.secret));
            EXPECT_EQ(listed->op_result.success, offer.accepted) << listed->op_result.to_text().toStdString();
            // For a malformed file, every offer gets the same message naming the section and its
            // line.
            if (!c.error.isEmpty()) {
                EXPECT_EQ(listed->op_result.msg, c.error);
            }
        }
    }
}

// buckets.ini is read as bytes: a NUL byte or bytes that are not UTF-8 make it malformed, so no
// pair of it is accepted (a secret abc<NUL>def is not matched by abc, nor two secrets that
// differ only in such bytes by one text), and the refusal names the line.
TEST_F(BucketServiceTest, AKeyPairFileHoldingANulOrBytesThatAreNotUtf8AcceptsNothing)
{
    using namespace std::string_literals;
    const QString nul(QChar(0));
    // U+FFFD, the character a lenient UTF-8 decoder puts in place of bytes it cannot read.
    const QString replacement(QChar(0xFFFD));
    const struct {
        const char* name;
        std::string secret;  // as written after "aws_secret_access_key="
        QStringList offered;
        QString error;
    } cases[] = {
        {"NUL", "abc\0def"s, {"abc", "abc" + nul + "def", "abcdef"}, "Line 6 of buckets/buckets.ini holds a NUL character"},
        {"not UTF-8", "s\xFFt", {"s" + replacement + "t", "st"},
         "Line 6 of buckets/buckets.ini holds bytes that are not UTF-8"},
        {"Latin-1", "gr\xFC\xDF", {"gr" + replacement + replacement, QString::fromLatin1("gr\xFC\xDF")},
         "Line 6 of buckets/buckets.ini holds bytes that are not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(root + "/buckets/buckets.ini", "[first]\naws_access_key_id=" + ID.toUtf8() + "\naws_secret_access_key=" +
                                                 SECRET.toUtf8() + "\n[odd]\naws_access_key_id=ODD\n" +
                                                 "aws_secret_access_key=" + QByteArray::fromStdString(c.secret) + "\n");
        // Neither the text cut at the odd bytes nor its decoded or byte-dropped forms may match.
        for (const QString& offered : c.offered) {
            const auto listed = buckets(s3("sales", std::nullopt, "ODD", offered));
            EXPECT_FALSE(listed->op_result.success) << offered.toStdString();
            EXPECT_EQ(listed->op_result.msg, "Access denied: " + c.error);
        }
        // Nothing of the file applies, the pair before that line neither.
        EXPECT_FALSE(buckets(s3("sales"))->op_result.success);
    }
}

TEST_F(BucketServiceTest, BucketsAreTheBucketFolders)
{
    // A hidden folder, a loose file and a link to the outside folder are placed under buckets/.
    // None of them appears in the list below.
    write(root + "/buckets/.hidden/x.csv", "a\n1\n");
    write(root + "/buckets/loose.csv", "a\n1\n");
    ASSERT_TRUE(QFile::link(outside, root + "/buckets/escape"));

    const auto listed = buckets(s3("ignored-bucket"));
    ASSERT_TRUE(listed->op_result.success) << listed->op_result.to_text().toStdString();
    ASSERT_TRUE(listed->buckets);
    // Sorted names; the bucket named in the request plays no part in listing buckets.
    EXPECT_EQ(*listed->buckets, QStringList({"archive", "sales"}));

    // Without bucket folders the list is empty, not absent.
    for (const QString& name : {QString("sales"), QString("archive"), QString(".hidden")})
        ASSERT_TRUE(QDir(root + "/buckets/" + name).removeRecursively());
    const auto none = buckets(s3("sales"));
    EXPECT_TRUE(none->op_result.success);
    EXPECT_EQ(none->buckets, QStringList());
}

TEST_F(BucketServiceTest, ALevelHasKeysRelativeToTheBucketFoldersFirst)
{
    const auto top = level(s3("sales"), "");
    ASSERT_TRUE(top->op_result.success) << top->op_result.to_text().toStdString();
    // Folders come first, then files in an order that ignores letter case (alpha.csv before
    // Beta.csv). Folder keys end with "/".
    EXPECT_EQ(keys_of(*top), QStringList({"2024/", "empty/", "alpha.csv", "Beta.csv", "table.parquet"}));
    for (const auto& meta : *top->meta_list) {
        EXPECT_EQ(meta.prefix, QString(""));
        EXPECT_EQ(meta.children_loaded, StorageMetaChildrenLoadStatus::NOT_LOADED);
        EXPECT_EQ(meta.is_folder, meta.key.endsWith('/'));
        EXPECT_EQ(meta.name + (meta.is_folder ? "/" : ""), meta.key);
    }
    // An absent prefix lists the same top level as an empty one.
    EXPECT_EQ(keys_of(*level(s3("sales"), std::nullopt)), keys_of(*top));

    // A prefix with or without its slash gives keys that carry "2024/". The first entry,
    // notes.txt, is 9 bytes: "not data\n".
    for (const QString& prefix : {QString("2024/"), QString("2024")}) {
        SCOPED_TRACE(prefix.toStdString());
        const auto inner = level(s3("sales"), prefix);
        ASSERT_TRUE(inner->op_result.success) << inner->op_result.to_text().toStdString();
        EXPECT_EQ(keys_of(*inner), QStringList({"2024/notes.txt", "2024/q1.csv", "2024/q2.csv"}));
        EXPECT_EQ(inner->meta_list->front().prefix, QString("2024/"));
        EXPECT_EQ(inner->meta_list->front().size.toLongLong(), 9);
    }

    // A cut listing says so.
    const auto cut = level(s3("sales"), "", 2);
    EXPECT_TRUE(cut->op_result.success);
    EXPECT_EQ(keys_of(*cut), QStringList({"2024/", "empty/"}));
    EXPECT_EQ(cut->op_result.msg, "Showing the first 2 of 5 entries");
    // Names f0000 to f1000 are zero-padded to four digits, so they sort in number order. 1001
    // entries exceed the default cap of 1000, and the message uses thousands separators.
    for (int i = 0; i < 1001; ++i)
        write(root + QString("/buckets/sales/many/f%1.csv").arg(i, 4, 10, QChar('0')), "");
    const auto many = level(s3("sales"), "many/");
    EXPECT_TRUE(many->op_result.success);
    EXPECT_EQ(many->meta_list->size(), 1000u);
    EXPECT_EQ(many->op_result.msg, "Showing the first 1,000 of 1,001 entries");
    // An uncut listing carries no message at all.
    EXPECT_FALSE(level(s3("sales"), "")->op_result.msg);

    struct Failure {
        const char* name;
        std::shared_ptr<S3ConnConf> conf;
        QString prefix;
        QString message_part;
    };
    // Missing bucket, empty bucket name, missing folder, and a file given as the prefix.
    const Failure failures[] = {
        {"no such bucket", s3("missing"), "", "The bucket missing does not exist"},
        {"no bucket", s3(""), "", "No bucket was given"},
        {"no such folder", s3("sales"), "nowhere/", "does not exist"},
        {"a file as prefix", s3("sales"), "alpha.csv", "not a folder"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        const auto reply = level(f.conf, f.prefix);
        EXPECT_TRUE(reply->op_result.error());
        EXPECT_FALSE(reply->meta_list);
        ASSERT_TRUE(reply->op_result.msg);
        EXPECT_TRUE(reply->op_result.msg.value_or(QString()).contains(f.message_part)) << reply->op_result.msg.value_or(QString()).toStdString();
    }
}

TEST_F(BucketServiceTest, PreviewsSampleCsvKeysAndFolders)
{
    struct Case {
        const char* name;
        QStringList keys;
        std::optional<QString> method;
        std::optional<qint64> rows;
        std::vector<qint64> ids;   // sampled rows
        qint64 total_rows;         // of the whole selection
        qint64 total_size;
    };
    // Sizes are read from disk, so expected totals follow the bytes written in SetUp.
    const qint64 q1 = QFileInfo(root + "/buckets/sales/2024/q1.csv").size();
    const qint64 q2 = QFileInfo(root + "/buckets/sales/2024/q2.csv").size();
    // The suffix rule of the explorer, letter case included.
    write(root + "/buckets/sales/caps/a.csv", "id,amount\n1,10\n");
    write(root + "/buckets/sales/caps/B.CSV", "id,amount\n2,20\n");
    const qint64 caps = QFileInfo(root + "/buckets/sales/caps/a.csv").size();
    // The folder's rows run 1,2 from q1 then 3,4,5 from q2. TOP 3 gives 1,2,3, crossing into q2.
    // BOTTOM 4 gives 2,3,4,5. Method names are matched in any letter case. Zero rows still count
    // all 5.
    const Case cases[] = {
        {"one key", {"2024/q2.csv"}, std::nullopt, std::nullopt, {3, 4, 5}, 3, q2},
        {"a folder key: all its CSV files", {"2024/"}, std::nullopt, std::nullopt, {1, 2, 3, 4, 5}, 5, q1 + q2},
        {"a folder key without its slash", {"2024"}, std::nullopt, std::nullopt, {1, 2, 3, 4, 5}, 5, q1 + q2},
        {"two keys, in their order", {"2024/q2.csv", "2024/q1.csv"}, std::nullopt, std::nullopt, {3, 4, 5, 1, 2}, 5,
         q1 + q2},
        {"TOP spans the files", {"2024/"}, "TOP", 3, {1, 2, 3}, 5, q1 + q2},
        {"BOTTOM spans the files", {"2024/"}, "bottom", 4, {2, 3, 4, 5}, 5, q1 + q2},
        {"ALL", {"2024/"}, "All", std::nullopt, {1, 2, 3, 4, 5}, 5, q1 + q2},
        {"no rows, all counted", {"2024/"}, "TOP", 0, {}, 5, q1 + q2},
        {"a folder key: .csv files only, in this case", {"caps/"}, std::nullopt, std::nullopt, {1}, 1, caps},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto conf = s3("sales", c.keys);
        conf->sampling_method = c.method;
        conf->sample_size = c.rows;
        const auto reply = preview(conf);
        ASSERT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
        const auto df = DataFrame::from_csv(reply->csv_str);
        EXPECT_EQ(df->column_count(), 2);
        std::vector<qint64> ids;
        for (qint64 r = 0; r < df->row_count(); ++r)
            ids.push_back(df->cell(r, 0).toLongLong());
        EXPECT_EQ(ids, c.ids);
        ASSERT_TRUE(reply->selection_stats);
        EXPECT_EQ(reply->selection_stats->total_rows, c.total_rows);
        EXPECT_EQ(reply->selection_stats->total_size_in_bytes, c.total_size);
        // For the 2024 folder, the ratio is (q1 + q2) bytes over 5 rows.
        EXPECT_DOUBLE_EQ(reply->selection_stats->size_per_row, double(c.total_size) / double(c.total_rows));
    }

    // The sampling fields are those of node files.
    auto bottom = s3("sales", QStringList{"2024/q2.csv"});
    // BOTTOM with one row of q2 gives its last id, 5.
    bottom->sampling_method = "bottom";
    bottom->sample_size = 1;
    const auto last = preview(bottom);
    ASSERT_TRUE(last->op_result.success);
    EXPECT_EQ(DataFrame::from_csv(last->csv_str)->cell(0, 0).toLongLong(), 5);

    struct Failure {
        const char* name;
        std::optional<QStringList> keys;
        QString message_part;
    };
    const Failure failures[] = {
        {"no keys", std::nullopt, "No key was given to preview"},
        {"empty keys", QStringList{}, "No key was given to preview"},
        {"parquet", QStringList{"table.parquet"}, "parquet is not supported by the local test node"},
        {"parquet after a CSV key", QStringList{"alpha.csv", "table.parquet"},
         "parquet is not supported by the local test node"},
        {"a folder without CSV files", QStringList{"empty/"}, "No CSV file to preview in empty/"},
        {"a missing key", QStringList{"2024/q9.csv"}, "does not exist"},
        {"a text key", QStringList{"2024/notes.txt"}, "previews CSV files only"},
        {"a key of another case", QStringList{"caps/B.CSV"}, "previews CSV files only"},
        {"files of other columns", QStringList{"mixed/"},
         "Cannot preview mixed/: The columns of mixed/b.csv differ from those of mixed/a.csv"},
        {"a key of other columns", QStringList{"2024/q1.csv", "alpha.csv"},
         "The columns of alpha.csv differ from those of 2024/q1.csv"},
        {"an empty file among others", QStringList{"blank/"}, "Cannot preview blank/: blank/b.csv is empty"},
        {"a malformed file among others", QStringList{"bad/"}, "Malformed CSV file 'bad/b.csv'"},
    };
    // mixed has a different second header, blank has an empty second file, and bad's second file
    // leaves a quote open.
    write(root + "/buckets/sales/mixed/a.csv", "id,amount\n1,10\n");
    write(root + "/buckets/sales/mixed/b.csv", "id,total\n2,20\n");
    write(root + "/buckets/sales/blank/a.csv", "id\n1\n");
    write(root + "/buckets/sales/blank/b.csv", "");
    write(root + "/buckets/sales/bad/a.csv", "id\n1\n");
    write(root + "/buckets/sales/bad/b.csv", "id\n2\n\"open\n");
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        const auto reply = preview(s3("sales", f.keys));
        EXPECT_TRUE(reply->op_result.error());
        EXPECT_TRUE(reply->csv_str.isEmpty());
        EXPECT_FALSE(reply->selection_stats);
        ASSERT_TRUE(reply->op_result.msg);
        EXPECT_TRUE(reply->op_result.msg.value_or(QString()).contains(f.message_part)) << reply->op_result.msg.value_or(QString()).toStdString();
        // Messages name keys within the bucket, never the node folder on disk.
        EXPECT_FALSE(reply->op_result.msg.value_or(QString()).contains(root)) << "names the local path";
    }
}

// RANDOM draws from the files as from one: every row of either file is as likely, and the rows
// keep their order.
TEST_F(BucketServiceTest, RandomSamplesOfAFolderDrawFromAllItsRowsAlike)
{
    std::map<qint64, int> seen;
    const int draws = 1000;
    // Seeds 1 to 1000 each draw 2 of the folder's 5 rows. The tally checks that rows from both
    // files come up equally often.
    for (quint64 seed = 1; seed <= draws; ++seed) {
        manager.set_random_seed(seed);
        auto conf = s3("sales", QStringList{"2024/"});
        conf->sampling_method = "RANDOM";
        conf->sample_size = 2;
        const auto reply = preview(conf);
        ASSERT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
        const auto df = DataFrame::from_csv(reply->csv_str);
        ASSERT_EQ(df->row_count(), 2);
        // Drawn rows keep their file order, so the first id is always the smaller one.
        ASSERT_LT(df->cell(0, 0).toLongLong(), df->cell(1, 0).toLongLong());
        for (qint64 r = 0; r < 2; ++r)
            ++seen[df->cell(r, 0).toLongLong()];
        ASSERT_EQ(reply->selection_stats->total_rows, 5);
    }
    // Each of the 5 rows is drawn with probability 2/5: 400 times expected, sd about 15.5.
    ASSERT_EQ(seen.size(), 5u);
    for (const auto& [id, times] : seen)
        EXPECT_NEAR(times, draws * 2 / 5, 60) << "row " << id;

    // The seed is set once, yet both previews match, so each preview starts again from the seed
    // instead of continuing one stream.
    manager.set_random_seed(7);
    auto conf = s3("sales", QStringList{"2024/"});
    conf->sampling_method = "RANDOM";
    conf->sample_size = 3;
    EXPECT_EQ(preview(conf)->csv_str, preview(conf)->csv_str);
}

TEST_F(BucketServiceTest, CreatesFolderKeysInTheBucket)
{
    // Keys with and without a trailing slash are both accepted. Missing parents ("new/") are
    // created along the way.
    for (const QString& key : {QString("new/deeper/"), QString("2024/inner")}) {
        SCOPED_TRACE(key.toStdString());
        const auto made = create_folder(s3("sales"), key);
        EXPECT_TRUE(made->op_result.success) << made->op_result.to_text().toStdString();
        EXPECT_TRUE(QFileInfo(root + "/buckets/sales/" + key).isDir());
    }
    const auto listed = level(s3("sales"), "new/");
    EXPECT_EQ(keys_of(*listed), QStringList({"new/deeper/"}));

    // A folder key that exists is refused by its name in the bucket.
    const auto again = create_folder(s3("sales"), "empty/");
    EXPECT_TRUE(again->op_result.error());
    EXPECT_EQ(again->op_result.msg, "The folder s3://sales/empty already exists");

    // An empty key, an existing file and a missing bucket are refused, and the missing bucket is
    // not created.
    EXPECT_TRUE(create_folder(s3("sales"), "")->op_result.error());
    EXPECT_TRUE(create_folder(s3("sales"), "alpha.csv")->op_result.error());
    EXPECT_TRUE(create_folder(s3("missing"), "x/")->op_result.error());
    EXPECT_FALSE(QFileInfo::exists(root + "/buckets/missing"));
}

// A bucket is a direct child folder of buckets/ once links are resolved: a link to the node's
// folder or to buckets/ would serve every node file, buckets.ini included.
TEST_F(BucketServiceTest, LinksToTheNodeFolderOrTheBucketsFolderAreNoBuckets)
{
    ASSERT_TRUE(QFile::link(root, root + "/buckets/node_link"));
    ASSERT_TRUE(QFile::link(root + "/buckets", root + "/buckets/buckets_link"));
    ASSERT_TRUE(QFile::link(root + "/buckets/sales/2024", root + "/buckets/inner_link"));
    // archive under another name resolves to a direct child of buckets/, so it is listed and
    // usable.
    ASSERT_TRUE(QFile::link(root + "/buckets/archive", root + "/buckets/alias"));  // another name of a bucket

    const auto listed = buckets(s3("sales"));
    ASSERT_TRUE(listed->buckets);
    // Links to the node folder, to buckets/ itself and to a folder inside a bucket are left out.
    EXPECT_EQ(*listed->buckets, QStringList({"alias", "archive", "sales"}));

    const local_node::NodePathResolver resolver(root);
    for (const QString& bucket : {QString("node_link"), QString("buckets_link"), QString("inner_link")}) {
        SCOPED_TRACE(bucket.toStdString());
        const QString message = "The bucket " + bucket + " does not exist on the local test node";
        const auto shown = level(s3(bucket), "");
        EXPECT_FALSE(shown->meta_list);
        EXPECT_EQ(shown->op_result.msg, message);
        const auto sampled = preview(s3(bucket, QStringList{"buckets/buckets.ini", "q1.csv"}));
        EXPECT_EQ(sampled->op_result.msg, message);
        EXPECT_TRUE(sampled->csv_str.isEmpty());
        EXPECT_EQ(create_folder(s3(bucket), "made/")->op_result.msg, message);
        // The lookup shared by the requests gives the same refusal for a key that would reach
        // buckets.ini through such a link.
        const auto located = local_node::locate_bucket_key(resolver, *s3(bucket), "buckets/buckets.ini");
        EXPECT_FALSE(located.first);
        EXPECT_EQ(located.second, message);
    }
    // No folder was made through any of the links.
    EXPECT_FALSE(QFileInfo::exists(root + "/made"));
    EXPECT_FALSE(QFileInfo::exists(root + "/buckets/made"));
    EXPECT_TRUE(level(s3("alias"), "")->op_result.success);
}

// Refusals name the bucket and the key as given, control characters written out, and never a
// local path.
TEST_F(BucketServiceTest, RefusalsEscapeControlCharactersAndNameKeysNotPaths)
{
    struct Case {
        const char* name;
        QString bucket;
        QString key;
        QString message;
    };
    const Case cases[] = {
        {"a newline in a key", "sales", "2024/q1.csv\nINFO forged line",
         "Refused the key \"2024/q1.csv\\u000aINFO forged line\": it holds a control character"},
        {"an escape sequence in a bucket name", QString("sales") + QChar(0x1b) + "[31m", "alpha.csv",
         "Refused the bucket name \"sales\\u001b[31m\": it is not a name of a bucket folder"},
        {"DEL in a key", "sales", QString("a") + QChar(0x7f) + ".csv",
         "Refused the key \"a\\u007f.csv\": it holds a control character"},
        {"a link out of the bucket", "sales", "linked.csv", "Refused the key linked.csv: it leads outside the bucket sales"},
        {"a missing key", "sales", "2024/q9.csv", "Cannot preview 2024/q9.csv: the key does not exist"},
    };
    // Points a key inside sales at the file outside the node.
    ASSERT_TRUE(QFile::link(outside + "/secret.csv", root + "/buckets/sales/linked.csv"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = preview(s3(c.bucket, QStringList{c.key}));
        EXPECT_EQ(reply->op_result.msg, c.message);
    }
    // Listing and creating below a missing folder name the key in its bucket.
    for (const auto& msg : {level(s3("sales"), "nowhere/")->op_result.msg,
                            create_folder(s3("sales"), "alpha.csv/inner/")->op_result.msg}) {
        ASSERT_TRUE(msg);
        EXPECT_FALSE(msg->contains(root)) << msg->toStdString();
        EXPECT_TRUE(msg->contains("s3://sales/")) << msg->toStdString();
    }
}

TEST_F(BucketServiceTest, BucketNamesAndKeysCannotLeaveTheirBucket)
{
    // Marker texts in another bucket and in the node's data folder let the checks detect any read
    // that leaves sales.
    write(root + "/buckets/archive/private.csv", "secret\nOTHER BUCKET\n");
    write(root + "/data/node.csv", "secret\nNODE FILE\n");
    ASSERT_TRUE(QFile::link(outside + "/secret.csv", root + "/buckets/sales/linked.csv"));
    ASSERT_TRUE(QFile::link(outside, root + "/buckets/sales/linked_folder"));
    ASSERT_TRUE(QFile::link(outside, root + "/buckets/outside_bucket"));

    struct Case {
        QString bucket;
        QString key;
    };
    // Relative climbs, absolute and backslash paths, links, embedded NUL, bucket names with ".."
    // or "/", buckets.ini as a bucket, and a bucket linked outside. Each case is tried with all
    // three request kinds.
    const Case cases[] = {
        {"sales", "../archive/private.csv"},
        {"sales", "../../data/node.csv"},
        {"sales", "../../../outside/secret.csv"},
        {"sales", "2024/../../archive/private.csv"},
        {"sales", "/etc/passwd"},
        {"sales", outside + "/secret.csv"},
        {"sales", "/home/ubuntu/data/node.csv"},
        {"sales", "..\\archive\\private.csv"},
        {"sales", "linked.csv"},
        {"sales", "linked_folder/secret.csv"},
        {"sales", QString("2024/q1.csv") + QChar(0) + "x"},
        {"..", "data/node.csv"},
        {"../data", "node.csv"},
        {"../../outside", "secret.csv"},
        {"sales/2024", "q1.csv"},
        {"buckets.ini", ""},
        {QString("sales") + QChar(0), "alpha.csv"},
        {"outside_bucket", "secret.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.bucket + " | " + c.key).toStdString());
        const auto shown = preview(s3(c.bucket, QStringList{c.key}));
        EXPECT_TRUE(shown->op_result.error());
        EXPECT_FALSE(shown->csv_str.contains("OTHER BUCKET") || shown->csv_str.contains("NODE FILE") ||
                     shown->csv_str.contains("DO NOT SHOW"));

        const auto listed = level(s3(c.bucket), c.key);
        EXPECT_TRUE(listed->op_result.error());
        EXPECT_FALSE(listed->meta_list);

        // Also tries to create a folder below each key, which the final checks confirm left
        // nothing behind.
        const auto made = create_folder(s3(c.bucket), c.key + "/made/");
        EXPECT_TRUE(made->op_result.error());
        for (const RpcResponse* reply : {static_cast<RpcResponse*>(shown.get()), static_cast<RpcResponse*>(listed.get()),
                                         static_cast<RpcResponse*>(made.get())}) {
            const QString msg = reply->op_result.msg.value_or("");
            // No local path but the key as given.
            const QString beside_key = QString(msg).remove(c.key);
            EXPECT_FALSE(beside_key.contains(root) || beside_key.contains(outside)) << msg.toStdString();
            // No character below 0x20 may appear, so NUL and other control characters in keys must
            // be written out.
            EXPECT_FALSE(std::any_of(msg.cbegin(), msg.cend(), [](QChar ch) { return ch.unicode() < 0x20; }))
                << msg.toStdString();
        }
    }
    // Only the original secret.csv remains outside, archive gained no folder, and data holds only
    // node.csv.
    EXPECT_EQ(entries_outside(), QStringList({"secret.csv"}));
    EXPECT_TRUE(QDir(root + "/buckets/archive").entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(QDir(root + "/data").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"node.csv"}));
}
