// The stored secret steps through the real program: plain and older
// forms become the scrambled bytes in Base64, a second run changes
// nothing, and no password shows in the log in any form.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/core/internal/base64.h"
#include "migration_run_fixture.h"
#include "tavo/crypt.h"

namespace {

using tavo::harness::Result;

std::string Scrambled(std::string_view clear)
{
    std::string out(clear.size(), '\0');
    int cb = static_cast<int>(out.size());
    EXPECT_EQ(TAVOBufCrypt(reinterpret_cast<const unsigned char *>(clear.data()), static_cast<int>(clear.size()),
                           reinterpret_cast<unsigned char *>(out.data()), &cb),
              0);
    return out;
}

// The stored form: scrambled bytes in Base64.
std::string Encrypted(std::string_view clear) { return tavo::Base64Encode(Scrambled(clear)); }

// The lines of the given keys, in file order: other steps of the same run
// (the time server's switches) add keys of their own to the same file.
std::string KeyLines(const std::string &text, std::initializer_list<std::string_view> keys)
{
    std::string out;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        for (std::string_view key : keys)
            if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=')
                out += line;
    }
    return out;
}

// The clear text of a stored value, by byte count.
std::string Decrypted(const std::string &stored)
{
    auto bytes = tavo::Base64Decode(stored);
    return bytes ? Scrambled(*bytes) : "(not Base64)";
}

// A password whose scrambled bytes hold a zero byte: a C string would
// end there.
std::string PasswordScramblingToZero()
{
    for (int i = 0;; ++i) {
        std::string pw = "Secret" + std::to_string(i) + "!";
        if (Scrambled(pw).find('\0') != std::string::npos)
            return pw;
    }
}

// A password whose scrambled text can stand as a value in a key file: no
// control bytes, blanks or quotes, and nothing a line would begin with.
std::string PasswordScramblingToFileText(int skip = 0)
{
    for (int i = 0;; ++i) {
        std::string pw = "Print" + std::to_string(i) + "#pw";
        std::string s = Scrambled(pw);
        bool ok = s[0] != '#' && s[0] != ';' && s[0] != '[';
        for (unsigned char c : s)
            ok = ok && c > 0x20 && c != '"' && c != 0x7f;
        if (ok && skip-- == 0)
            return pw;
    }
}

class SecretSteps : public tavo::test::MigrationRunTest {
protected:
    // No line of any run names a password, its scrambled bytes or a stored form.
    void ExpectNotLogged(const std::vector<std::string> &secrets)
    {
        for (const std::string &line : SyslogLines())
            for (const std::string &s : secrets)
                EXPECT_EQ(line.find(s), std::string::npos) << "logged: " << line;
    }
};

TEST_F(SecretSteps, RsyncdSecretsBecomeBase64)
{
    const std::string plain = "plain pass";
    WriteFile("/etc/rsyncd.secrets",
              "  alice|" + plain + "  \n"
              "bob|cGFzcw==\n"
              "a line without a bar\n"
              "\"carol|x y\"\n"
              "dave|\n",
              0666, 0, 0);
    Result r = MigrateTwice("552", {"/etc/rsyncd.secrets"});
    EXPECT_TRUE(HasStepLine(r, "UpdateRsyncdSecrets, err=0"));
    EXPECT_EQ(State("/etc/rsyncd.secrets"), "file 0640 0:25\n"
                                            "alice|" + tavo::Base64Encode(plain) + "\n"
                                            "bob|cGFzcw==\n"
                                            "carol|" + tavo::Base64Encode("x y") + "\n"
                                            "dave|\n");
    ExpectNotLogged({plain, tavo::Base64Encode(plain)});
}

TEST_F(SecretSteps, RsyncdSecretsWithoutTheFile)
{
    Result r = MigrateTwice("552", {"/etc/rsyncd.secrets"});
    EXPECT_TRUE(HasStepLine(r, "fail to open [/etc/rsyncd.secrets]! errno=2/No such file or directory"));
    EXPECT_EQ(State("/etc/rsyncd.secrets"), "(missing)");
}

