// The configuration centre: organisation texts into the application settings, the
// instance-profile name in the core configuration, and what it logs.

#include "settings_hub/app_config_center.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvanecore;

namespace {

// Stands in for the organisation configuration. It sets has_org_config and the folder "/org",
// which the expected log line names. It records every ConfType it is asked for, so tests can check
// the texts were requested exactly once, with APP, or not at all.
class ScriptedOrgConf : public OrgConf {
public:
    ScriptedOrgConf(bool has, QStringList texts) : texts(std::move(texts))
    {
        // has_org_config and folder belong to OrgConf, so they are set in the body; the
        // initialiser list can only take this class's own member.
        has_org_config = has;
        folder = "/org";
    }
    // Each text is named after its place: "org text 1", "org text 2", ...
    std::vector<ConfigText> get_config_texts(ConfType conf_type) const override
    {
        // asked is mutable because get_config_texts is const but must still record each call.
        asked.push_back(conf_type);
        std::vector<ConfigText> named;
        for (const QString& text : texts)
            named.push_back({.source = QStringLiteral("org text %1").arg(named.size() + 1), .text = text.toUtf8()});
        return named;
    }
    QStringList texts;
    mutable std::vector<ConfType> asked;
};

// Records the region and the credentials of each call and returns whatever answer the test set.
// nullopt stands for the user manager having no profile name to give.
class ScriptedUserManager : public UserManager {
public:
    std::optional<QString> get_my_instance_profile(const QString& cloud_region_def,
                                                   std::shared_ptr<CloudAuth> cloud_auth) override
    {
        calls.push_back({cloud_region_def, cloud_auth});
        return answer;
    }
    std::optional<QString> answer;
    std::vector<std::pair<QString, std::shared_ptr<CloudAuth>>> calls;
};

class AppConfigCenterTest : public ::testing::Test {
protected:
    // Every centre shares the fixture's core_conf and user manager, so tests inspect them after
    // configure(). Passing nullptr for app_conf gives the "no settings object" case.
    std::unique_ptr<AppConfigCenter> centre(std::shared_ptr<OrgConf> org, UserSettings* app_conf)
    {
        return std::make_unique<AppConfigCenter>(AppConfigCenter::Args{
            .base = {.org_conf = std::move(org), .core_conf = &core_conf}, .app_conf = app_conf, .user_mgr = user_mgr});
    }

    // One cloud account at index 0, region "eu-west-1", carrying the fixture's auth. The profile
    // test checks that exactly these two values reach get_my_instance_profile.
    void add_cloud_account()
    {
        auto cloud = std::make_shared<CloudConf>();
        cloud->cloud_region_def = "eu-west-1";
        cloud->cloud_auth = auth;
        core_conf.set_cloud_config_list({cloud});
        core_conf.cloud_default_config_index = 0;
    }

    // The centre's debug lines, in order.
    QStringList lines() const
    {
        // Only DEBUG records of the "config_center" logger are kept. Other loggers and levels
        // cannot disturb the expected line lists.
        QStringList result;
        for (const LogRecord& record : log.records())
            if (record.logger_name == "config_center" && record.level == LogLevel::DEBUG)
                result << record.text;
        return result;
    }

    CoreConf core_conf;
    UserSettings settings;
    // The credentials' second value is the "secret" text the profile test searches every log
    // record for.
    std::shared_ptr<AWSCloudAuth> auth = std::make_shared<AWSCloudAuth>("AKIA", "secret");
    std::shared_ptr<ScriptedUserManager> user_mgr = std::make_shared<ScriptedUserManager>();
    LogCapture log;
};

const QString ORG_NONE = "Organisation configuration for the APP environment: none";
// PROFILE_START marks the start of the instance-profile step. A configure that throws on a
// malformed text never logs it.
const QString PROFILE_START = "Configuring instance profile settings";
// Logged when there is no cloud account, which ends the profile step. It is the last line of every
// case that does not call add_cloud_account.
const QString NO_CLOUD = "No cloud conf. exiting configuring cloud settings";

}  // namespace

