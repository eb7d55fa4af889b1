// The whole road of the mail log: a real Postfix in the sandbox takes
// mail over SMTP on 127.0.0.1, delivers one into a local mailbox, bounces
// one for an unknown user and gives up on one whose relay's port is
// closed; its log lines, caught by the sandbox's syslog, go through
// postvane-maillog into the store, and the mail log pages show them
// through lighttpd.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "harness/host_util.h"
#include "mail_package_fixture.h"

namespace tavo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// The services of Debian's table, without chroot, smtpd on port.
std::string MasterCf(const std::string &debian, int port)
{
    std::string out, line;
    std::istringstream in(debian);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        if (!line.empty() && line[0] != '#' && line[0] != ' ' && f.size() >= 8) {
            f[4] = "n";
            if (f[0] == "smtp" && f[1] == "inet")
                f[0] = "127.0.0.1:" + std::to_string(port);
            line.clear();
            for (const std::string &w : f)
                line += (line.empty() ? "" : " ") + w;
        }
        out += line + "\n";
    }
    return out;
}

// A caught line "info postfix/smtpd: TEXT" as the system log writes it
// into a file; "" for lines of other programs.
std::string LogFileLine(const std::string &caught, time_t when)
{
    const size_t space = caught.find(' '), colon = caught.find(": ");
    if (space == std::string::npos || colon == std::string::npos || caught.compare(space + 1, 8, "postfix/") != 0)
        return {};
    struct tm t {};
    localtime_r(&when, &t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &t);
    return std::string(stamp) + " nas " + caught.substr(space + 1, colon - space - 1) + "[4242]: " +
           caught.substr(colon + 2) + "\n";
}

class MailLogRoadTest : public MailPackageTest {};

TEST_F(MailLogRoadTest, PostfixLogLinesReachTheMailLogPage)
{
    const std::string pf = std::string(kPackage) + "/etc/postfix";
    const int port = FreePort();
    ASSERT_GT(port, 0);
    WriteFile(std::string(kPackage) + "/app/texts/en/strings",
              "[maillog]\nsend = Sent\nreceive = Received\nbounce = Bounced\nresend = Re-sent\n");
    WriteFile(pf + "/main.cf",
              "compatibility_level = 3.6\n"
              "queue_directory = /var/spool/postvane-test\n"
              "data_directory = /var/lib/postvane-test\n"
              "myhostname = nas.example.com\nmydomain = example.com\nmyorigin = $myhostname\n"
              "mydestination = $myhostname, localhost\n"
              "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\nmynetworks = 127.0.0.0/8\n"
              "smtpd_relay_restrictions = permit_mynetworks, reject\n"
              // Nothing listens there: the first attempt fails, and with no
              // time to wait in the queue the mail goes back to its sender.
              "relayhost = [127.0.0.1]:1\nmaximal_queue_lifetime = 0\nbounce_queue_lifetime = 0\n"
              "alias_maps =\nalias_database =\nlocal_recipient_maps =\nbiff = no\n");
    WriteFile(pf + "/master.cf", MasterCf(tavo_test::ReadFile("/etc/postfix/master.cf"), port));
    const std::string send = "curl -sS smtp://127.0.0.1:" + std::to_string(port) + " -T /tmp/mail.txt --mail-from ";
    const std::string script =
        "set -e\n"
        "mkdir -p /var/spool/postvane-test /var/lib/postvane-test\n"
        "chown postfix /var/lib/postvane-test\n"
        "postfix -c " + pf + " check\n"
        "postfix -c " + pf + " start\n"
        "printf 'Subject: hello\\n\\nhello\\n' > /tmp/mail.txt\n"
        // The first mail once smtpd listens.
        "for i in $(seq 50); do " + send + "ann@example.net --mail-rcpt alice@localhost 2>/dev/null && break;"
        " sleep 0.2; done\n" +
        send + "alice@localhost --mail-rcpt nosuchuser@localhost\n" +
        send + "alice@localhost --mail-rcpt x@remote.example\n"
        // Done when alice has her mail and the notices of the two that
        // could not be delivered, and the queue is empty.
        "for i in $(seq 100); do\n"
        "  [ \"$(grep -c '^From ' /var/mail/alice 2>/dev/null)\" = 3 ] &&"
        " postqueue -c " + pf + " -p | grep -q 'Mail queue is empty' && break\n"
        "  sleep 0.3\n"
        "done\n"
        "postfix -c " + pf + " stop\n";
    auto mail = Run({"sh", "-c", script}, {.timeout = std::chrono::seconds(90)});
    ASSERT_EQ(mail.status, 0) << mail.err;

    std::string log;
    const time_t now = time(nullptr);
    for (const std::string &line : mail.syslog)
        log += LogFileLine(line, now);
    ASSERT_THAT(log, HasSubstr("status=expired, returned to sender")) << log;
    WriteFile("/var/log/mail.log", log);
    auto collect = Run({"postvane-maillog", "/var/log/mail.log"});
    ASSERT_EQ(collect.status, 0) << collect.err;
    EXPECT_THAT(collect.out, HasSubstr(", 5 records"));
    auto again = Run({"postvane-maillog", "/var/log/mail.log"});
    EXPECT_EQ(again.out, "0 lines, 0 records\n");

    auto r = Send({FormOf("action=load_log&limit=10&sort=date&dir=ASC"),
                   FormOf("action=search_log&limit=10&query=remote.example")});
    ASSERT_EQ(r[0].json["success"], true) << r[0].body;
    EXPECT_EQ(r[0].json["total"], 5);
    // Delivered in whatever order the queue took them.
    std::vector<std::string> rows;
    for (const Json::Value &row : r[0].json["items"]) {
        rows.push_back(row["mail_to"].asString() + " from " + row["mail_from"].asString() + ": " +
                       row["status"].asString());
        EXPECT_THAT(row["message_id"].asString(), StartsWith("<")) << r[0].body;
        EXPECT_THAT(row["size"].asString(), testing::EndsWith("KB"));
        EXPECT_NE(row["size"], "0KB");
    }
    EXPECT_THAT(rows, testing::UnorderedElementsAre("alice@localhost from ann@example.net: Received",
                                                    "nosuchuser@localhost from alice@localhost: Bounced",
                                                    "x@remote.example from alice@localhost: Bounced",
                                                    "alice@localhost from MAILER-DAEMON: Received",
                                                    "alice@localhost from MAILER-DAEMON: Received"))
        << r[0].body;
    EXPECT_EQ(r[1].json["total"], 1) << r[1].body;
    EXPECT_EQ(r[1].json["items"][0]["mail_to"], "x@remote.example");
}

}  // namespace
}  // namespace tavo::test