// The backup, database and rsync pass codes of the older form are
// re-encrypted by their bytes: a scrambled zero byte does not cut them.
TEST_F(SecretSteps, NetBkpPassCodesKeepEveryByte)
{
    const std::string pw = PasswordScramblingToZero();
    const std::string stored = Encrypted(pw);
    const std::string netbkp = "[set1]\n\tbkp_server=\"srv\"\n\tserver_pass2=\"" + stored +
                               "\"\n[set2]\n\tbkp_server=\"other\"\n";
    const std::string s3 = "[cloud]\n\taccesskey=\"AK\"\n\tsecretkey=\"" + stored + "\"\n";
    const std::string mysql = "password=\"" + stored + "\"\n";
    const std::string rsync = "rsync:admin|" + stored + "\nsecond:line|" + stored + "\n";
    WriteFile("/etc/tavonetbkp.conf", netbkp, 0600);
    WriteFile("/etc/tavonetbkps3.conf", s3, 0600);
    WriteFile("/etc/mysql.pass", mysql, 0600);
    WriteFile("/etc/rsyncd.secrets", rsync, 0640, 0, 25);
    const std::vector<std::string> files = {"/etc/tavonetbkp.conf", "/etc/tavonetbkps3.conf", "/etc/mysql.pass",
                                            "/etc/rsyncd.secrets"};
    auto before = Snapshot(files);
    Result r = MigrateTwice("1237", files);
    EXPECT_EQ(Snapshot(files), before) << "the codes are in the current form already";
    for (const char *line : {"UpdateNetbkpConf, err: 0", "UpdateS3NetbkpConf, err: 0", "UpdateMySQLPass, err=0",
                             "UpdateRsyncSecrets", "UpdateNetBkp"})
        EXPECT_TRUE(HasStepLine(r, line)) << line;
    EXPECT_EQ(Decrypted(stored), pw);
    ExpectNotLogged({pw, stored});
}

TEST_F(SecretSteps, NetBkpWithBrokenOrMissingCodes)
{
    // A code that is not Base64 stays as it was and is reported; the
    // files of the other kinds are missing.
    const std::string netbkp = "[set1]\n\tserver_pass2=\"not base64!\"\n";
    WriteFile("/etc/tavonetbkp.conf", netbkp, 0600);
    Result r = MigrateTwice("1237", {"/etc/tavonetbkp.conf", "/etc/mysql.pass", "/etc/rsyncd.secrets"});
    EXPECT_EQ(ReadFile("/etc/tavonetbkp.conf"), netbkp);
    for (const char *line : {"Failed to decode the old pass code", "UpdateNetbkpConf, err: -1",
                             "UpdateS3NetbkpConf, err: 0", "Not found /etc/mysql.pass", "UpdateMySQLPass, err=0",
                             "Open rsyncd.secrets Fail!!! ", "UpdateNetBkp"})
        EXPECT_TRUE(HasStepLine(r, line)) << line;
    EXPECT_FALSE(Exists("/etc/mysql.pass"));
    EXPECT_FALSE(Exists("/etc/rsyncd.secrets"));
    ExpectNotLogged({"not base64!"});
}

// Scrambled text stored raw becomes the encrypted form once; the second
// run sees it encrypted and leaves it.
TEST_F(SecretSteps, ConfFileSecKeysAreEncryptedOnce)
{
    const std::string ldapPw = PasswordScramblingToFileText(0);
    const std::string printPw = PasswordScramblingToFileText(1);
    const std::string mountPw = PasswordScramblingToFileText(2);
    WriteFile("/usr/tavo/etc/private/ldapbrowser.conf",
              "[root]\nbinddn=cn=admin\nbindpw=" + Scrambled(ldapPw) + "\n#bindpw=old\n");
    WriteFile("/usr/tavo/etc/printer.conf", "[Google Cloud Print]\ngoogle user=me\ngoogle pass=" +
                                                Scrambled(printPw) + "\n");
    const std::string noPassword = "[m2]\nhost=srv2\n";
    WriteFile("/usr/tavo/etc/mount.conf",
              "[m1]\nhost=srv1\npassword=" + Scrambled(mountPw) + "\n" + noPassword, 0600);
    const std::vector<std::string> files = {"/usr/tavo/etc/private/ldapbrowser.conf", "/usr/tavo/etc/printer.conf",
                                            "/usr/tavo/etc/mount.conf"};
    Result r = MigrateTwice("1918", files);
    EXPECT_EQ(ReadFile("/usr/tavo/etc/private/ldapbrowser.conf"),
              "[root]\nbinddn=cn=admin\nbindpw=\"" + Encrypted(ldapPw) + "\"\n#bindpw=old\n");
    EXPECT_EQ(ReadFile("/usr/tavo/etc/printer.conf"),
              "[Google Cloud Print]\ngoogle user=me\ngoogle pass=\"" + Encrypted(printPw) + "\"\n");
    EXPECT_EQ(State("/usr/tavo/etc/mount.conf"), "file 0600 0:0\n[m1]\nhost=srv1\npassword=\"" +
                                                     Encrypted(mountPw) + "\"\n" + noPassword);
    char clear[64];
    ASSERT_NE(TLIBCryptSzDecrypt(Encrypted(mountPw).c_str(), clear, sizeof(clear)), nullptr);
    EXPECT_EQ(std::string(clear), mountPw);
    ExpectNotLogged({ldapPw, printPw, mountPw, Scrambled(ldapPw), Encrypted(ldapPw)});
}

