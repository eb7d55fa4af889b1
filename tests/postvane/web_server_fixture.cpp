/*
 * Runs HTTP requests against postvane through a real lighttpd. Send writes a lighttpd
 * configuration for a free loopback port, one curl configuration per request, and a shell driver.
 * The driver starts the server, waits until it answers, runs curl for each request in order with a
 * syslog marker before each, and stops it. Send then splits the captured syslog at those markers
 * and reads each request's dumped headers and body. It also parses every body as JSON. SetUp links
 * the two CGI paths to the installed programs, and CreateSession, Form and JsonRequest build the
 * logins and requests that Send takes.
 */
#include "web_server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/reader.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include "harness/host_util.h"

namespace tavo::test {

namespace {

constexpr const char *kWebDir = "/srv/web";
constexpr const char *kCgiPath = "/cgi-bin/postvane.cgi";
// Status of the driver when lighttpd did not come up (port taken ...).
constexpr int kNoServer = 90;

// Binds to port 0 on loopback and reads back the port the kernel chose. The socket is closed
// before lighttpd binds, so another process may take the port in between; Send retries for that
// case. A failed socket call returns 0.
int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// A value of a curl configuration file.
std::string Quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string Lower(std::string s)
{
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

Json::Value J(std::string_view text)
{
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value v;
    std::string errors;
    // A broken text marks the test failed but returns v as the reader left it.
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
        ADD_FAILURE() << "bad expected JSON " << text << ": " << errors;
    return v;
}

void WebServerTest::SetUp()
{
    AccountFilesTest::SetUp();
    if (IsSkipped())
        return;
    WriteLoginAccounts();
    MakeDir("/run");
    MakeDir(std::string(kWebDir) + "/htdocs/cgi-bin");
    MakeDir(std::string(kWebDir) + "/req");
    // The CGI paths in the document root link to the installed programs, so lighttpd runs the real
    // postvane and login binaries.
    MakeSymlink(std::string(kWebDir) + "/htdocs" + kCgiPath, "/usr/local/bin/postvane");
    MakeSymlink(std::string(kWebDir) + "/htdocs" + kLoginPath, "/usr/local/bin/postvane-login");
}

Login WebServerTest::CreateSession(const std::string &user, const std::string &lang)
{
    std::vector<std::string> argv = {"tavo-session", "create", user};
    if (!lang.empty())
        argv.push_back(lang);
    tavo::harness::Result r = Run(argv);
    Login login;
    std::istringstream out(r.out);
    // tavo-session prints the id on its first line and the token on its second, and both must be
    // 64 characters.
    std::getline(out, login.id);
    std::getline(out, login.token);
    EXPECT_EQ(r.status, 0) << "tavo-session create " << user << ": " << r.err;
    EXPECT_EQ(login.id.size(), 64u) << r.out;
    EXPECT_EQ(login.token.size(), 64u) << r.out;
    return login;
}

std::string WebServerTest::SessionFile(const Login &login) const
{
    // The store names a session file by the first 32 characters of the id.
    return HostPath("/run/tavo/websession/" + login.id.substr(0, 32)).string();
}

HttpRequest WebServerTest::Form(const Login &who, std::string query)
{
    HttpRequest r;
    r.query = std::move(query);
    // A form carries only the session cookie, with no token header.
    r.sessionCookie = who.id;
    return r;
}

HttpRequest WebServerTest::JsonRequest(const Login &who, std::string body)
{
    HttpRequest r;
    r.method = "POST";
    r.body = std::move(body);
    r.contentType = "application/json";
    r.sessionCookie = who.id;
    r.token = who.token;
    return r;
}

std::vector<HttpResponse> WebServerTest::Send(const std::vector<HttpRequest> &requests)
{
    const std::string web = kWebDir;
    std::vector<HttpResponse> responses(requests.size());
    // No answer of an earlier run may pass for one of this run.
    std::error_code ec;
    std::filesystem::remove_all(HostPath(web + "/req"), ec);
    MakeDir(web + "/req");
    tavo::harness::Result run;
    // Up to three attempts, each on a fresh port. Only the driver's kNoServer status, meaning
    // lighttpd never answered, leads to another try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = FreePort();
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        WriteFile(web + "/lighttpd.conf",
                  "server.document-root = \"" + web + "/htdocs\"\n"
                  "server.bind = \"127.0.0.1\"\n"
                  "server.port = " + std::to_string(port) + "\n"
                  "server.modules = (\"mod_cgi\")\n"
                  "server.errorlog = \"" + web + "/error.log\"\n"
                  // Above the back end's own limit, so that it answers.
                  "server.max-request-size = 8192\n"
                  "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = (\"\" => \"\") }\n");
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const HttpRequest &q = requests[i];
            const std::string stem = web + "/req/" + std::to_string(i);
            // An empty path goes to postvane's CGI.
            const std::string path = q.path.empty() ? kCgiPath : q.path;
            std::string cfg = "url = " + Quote(base + path + (q.query.empty() ? "" : "?" + q.query)) + "\n";
            cfg += "request = " + Quote(q.method) + "\n";
            // curl reads the body from a file with "@", so newlines and quotes in it reach the
            // server unchanged.
            if (q.body) {
                WriteFile(stem + ".body", *q.body);
                cfg += "data-binary = " + Quote("@" + stem + ".body") + "\n";
            }
            // With a body curl names a form type of its own unless told.
            if (q.contentType)
                cfg += "header = " + Quote("Content-Type: " + *q.contentType) + "\n";
            else if (q.body)
                cfg += "header = \"Content-Type:\"\n";
            if (!q.sessionCookie.empty())
                cfg += "cookie = " + Quote(std::string("tavo_sid=") + q.sessionCookie) + "\n";
            if (!q.token.empty())
                cfg += "header = " + Quote("X-Tavo-Token: " + q.token) + "\n";
            for (const std::string &h : q.headers)
                cfg += "header = " + Quote(h) + "\n";
            cfg += "output = " + Quote(stem + ".out") + "\n";
            cfg += "dump-header = " + Quote(stem + ".hdr") + "\n";
            // silent hides the progress meter, and show-error still prints failures to stderr,
            // which the empty-stderr check below turns into test failures.
            cfg += "silent\nshow-error\n";
            WriteFile(stem + ".curl", cfg);
        }
        // The driver polls the root URL every 0.05 s for up to about 200 tries. It exits with
        // kNoServer if lighttpd dies or never answers. Each curl is preceded by a "request i"
        // syslog marker, and "requests done" closes the last one.
        WriteFile(web + "/run.sh",
                  "cd " + web + "\n"
                  "lighttpd -D -f " + web + "/lighttpd.conf 2>" + web + "/lighttpd.err &\n"
                  "pid=$!\n"
                  "n=0\n"
                  "until curl -s -o /dev/null " + base + "/; do\n"
                  "    n=$((n + 1))\n"
                  "    if [ $n -gt 200 ] || ! kill -0 $pid 2>/dev/null; then\n"
                  "        kill $pid 2>/dev/null; exit " + std::to_string(kNoServer) + "\n"
                  "    fi\n"
                  "    sleep 0.05\n"
                  "done\n"
                  "i=0\n"
                  "while [ $i -lt " + std::to_string(requests.size()) + " ]; do\n"
                  "    logger -t harness \"request $i\"\n"
                  "    curl -K req/$i.curl || echo \"curl of request $i failed: $?\" >&2\n"
                  "    i=$((i + 1))\n"
                  "done\n"
                  "logger -t harness \"requests done\"\n"
                  "kill $pid\n"
                  "wait $pid\n"
                  "exit 0\n");
        run = Run({"sh", web + "/run.sh"}, {.timeout = std::chrono::seconds(90)});
        if (run.status != kNoServer)
            break;
    }
    // lighttpd's own stderr is appended to show why the server did not run.
    EXPECT_EQ(run.status, 0) << "web server run failed: " << run.err
                             << tavo_test::ReadFile(HostPath(web + "/lighttpd.err"));
    EXPECT_EQ(run.err, "");

