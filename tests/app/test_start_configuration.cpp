// What the application configures at start: the user's settings file, then the organisation's
// texts through the configuration centre; failures are logged, never thrown.

#include "app/start_configuration.h"
#include "host_interfaces/korvanecore/settings_source.h"
#include "host_interfaces/user_settings.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvanecore;

namespace {

// Parent folders are made first, since QFile does not create them. A failed ASSERT here returns
// only from this helper, and the calling test goes on.
void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

class StartConfigurationTest : public ::testing::Test {
protected:
    // Each test ends with no default organisation folder, so a folder set during one test does not
    // carry into the next.
    ~StartConfigurationTest() override { OrgConf::set_default_folder(std::nullopt); }

    QStringList debug_lines() const { return log.texts(LogLevel::DEBUG); }

    QTemporaryDir dir;
    // Log lines are captured by level, so tests can check the debug trail and count errors.
    LogCapture log;
};

}  // namespace

TEST_F(StartConfigurationTest, UserSettingsThenOrganisationTextsAreApplied)
{
    // Both files set theme, but only the user file sets rows, which shows both the override and
    // the keeping of values.
    write(dir.filePath("user/settings.ini"), "[start_test]\ntheme = user\nrows = 10\n");
    write(dir.filePath("org/app/01.ini"), "[start_test]\ntheme = org\n");
    const StartConfiguration start{.org_config_folder = dir.filePath("org"),
                                   .user_settings_file = dir.filePath("user/settings.ini")};

    // run reports success as true when both steps finish without error.
    EXPECT_TRUE(start.run());

    // The organisation text wins over the user file, so it is applied after the user settings.
    EXPECT_EQ(user_settings_glbl().config.get("start_test", "theme"), "org");
    EXPECT_EQ(user_settings_glbl().config.get("start_test", "rows"), "10");
    EXPECT_TRUE(debug_lines().contains("User settings read from " + dir.filePath("user/settings.ini")));
    EXPECT_TRUE(debug_lines().contains("Organisation configuration text: " + dir.filePath("org/app/01.ini")));
    EXPECT_TRUE(debug_lines().contains("Applying app.config"));
    // Only the prefix is checked; the full line is printed if it is missing.
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Application settings: ")) << debug_lines().join("\n").toStdString();
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "start_test/theme"));
    EXPECT_TRUE(log.texts(LogLevel::ERROR).isEmpty());
}

TEST_F(StartConfigurationTest, FailuresAreLoggedAndStartGoesOn)
{
    const struct {
        const char* name;
        QByteArray user_text;  // empty: no user file
        QByteArray org_text;   // empty: no organisation folder
        QString error;
        QString named;  // the file and line the error names, below the case's folder
    } cases[] = {
        {"malformed user file", "[start_fail]\nbroken\n", "", "The user settings were not read",
         "Line 2 of the settings file %1/settings.ini"},
        {"malformed organisation text", "", "[start_fail]\nbroken\n", "The configuration centre did not finish",
         "Line 2 of the organisation configuration file %1/org/app/a.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        QTemporaryDir case_dir;
        // No organisation folder is set unless the case gives an organisation text.
        StartConfiguration start{.user_settings_file = case_dir.filePath("settings.ini")};
        if (!c.user_text.isEmpty())
            write(start.user_settings_file, c.user_text);
        if (!c.org_text.isEmpty()) {
            write(case_dir.filePath("org/app/a.ini"), c.org_text);
            start.org_config_folder = case_dir.filePath("org");
        }

        // A failure in either step makes run return false instead of throwing.
        EXPECT_FALSE(start.run());

        // Exactly one error is expected: the failing step logs once, and the other step logs none.
        ASSERT_EQ(log.texts(LogLevel::ERROR).size(), 1);
        EXPECT_TRUE(log.texts(LogLevel::ERROR)[0].startsWith(c.error)) << log.texts(LogLevel::ERROR)[0].toStdString();
        // %1 is filled with the case's folder, so the error must name the full path of the file
        // and the bad line.
        EXPECT_TRUE(log.texts(LogLevel::ERROR)[0].contains(c.named.arg(case_dir.path())))
            << log.texts(LogLevel::ERROR)[0].toStdString();
        // The malformed line must leave no key behind in the global settings.
        EXPECT_EQ(user_settings_glbl().config.get("start_fail", "broken"), std::nullopt);
    }
}

TEST_F(StartConfigurationTest, TheOrganisationFolderComesFromTheEnvironment)
{
    const struct {
        QByteArray value;
        std::optional<QString> folder;
    } cases[] = {{"", std::nullopt}, {"/etc/scout-org", QString("/etc/scout-org")}};
    for (const auto& c : cases) {
        qputenv(StartConfiguration::ORG_CONFIG_VARIABLE, c.value);
        EXPECT_EQ(StartConfiguration::from_environment().org_config_folder, c.folder);
    }
    qunsetenv(StartConfiguration::ORG_CONFIG_VARIABLE);
    EXPECT_EQ(StartConfiguration::from_environment().org_config_folder, std::nullopt);
    // Without any variable, the user settings file stays at the default path.
    EXPECT_EQ(StartConfiguration::from_environment().user_settings_file, UserSettings::default_file_path());
}
