#pragma once
// Core definitions shared by every module: kinds of source and engines, operation results,
// assertions and a few text helpers.

#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace korvanecore {

// Thrown by KRV_ASSERT; the text is exactly the one given to the check.
class AssertionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace korvanecore

// A contract check that stays on in every build type (not <cassert>); -DKRV_NO_ASSERT compiles it out.
#ifdef KRV_NO_ASSERT
#define KRV_ASSERT(cond, text) ((void)0)
#else
#define KRV_ASSERT(cond, text)                                                 \
    do {                                                                       \
        if (!(cond))                                                           \
            throw ::korvanecore::AssertionError(std::string(text));           \
    } while (false)
#endif

namespace korvanecore {

struct CoreDef {
    // True turns some reply kind checks into assertions.
    static inline bool DEBUG = false;
    // The application's folder for temporary files: korvane/ in the temporary folder the user
    // named (TMPDIR, as QDir::tempPath() gives it) when that is a folder other than the root,
    // else in the system's own (system_temp_folder()) when that is a real sticky folder of
    // root's; korvane/ is made there (mode 0700) when missing. Absent, with `refusal` set to a
    // sentence naming the folders looked for, when there is neither: then nothing is made.
    static std::optional<QString> TEMP_FOLDER(QString* refusal = nullptr);
    static void set_temp_folder(const std::optional<QString>& folder);  // absent restores the default
    // The system's default temporary folder, "/tmp" (tests put a folder of theirs in its place).
    static QString system_temp_folder();
    static void set_system_temp_folder(const std::optional<QString>& folder);  // absent restores it
};

enum class KRVConn {
    LOCAL_FILE,
    NODE_FILE,
    S3,
    REDSHIFT,
    ATHENA,
    SNOWFLAKE,
    HIVE_HADOOP,
    POSTGRESQL,
    MYSQL,
    SQLITE,
    MSSQL,
    ORACLE,
    ELASTIC_SEARCH,
    AWS_ELASTIC_SEARCH,
    CUSTOM_DB,
};

// Member name in upper case, e.g. "HIVE_HADOOP".
QString krv_conn_name(KRVConn conn);
const std::vector<KRVConn>& all_krv_conns();

enum class KRVEng {
    PANDAS,
    DASK,
    RAPIDS,
    RAPIDS_MULTI,
    SPARK,
};

QString krv_eng_name(KRVEng eng);
const std::vector<KRVEng>& all_krv_engs();

// The outcome of an operation; `error()` is always the opposite of `success`.
struct OPResult {
    bool success = true;
    std::optional<QString> msg;
    std::optional<QString> details;

    bool error() const { return !success; }
    QString to_text() const;

    static OPResult ok(std::optional<QString> msg = std::nullopt);
    static OPResult failed(std::optional<QString> msg, std::optional<QString> details = std::nullopt);
};

// Display names of the kinds of source.
struct KRVConnNames {
    static QString get_name(KRVConn conn);
};

// Icon files of the kinds of source (Qt resource paths).
struct KRVConnIcons {
    static QString get_icon_path(KRVConn conn);
};

// A value formatted as text, "None" when absent.
QString text_or_none(const std::optional<QString>& value);
QString text_or_none(const std::optional<qint64>& value);
QString text_or_none(const std::optional<int>& value);

}  // namespace korvanecore