TEST_F(SecretSteps, ConfFileSecKeysWithoutFiles)
{
    WriteFile("/usr/tavo/etc/printer.conf", "[Other]\ngoogle pass=x\n");
    Result r = MigrateTwice("1918", {"/usr/tavo/etc/printer.conf", "/usr/tavo/etc/mount.conf"});
    EXPECT_EQ(ReadFile("/usr/tavo/etc/printer.conf"), "[Other]\ngoogle pass=x\n");
    EXPECT_FALSE(Exists("/usr/tavo/etc/mount.conf"));
    for (const std::string &line : StepLines(r.syslog))
        EXPECT_EQ(line.find("conf ["), std::string::npos) << line;
}

// The notification password: plain, then its older encrypted form, then
// the current one; and the SMS password beside it.
TEST_F(SecretSteps, EventAndSmsPasswords)
{
    const std::string pw = PasswordScramblingToZero();
    const std::string smsPw = "sms pass";
    WriteFile("/etc/tavoinfo.conf", "hostname=\"box\"\neventpass=\"" + pw + "\"\neventuser=\"me\"\n");
    const std::string sms = "[tavosms]\nuser=\"u\"\npasswd=\"" + Encrypted(smsPw) + "\"\n";
    WriteFile("/usr/tavo/etc/tavosms.conf", sms);
    Result r = MigrateTwice("2178", {"/etc/tavoinfo.conf", "/usr/tavo/etc/tavosms.conf"});
    EXPECT_EQ(KeyLines(ReadFile("/etc/tavoinfo.conf"), {"hostname", "eventuser", "eventpass", "eventpasscrypted"}),
              "hostname=\"box\"\neventuser=\"me\"\neventpasscrypted=\"" + Encrypted(pw) + "\"\n");
    char clear[64];
    ASSERT_NE(TLIBCryptSzDecrypt(Encrypted(pw).c_str(), clear, sizeof(clear)), nullptr);
    EXPECT_EQ(std::string(clear), pw);
    EXPECT_EQ(ReadFile("/usr/tavo/etc/tavosms.conf"), sms);
    ExpectNotLogged({pw, Encrypted(pw), smsPw, Encrypted(smsPw)});
    for (const char *failure : {"TLIBCFileSetKeyValue failed", "TLIBCFileRemoveKey failed",
                                "TAVOEncodingBase64Decode failed", "TLIBCryptSzEncrypt failed"})
        EXPECT_FALSE(HasStepLine(r, failure)) << failure;
}

TEST_F(SecretSteps, EventPasswordsBrokenOrAbsent)
{
    // A stored value that is not Base64 is reported and left.
    const std::string info = "hostname=\"box\"\neventpasscrypted=\"%%%\"\n";
    WriteFile("/etc/tavoinfo.conf", info);
    Result r = MigrateTwice("2205", {"/etc/tavoinfo.conf", "/usr/tavo/etc/tavosms.conf"});
    EXPECT_EQ(KeyLines(ReadFile("/etc/tavoinfo.conf"), {"hostname", "eventpass", "eventpasscrypted"}), info);
    EXPECT_TRUE(HasStepLine(r, "TAVOEncodingBase64Decode failed"));
    EXPECT_FALSE(Exists("/usr/tavo/etc/tavosms.conf"));
}

}  // namespace
