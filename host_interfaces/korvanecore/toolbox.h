#pragma once
// Small path, platform and arithmetic helpers.

#include <QString>

#include <optional>

namespace korvanecore {

struct FilePathUtil {
    // The suffix of the last path component with its dot (".sh"), "" when there is none.
    static QString get_extension(const QString& path);
    // True when the path's encoded (file-system) form holds a NUL byte: the system calls would
    // stop there and act on a shorter path than the one that was checked.
    static bool holds_nul(const QString& path);
    // The path (or any text) for a message, a field or a log line, with what would act on the
    // text instead of showing in it written as "\uXXXX" ("\UXXXXXXXX" beyond U+FFFF): control
    // characters (below U+0020, U+007F to U+009F), format characters (Unicode category Cf: the
    // bidirectional embeddings, overrides and isolates that reorder a text, the zero-width marks
    // that hide in it), the line and paragraph separators U+2028 and U+2029, a lone surrogate,
    // and a code point that Qt's Unicode tables do not know (category Other_NotAssigned:
    // unassigned, a noncharacter such as U+FFFE, or assigned by a later Unicode than Qt's, such
    // as the format characters U+0890 and U+0891). So none is lost, reorders or splits a line,
    // or cuts the message short. Private-use characters show as they are (a font may draw
    // them). A text with none of them comes back as it is (shared, not copied).
    static QString printable(const QString& path);
    // The same for a message of several lines shown in a box: line feeds and tabs stay.
    static QString printable_lines(const QString& text);
};

struct OSHelper {
    static bool is_windows();
    static QString user_home();

    // Test overrides; absent restores the real value.
    static void override_is_windows(std::optional<bool> value);
    static void override_user_home(std::optional<QString> value);
};

struct MathUtil {
    // Rows for a percentage of a total (may be fractional).
    static double calculate_with_percentage(double total, double percentage);
    // Part as a percentage of total; 0 when total is 0.
    static double to_percentage(double part, double total);
};

}  // namespace korvanecore
