// The web server and PHP steps through the real program. PHP's own INI
// parser reads back the settings and extension files the steps write.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "migration_run_fixture.h"

namespace {

using tavo::harness::Result;

// Sandbox paths of the user's PHP settings and of the PHP extension list, the two files the steps
// below rewrite.
constexpr const char *kUserSetting = "/usr/tavo/etc/php/user-setting.ini";
constexpr const char *kExtensions = "/usr/tavo/etc/php/extension.ini";

// Runs cmd through the shell, collects all its standard output in 4096-byte reads and stores
// pclose's wait status, which is 0 only for a clean exit 0; when popen fails it returns a marker
// and leaves *status as the caller set it.
std::string Output(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "(popen failed)";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

class WebSteps : public tavo::test::MigrationRunTest {
protected:
    // "key=value" lines as PHP reads the file: the whole file must parse,
    // and each line on its own gives what it holds (so that repeated
    // extension keys are all seen).
    std::string PhpReads(const char *inside)
    {
        // The reader script is written anew into the sandbox folder on each call.
        std::filesystem::path script = Fixture() / ".sandbox" / "read_ini.php";
        std::FILE *fp = std::fopen(script.c_str(), "w");
        if (!fp)
            return "(no script)";
        // INI_SCANNER_RAW keeps values as written, so on, Off and 0 come back as text; exit 3
        // means the whole file failed to parse, exit 4 that one line did, and a commented line
        // prints nothing.
        std::fputs("<?php\n$f = $argv[1];\n"
                   "if (parse_ini_file($f, false, INI_SCANNER_RAW) === false) exit(3);\n"
                   "foreach (file($f) as $l) {\n"
                   "    $a = parse_ini_string($l, false, INI_SCANNER_RAW);\n"
                   "    if ($a === false) exit(4);\n"
                   "    foreach ($a as $k => $v) echo \"$k=$v\\n\";\n"
                   "}\n",
                   fp);
        std::fclose(fp);
        int status = -1;
        // php -n ignores any php.ini of the host, and 2>&1 puts PHP's parse errors into out so a
        // failed expectation shows them.
        std::string out = Output("php -n " + script.string() + " " + HostPath(inside).string() + " 2>&1", &status);
        EXPECT_EQ(status, 0) << "php could not parse " << inside << ": " << out;
        return out;
    }
};

const std::vector<std::string> kPhpFiles = {kUserSetting, kExtensions, "/usr/tavo/etc/php.ini", "/etc/tavoinfo.conf"};

TEST_F(WebSteps, PhpSettingsOfAnOldSystem)
{
    WriteFile("/etc/tavoinfo.conf", "phpregisterglobal=\"yes\"\nphp_cache_enabled=\"no\"\nrunHTTPS=\"yes\"\n");
    WriteFile("/usr/tavo/etc/php.ini", "[PHP]\nopen_basedir = /volume1/web:/tmp ; the web folders\n"
                                       "safe_mode_exec_dir = /opt/bin\n");
    WriteFile(kExtensions, ";extension = pdo_pgsql.so\n;extension = mbstring.so\n;extension=curl.so\n"
                           "extension = ZendGuardLoader.so\nextension = intl.so\nextension = gd.so\n");
    // Build 1320 is old enough that each step in the list at the end logs a line.
    Result r = MigrateTwice("1320", kPhpFiles);
    // phpregisterglobal yes gives register_globals on, php_cache_enabled no gives apc.enabled 0,
    // open_basedir from the old php.ini gets /etc.defaults in front and loses its comment, and
    // safe_mode_exec_dir keeps its spaced form.
    EXPECT_EQ(ReadFile(kUserSetting), "register_globals= on\napc.enabled= 0\n"
                                      "open_basedir= /etc.defaults:/volume1/web:/tmp\n"
                                      "display_errors= Off\nsafe_mode_exec_dir = /opt/bin\n");
    EXPECT_EQ(PhpReads(kUserSetting), "register_globals=on\napc.enabled=0\nopen_basedir=/etc.defaults:/volume1/web:/tmp\n"
                                      "display_errors=Off\nsafe_mode_exec_dir=/opt/bin\n");
    // pdo_pgsql, mbstring and curl are forced on, ZendGuardLoader and intl are commented out and
    // gd is left, so PhpReads shows only the four lines PHP would load.
    EXPECT_EQ(ReadFile(kExtensions), "extension = pdo_pgsql.so\nextension = mbstring.so\nextension = curl.so\n"
                                     ";extension = ZendGuardLoader.so\n;extension = intl.so\nextension = gd.so\n");
    EXPECT_EQ(PhpReads(kExtensions), "extension=pdo_pgsql.so\nextension=mbstring.so\nextension=curl.so\n"
                                     "extension=gd.so\n");
    // runHTTPS is carried over to runWebHTTPS with the same value.
    EXPECT_NE(ReadFile("/etc/tavoinfo.conf").find("\nrunWebHTTPS=\"yes\"\n"), std::string::npos);
    EXPECT_FALSE(Exists("/usr/tavo/etc/php.ini"));
    // Each text must equal a whole step line, so both separators, "err: " and "err=", are listed
    // as the steps log them, including the two steps that report -1.
    for (const char *line : {"UpgradePHPUserSetting, err: 0", "UpdatePHPUserSettingDisplayErrors, err: 0",
                             "UpdateAddNewPathToOpenBaseDir, err: 0", "UpdateHttpsSetting, err: 0",
                             "UpdateForceEnablePdoPgsql, err: 0", "UpdatePHPUserSettingSafeModeExecDir, err: 0",
                             "UpdateAddEtcDefToOpenBaseDir, err=-1", "UpdateForceEnableMbstring, err=0",
                             "UpdateUsrTavoEtcPreference, err: -1", "UpdateUnlinkOldPHPConf, err: 0",
                             "UpdateForceEnableCurl, err=0", "Disable php extension [ZendGuardLoader.so]",
                             "Disable php extension [intl.so]"})
        EXPECT_TRUE(HasStepLine(r, line)) << line;
}

// Repairs of open_basedir through every later step: a value that older
// systems broke is reset, a comment after the folders goes, a value that
// is only a comment empties; the preference folder comes and goes again.
TEST_F(WebSteps, OpenBaseDirRepairs)
{
    // The safe-mode default is added for builds 1403 and 1521 but not for 1593 or 1806, so only
    // those expectations end with it.
    const std::string safeMode = "safe_mode_exec_dir = /usr/tavo/bin\n";
    // At 1403 a value that swallowed the next setting is reset to an empty open_basedir with a
    // space before the equals sign; at 1521 a trailing comment goes and a value that is only a
    // comment empties; at 1806 /etc.defaults is added unless it already is one of the folders, so
    // /etc.defaultsX still gets it; at 1593 the preference folder is dropped.
    struct {
        const char *build;
        const char *before;  // open_basedir line of the user settings
        std::string after;   // the whole file
    } cases[] = {
        {"1403", "open_basedir= /volume1/web:display_errors", "open_basedir = \ndisplay_errors= On\n" + safeMode},
        {"1403", "open_basedir= /a:/b display_errors= Off", "open_basedir = \ndisplay_errors= On\n" + safeMode},
        {"1521", "open_basedir= ;only a comment", "open_basedir= \ndisplay_errors= On\n" + safeMode},
        {"1521", "open_basedir= /a:/b ;comment", "open_basedir= /etc.defaults:/a:/b\ndisplay_errors= On\n" + safeMode},
        {"1806", "open_basedir= /x:/etc.defaults", "open_basedir= /x:/etc.defaults\ndisplay_errors= On\n"},
        {"1806", "open_basedir= /etc.defaultsX", "open_basedir= /etc.defaults:/etc.defaultsX\ndisplay_errors= On\n"},
        {"1806", "open_basedir= ", "open_basedir= \ndisplay_errors= On\n"},
        {"1593", "open_basedir= /a:/usr/tavo/etc/preference", "open_basedir= /etc.defaults:/a\ndisplay_errors= On\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.build << ": " << c.before);
        // The line under test is followed by display_errors, and an empty extension list gives the
        // extension steps a file to read.
        WriteFile(kUserSetting, std::string(c.before) + "\ndisplay_errors= On\n");
        WriteFile(kExtensions, "");
        MigrateTwice(c.build, {kUserSetting});
        EXPECT_EQ(ReadFile(kUserSetting), c.after);
        // Only the parse check inside PhpReads matters here: each result must still be valid INI
        // for PHP.
        PhpReads(kUserSetting);
    }

    // The line end that the file lacked is added first.
    WriteFile(kUserSetting, "open_basedir= /a\ndisplay_errors= On");
    // At 1403 the value /a also gains /etc.defaults in front, as in the fourth case.
    MigrateTwice("1403", {kUserSetting});
    EXPECT_EQ(ReadFile(kUserSetting), "open_basedir= /etc.defaults:/a\ndisplay_errors= On\n" + safeMode);
}

// A system whose PHP files are current: nothing changes, nothing is
// installed.
TEST_F(WebSteps, CurrentPhpFilesStayAsTheyAre)
{
    const std::string settings = "register_globals= off\nopen_basedir= /etc.defaults:/volume1/web\n";
    const std::string extensions = "extension = mbstring.so\n;extension = intl.so\n;extension = ZendGuardLoader.so\n";
    WriteFile(kUserSetting, settings);
    WriteFile(kExtensions, extensions);
    Result r = MigrateTwice("2000", {kUserSetting, kExtensions, "/usr/tavo/etc/services.d"});
    EXPECT_EQ(ReadFile(kUserSetting), settings);
    EXPECT_EQ(ReadFile(kExtensions), extensions);
    EXPECT_FALSE(Exists("/usr/tavo/etc/services.d"));
    // The unlink step still logs err: 0 on a system that has nothing to unlink.
    EXPECT_TRUE(HasStepLine(r, "UpdateUnlinkOldPHPConf, err: 0"));

    // Without the extension list the switches fail.
    std::filesystem::remove(HostPath(kExtensions));
    r = Migrate("2000");
    // The failure line carries a code after the bracket, so it is matched by its start, and the
    // success line for intl must then be missing.
    bool reported = false;
    for (const std::string &line : StepLines(r.syslog))
        reported = reported || line.starts_with("Failed to disable php extension [intl.so][0x0900 ");
    EXPECT_TRUE(reported) << testing::PrintToString(StepLines(r.syslog));
    EXPECT_FALSE(HasStepLine(r, "Disable php extension [intl.so]"));
}

TEST_F(WebSteps, ExtraPortsBecomeServiceRecords)
{
    const std::string otherKeys = "hostname=\"box\"\n";
    // Every key after hostname is one the step consumes; the checks below expect all of them gone
    // and hostname still first.
    WriteFile("/etc/tavoinfo.conf", otherKeys +
                                        "customizedbrowsedock=\"YES\"\ncfs_httpsenable=\"no\"\ncfs_httpsport=\"7443\"\n"
                                        "css_enable=\"yes\"\nSurveillancePort=\"9999\"\ncss_httpsenable=\"no\"\n"
                                        "secure_SurveillancePort=\"9443\"\n");
    WriteFile("/etc/firewall/rules.conf", "[RULE1]\nports=SYS:browse_dock_extra,watch_post_extra\n"
                                          "[RULE2]\nports=SYS:watch_post_https_extra\n"
                                          "[RULE3]\nports=SYS:browse_dock_https_extra,other\n");
    Result r = MigrateTwice("2123", {"/etc/firewall/rules.conf",
                                     "/usr/tavo/etc/services.d/tavo_apachesys.sc"});
    // The service file gets two HTTP sections, Browse Dock on 7000/tcp and Watch Post on
    // SurveillancePort 9999; neither https port from the keys appears in it.
    EXPECT_EQ(ReadFile("/usr/tavo/etc/services.d/tavo_apachesys.sc"),
              "[TAVO.QPX.App.Browsedock3.Instance_http]\ntitle=\"Browse Dock (Extra)\"\n"
              "title_key=\"firewall:firewall_service_opt_file_extra\"\ndesc=\"Extra HTTP port\"\n"
              "desc_key=\"firewall:firewall_service_desc_file_extra\"\nport_forward=\"yes\"\ndst.ports=\"7000/tcp\"\n"
              "[TAVO.QPX.Watchpost_http]\ntitle=\"Watch Post\"\n"
              "title_key=\"firewall:firewall_service_opt_surveillance_extra\"\ndesc=\"HTTP (Additional port)\"\n"
              "desc_key=\"firewall:firewall_service_desc_surveillance_extra\"\nport_forward=\"yes\"\n"
              "dst.ports=\"9999/tcp\"\n");
    // Rule ports are renamed to the new service ids; RULE2, whose only port was the Watch Post
    // https extra, is dropped whole, while RULE3 keeps its other port.
    EXPECT_EQ(ReadFile("/etc/firewall/rules.conf"),
              "[RULE1]\nports=SYS:TAVO.QPX.App.Browsedock3.Instance_http,TAVO.QPX.Watchpost_http\n"
              "[RULE3]\nports=SYS:TAVO.QPX.App.Browsedock3.Instance_https,other\n");
    std::string info = ReadFile("/etc/tavoinfo.conf");
    EXPECT_TRUE(info.starts_with(otherKeys)) << info;
    for (const char *key : {"customizedbrowsedock", "cfs_http", "css_", "SurveillancePort"})
        EXPECT_EQ(info.find(key), std::string::npos) << key;
    // None of the step's failure messages may appear, and no temporary copy of the service file
    // may be left in /tmp.
    for (const std::string &line : StepLines(r.syslog))
        for (const char *failure : {"Fail to replace", "Failed to open", "install configue", "Remove service record"})
            EXPECT_FALSE(line.starts_with(failure)) << line;
    for (const auto &e : std::filesystem::directory_iterator(HostPath("/tmp")))
        EXPECT_EQ(e.path().filename().string().find("tavo_apachesys"), std::string::npos) << e.path();
}

// A description that cannot be installed keeps the old keys, and the
// step reports it.
TEST_F(WebSteps, ExtraPortsKeptWhenTheInstallFails)
{
    const std::string info = "css_enable=\"yes\"\nSurveillancePort=\"9999\"\n";
    WriteFile("/etc/tavoinfo.conf", info);
    // A regular file where services.d should be makes the install fail, so the keys must stay; the
    // logged text is matched exactly as it is written.
    WriteFile("/usr/tavo/etc/services.d", "not a folder\n");
    Result r = MigrateTwice("2123", {"/usr/tavo/etc/services.d"});
    EXPECT_NE(ReadFile("/etc/tavoinfo.conf").find(info), std::string::npos);
    bool reported = false;
    for (const std::string &line : StepLines(r.syslog))
        reported = reported || line.starts_with("install configue file fail! (tavo_apachesys.sc)");
    EXPECT_TRUE(reported);
}

TEST_F(WebSteps, IntermediateCertificateMoves)
{
    WriteFile("/usr/tavo/apache/conf/server-ca.crt", "-----BEGIN CERTIFICATE-----\n", 0644);
    // Build 2170 moves the intermediate certificate into the ssl.intercrt folder, which State
    // reports with mode 0644 and owner 0:0.
    Result r = MigrateTwice("2170", {"/usr/tavo/apache/conf/server-ca.crt",
                                     "/usr/tavo/etc/ssl/ssl.intercrt/server-ca.crt"});
    EXPECT_FALSE(Exists("/usr/tavo/apache/conf/server-ca.crt"));
    EXPECT_EQ(State("/usr/tavo/etc/ssl/ssl.intercrt/server-ca.crt"), "file 0644 0:0\n-----BEGIN CERTIFICATE-----\n");
}

TEST_F(WebSteps, AlternativePortSitesInherit)
{
    const std::string plainSite = "<VirtualHost *:80>\n  RewriteEngine on\n</VirtualHost>\n";
    WriteFile("/usr/tavo/etc/sites-available/web.alt_port.conf", plainSite);
    WriteFile("/usr/tavo/etc/sites-available/web.conf", plainSite);
    // Only the alternative-port site is linked into sites-enabled; web.conf holds the same text
    // and must stay as it is.
    MakeSymlink("/usr/tavo/etc/sites-enabled/web.alt_port.conf", "../sites-available/web.alt_port.conf");
    const std::vector<std::string> files = {"/usr/tavo/etc/sites-available/web.alt_port.conf",
                                            "/usr/tavo/etc/sites-available/web.conf",
                                            "/usr/tavo/etc/sites-enabled/web.alt_port.conf"};
    MigrateTwice("2177", files);
    // RewriteOptions Inherit goes on its own line just before the closing tag, the second run must
    // not add it again, and the link stays relative.
    EXPECT_EQ(ReadFile("/usr/tavo/etc/sites-available/web.alt_port.conf"),
              "<VirtualHost *:80>\n  RewriteEngine on\nRewriteOptions Inherit\n</VirtualHost>\n");
    EXPECT_EQ(ReadFile("/usr/tavo/etc/sites-available/web.conf"), plainSite);
    EXPECT_EQ(State("/usr/tavo/etc/sites-enabled/web.alt_port.conf"), "-> ../sites-available/web.alt_port.conf");
}

}  // namespace