TEST_F(AppConfigCenterTest, OrganisationTextsAreMergedInOrder)
{
    const QString a = "[ui]\ntheme = dark\nfont = 10\n";
    // Text b changes theme, leaves font alone and adds a [proxy] section. Applied after a, it
    // gives theme "light", font "10" (still from a) and proxy/host. Applied before a, theme ends
    // "dark".
    const QString b = "[ui]\ntheme = light\n[proxy]\nhost = proxy.example\n";
    const struct {
        const char* name;
        bool has_org_config;
        QStringList texts;
        bool app_conf;
        bool asked;
        // std::nullopt means the key must be absent. "user/name" -> "me" shows that merging keeps
        // keys the texts do not mention.
        std::map<QString, std::optional<QString>> expected;  // "section/key" -> value
    } cases[] = {
        {"no organisation configuration", false, {a}, true, false,
         {{"ui/theme", "user"}, {"ui/font", std::nullopt}}},
        {"texts A then B: the later key wins", true, {a, b}, true, true,
         {{"ui/theme", "light"}, {"ui/font", "10"}, {"proxy/host", "proxy.example"}, {"user/name", "me"}}},
        {"texts B then A", true, {b, a}, true, true, {{"ui/theme", "dark"}, {"proxy/host", "proxy.example"}}},
        {"no texts", true, {}, true, true, {{"ui/theme", "user"}, {"ui/font", std::nullopt}}},
        {"no settings object", true, {a}, false, false, {{"ui/theme", "user"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The settings are reset each case so one case's merge cannot leak into the next. They
        // always start with theme "user" and user/name "me".
        settings = UserSettings();
        settings.config.read_string("[ui]\ntheme = user\n[user]\nname = me\n");
        auto org = std::make_shared<ScriptedOrgConf>(c.has_org_config, c.texts);

        // No cloud account is added, so every case's log ends with NO_CLOUD, even when there is no
        // settings object.
        centre(org, c.app_conf ? &settings : nullptr)->configure();

        // The texts are requested only when both an organisation configuration and a settings
        // object exist; otherwise the count stays 0.
        EXPECT_EQ(org->asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(org->asked[0], ConfType::APP);
        }
        for (const auto& [path, value] : c.expected) {
            const QStringList parts = path.split('/');
            EXPECT_EQ(settings.config.get(parts[0], parts[1]), value) << path.toStdString();
        }
        // The log line names the organisation folder, here "/org", or says "none".
        const QString org_line = c.has_org_config ? "Organisation configuration for the APP environment: /org" : ORG_NONE;
        EXPECT_EQ(lines(), (QStringList{org_line, "Applying app.config", PROFILE_START, NO_CLOUD}));
    }
}

TEST_F(AppConfigCenterTest, MalformedTextEndsConfigureAndKeepsEarlierTexts)
{
    // The cloud account and answer are set up so that if the profile step ran, it would call the
    // user manager and create settings. The checks below show it never runs after the error.
    add_cloud_account();
    user_mgr->answer = "profile";
    const QStringList texts = {"[ui]\ntheme = dark\n", "[ui]\nfont = 12\nthis line has no separator\n",
                               "[ui]\ncolour = red\n"};

    auto c = centre(std::make_shared<ScriptedOrgConf>(true, texts), &settings);
    try {
        c->configure();
        FAIL() << "no error";
    } catch (const IniParseError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Line 3 of org text 2 is malformed")) << e.what();
    }

    // The first text stays applied. Nothing from the malformed text, not even its valid font line,
    // is applied, and the third text is never read.
    EXPECT_EQ(settings.config.get("ui", "theme"), "dark");
    EXPECT_EQ(settings.config.get("ui", "font"), std::nullopt);  // the malformed text changes nothing
    EXPECT_EQ(settings.config.get("ui", "colour"), std::nullopt);
    EXPECT_FALSE(lines().contains(PROFILE_START));
    EXPECT_TRUE(user_mgr->calls.empty());
    EXPECT_EQ(core_conf.cloud_instance_settings, nullptr);
}

// The organisation's files are read as bytes: one holding a NUL byte or bytes that are not UTF-8
// is malformed at that line and ends the configuration there, as any malformed text does; the
// files before it stay applied, nothing of it or after it is.
TEST_F(AppConfigCenterTest, AnOrganisationFileHoldingANulOrBytesThatAreNotUtf8EndsConfigure)
{
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string bytes;
        QString error;
    } cases[] = {
        {"NUL", "[ui]\nfont = 12\0\n"s, "Line 2 of %1 holds a NUL character"},
        {"not UTF-8", "[ui]\nfont = 12\n[proxy]\nhost = pr\xF6xy\n", "Line 4 of %1 holds bytes that are not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh temporary folder per case, removed when the loop body ends.
        QTemporaryDir org;
        ASSERT_TRUE(QDir(org.path()).mkpath("app"));
        const auto write = [&](const QString& name, const std::string& bytes) {
            QFile file(org.filePath("app/" + name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Writing with an explicit size keeps the NUL byte. The QFile is closed when it goes
            // out of scope at the end of the lambda.
            file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        };
        // The names put the broken file between a good file before it and one after it. The folder
        // test shows the texts are read in name order.
        write("10-first.ini", "[ui]\ntheme = dark\n");
        write("20-broken.ini", c.bytes);
        write("30-after.ini", "[ui]\ncolour = red\n");
        settings = UserSettings();
        try {
            centre(std::make_shared<OrgConf>(org.path()), &settings)->configure();
            // ADD_FAILURE is used rather than FAIL: FAIL would return from the whole test and skip
            // the remaining cases.
            ADD_FAILURE() << "no error";
        } catch (const IniParseError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      c.error.arg("the organisation configuration file " + org.filePath("app/20-broken.ini")));
        }
        EXPECT_EQ(settings.config.get("ui", "theme"), "dark");
        EXPECT_EQ(settings.config.get("ui", "font"), std::nullopt);
        // Even the [proxy] section that comes before the bad line in the not-UTF-8 file is absent.
        EXPECT_FALSE(settings.config.has_section("proxy"));
        EXPECT_EQ(settings.config.get("ui", "colour"), std::nullopt);
    }
}

// Settings lines of any length and with any line ends are read; a key given twice in one text
// keeps its later value; the later steps run.
TEST_F(AppConfigCenterTest, LongLinesRepeatedKeysAndLineEndsDoNotStopTheConfiguration)
{
    add_cloud_account();
    user_mgr->answer = "profile";
    const QString long_value(500, 'x');
    // The second text uses bare CR line ends and gives font twice, so "20" wins. The third uses
    // CRLF and reopens [ui] after [proxy], so colour ends "blue".
    const QStringList texts = {"[ui]\ntheme = " + long_value + "\n", "[ui]\rfont = 10\rfont = 20\r",
                               "[ui]\r\ncolour = red\r\n[proxy]\r\nhost = a\r\n[ui]\r\ncolour = blue\r\n"};

    // No exception is thrown, so the profile step runs. core_conf has no instance settings yet, so
    // the user manager is asked once and its "profile" is stored.
    centre(std::make_shared<ScriptedOrgConf>(true, texts), &settings)->configure();

    EXPECT_EQ(settings.config.get("ui", "theme"), long_value);
    EXPECT_EQ(settings.config.get("ui", "font"), "20");
    EXPECT_EQ(settings.config.get("ui", "colour"), "blue");
    EXPECT_EQ(settings.config.get("proxy", "host"), "a");
    ASSERT_EQ(user_mgr->calls.size(), 1u);
    ASSERT_NE(core_conf.cloud_instance_settings, nullptr);
    EXPECT_EQ(core_conf.cloud_instance_settings->instance_profile_name, "profile");
}

TEST_F(AppConfigCenterTest, InstanceProfileNameIsMadeSureOf)
{
    const QString done = "Finished configuring instance profile settings. ";
    const struct {
        const char* name;
        bool cloud_account;
        // The outer optional is absent when there is no CloudInstanceSettings object; an empty
        // inner optional is an object with no name. A non-empty name is kept without asking.
        // Otherwise the user manager is asked, and an empty or absent answer changes nothing: no
        // object is created and an empty name stays "".
        std::optional<std::optional<QString>> settings;  // absent: no settings object
        std::optional<QString> answer;
        bool asked;
        std::optional<std::optional<QString>> result;  // absent: no settings object afterwards
        QString last_line;
    } cases[] = {
        {"no cloud account", false, std::nullopt, "p", false, std::nullopt, NO_CLOUD},
        {"name exists", true, std::optional<QString>("kept"), "p", false, std::optional<QString>("kept"),
         done + "Instance profile name kept exists."},
        {"empty name, answer", true, std::optional<QString>(""), "p2", true, std::optional<QString>("p2"),
         done + "Instance profile name: p2 created"},
        {"absent name, answer", true, std::optional<QString>(), "p3", true, std::optional<QString>("p3"),
         done + "Instance profile name: p3 created"},
        {"no settings, answer", true, std::nullopt, "p4", true, std::optional<QString>("p4"),
         done + "Instance profile name: p4 created"},
        {"no settings, no answer", true, std::nullopt, std::nullopt, true, std::nullopt,
         done + "Couldn't create instance profile name."},
        {"no settings, empty answer", true, std::nullopt, "", true, std::nullopt,
         done + "Couldn't create instance profile name."},
        {"empty name, no answer", true, std::optional<QString>(""), std::nullopt, true, std::optional<QString>(""),
         done + "Couldn't create instance profile name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // core_conf is reset so the previous case's account and instance settings do not carry
        // over.
        core_conf = CoreConf();
        if (c.cloud_account)
            add_cloud_account();
        // before is kept so case "name exists" and the "empty name" cases can check the name was
        // set on the same object, not a replacement.
        std::shared_ptr<CloudInstanceSettings> before;
        if (c.settings) {
            before = std::make_shared<CloudInstanceSettings>();
            before->instance_profile_name = *c.settings;
            core_conf.cloud_instance_settings = before;
        }
        user_mgr->calls.clear();
        user_mgr->answer = c.answer;

        // Without an organisation configuration, only the profile step differs between cases.
        centre(std::make_shared<ScriptedOrgConf>(false, QStringList()), &settings)->configure();

        // ASSERT stops the case before calls[0] is read when nothing was called.
        ASSERT_EQ(user_mgr->calls.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(user_mgr->calls[0].first, "eu-west-1");
            EXPECT_EQ(user_mgr->calls[0].second, auth);
        }
        const auto& after = core_conf.cloud_instance_settings;
        if (!c.result) {
            EXPECT_EQ(after, nullptr);
        } else {
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->instance_profile_name, *c.result);
            if (before) {
                EXPECT_EQ(after, before);  // the same settings object, named in place
            }
        }
        // mid(2) skips the organisation line and "Applying app.config".
        EXPECT_EQ(lines().mid(2), (QStringList{PROFILE_START, c.last_line}));
        // The credentials never reach the log.
        for (const LogRecord& record : log.records())
            EXPECT_FALSE(record.text.contains("secret"));
    }
}

TEST_F(AppConfigCenterTest, RunsInTheApplicationEnvironment)
{
    auto c = centre(std::make_shared<ScriptedOrgConf>(false, QStringList()), &settings);
    EXPECT_EQ(c->_environment(), KRVEnvironment::APP);
    c->configure();
    EXPECT_EQ(c->_environment(), KRVEnvironment::APP);
}

TEST_F(AppConfigCenterTest, ApplicationSourcesAreTheOrganisationFolderAndTheGlobalSettings)
{
    QTemporaryDir org;
    ASSERT_TRUE(QDir(org.path()).mkpath("app"));
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(org.filePath("app/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // The files are written in reverse name order, yet the texts come back as 10-first, then
    // 20-later. The notes.txt file yields no text, so only two texts are returned.
    write("20-later.ini", "[scout_test_org]\nkey = later\n");
    write("10-first.ini", "[scout_test_org]\nkey = first\nonly_first = yes\n");
    write("notes.txt", "not a configuration text");
    // A default-constructed centre reads this folder. It is reset to nullopt after configure() so
    // later tests do not inherit it.
    OrgConf::set_default_folder(org.path());
    const auto texts = OrgConf(org.path()).get_config_texts(ConfType::APP);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].source, "the organisation configuration file " + org.filePath("app/10-first.ini"));
    EXPECT_EQ(texts[1].text, "[scout_test_org]\nkey = later\n");
    // The global instance settings are compared after configure() to show the run left them as
    // they were.
    const auto saved_conf = core_conf_glbl.cloud_instance_settings;

    // A default-constructed centre binds to user_settings_glbl() and core_conf_glbl, as the
    // pointer checks show.
    AppConfigCenter centre;
    EXPECT_EQ(centre._app_conf, &user_settings_glbl());
    centre.configure();
    OrgConf::set_default_folder(std::nullopt);

    // "later" comes from the second file overriding the first; only_first survives because the
    // later file does not name it.
    EXPECT_EQ(user_settings_glbl().config.get("scout_test_org", "key"), "later");
    EXPECT_EQ(user_settings_glbl().config.get("scout_test_org", "only_first"), "yes");
    EXPECT_EQ(centre._core_conf, &core_conf_glbl);
    EXPECT_EQ(lines().value(0), "Organisation configuration for the APP environment: " + org.path());
    EXPECT_EQ(core_conf_glbl.cloud_instance_settings, saved_conf);
}