    // Syslog lines between the markers belong to the request before them.
    int current = -1;
    for (const std::string &line : run.syslog) {
        const std::string marker = "notice harness: request ";
        if (line.rfind(marker, 0) == 0) {
            current = std::stoi(line.substr(marker.size()));
            continue;
        }
        if (line.rfind("notice harness:", 0) == 0) {
            current = -1;
            continue;
        }
        if (current >= 0 && static_cast<std::size_t>(current) < responses.size())
            responses[current].syslog.push_back(line);
    }

    for (std::size_t i = 0; i < requests.size(); ++i) {
        HttpResponse &resp = responses[i];
        const std::string stem = web + "/req/" + std::to_string(i);
        std::istringstream headers(tavo_test::ReadFile(HostPath(stem + ".hdr")));
        std::string line;
        while (std::getline(headers, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Each status line starts a new header block. Clearing the headers keeps only those of
            // the final answer.
            if (line.rfind("HTTP/", 0) == 0) {
                // "HTTP/1.1 200 OK"; a "100 Continue" comes first.
                std::size_t sp = line.find(' ');
                if (sp != std::string::npos)
                    resp.status = std::atoi(line.c_str() + sp + 1);
                resp.headers.clear();
                continue;
            }
            if (!line.empty())
                resp.headers.push_back(line);
            // "content-type:" has 13 characters, and header names match regardless of case. On a
            // shorter line, substr yields the whole line, which cannot match.
            if (Lower(line.substr(0, 13)) == "content-type:") {
                std::string v = line.substr(13);
                // Leading spaces of the value are dropped; the trailing \r was already removed
                // above.
                v.erase(0, v.find_first_not_of(' '));
                resp.contentType = v;
            }
        }
        resp.body = tavo_test::ReadFile(HostPath(stem + ".out"));
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> reader(b.newCharReader());
        std::string errors;
        resp.isJson = reader->parse(resp.body.data(), resp.body.data() + resp.body.size(), &resp.json, &errors);
        // A body that is not JSON leaves json null with isJson false.
        if (!resp.isJson)
            resp.json = Json::Value();
    }
    return responses;
}

}  // namespace tavo::test
