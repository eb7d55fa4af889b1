/*
 * Drives a headless Chromium over the DevTools pipe and prepares a sandbox in which the mail
 * package's pages are served. Browser starts Chromium with its command pipe on fds 3 and 4,
 * exchanges NUL-terminated JSON messages with it, attaches to one page and sends page commands
 * tagged with that session id. Call is the single point that writes a command and reads until its
 * reply; events arriving meanwhile (dialogs, script errors, downloads) are recorded by Handle, so
 * they are only seen while some call is reading. Eval, WaitFor, Open, Click, Type, Select and
 * Screenshot are built on Call, and Start must succeed before any of them. BrowserTest installs
 * pages, a lighttpd config, password hashes and auto-block settings; InBrowser then runs lighttpd
 * and a Browser inside the sandbox for one test, checks that no page errors came up and copies the
 * screenshots out.
 */
#include "browser_fixture.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "harness/host_util.h"
#include "libpostvane/mail_log.h"
#include "sdk/core/internal/base64.h"

namespace tavo::test {

namespace {

namespace fs = std::filesystem;

// Each test is skipped in SetUp when this binary is not executable.
constexpr const char *kChromium = "/usr/lib/chromium/chromium";
constexpr const char *kAppDir = "/var/packages/Postvane/target/app";
constexpr const char *kShotDir = "/tmp/shots";
// The web server binds to loopback on this port, and PortOpen checks it.
constexpr int kPort = 8080;
// Bounds of the waits: generous, so that a slow machine never fails a
// test; only a page that never gets there does.
constexpr int kCallMs = 60000;
// WaitFor and WaitForDownload poll in 50 ms steps until this bound.
constexpr int kWaitMs = 30000;

// Without indentation each message is a single line of JSON, for the pipe and for failure texts.
std::string Compact(const Json::Value &v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// A JSON string literal is also a JavaScript string literal, so a selector such as #a'b is
// embedded into script source as "#a'b" with its quotes escaped.
std::string Quoted(const std::string &text)
{
    return Compact(Json::Value(text));
}

// "$y$" asks for yescrypt; with a null byte source the library fetches random salt bytes itself
// and count 0 picks its default cost. On failure "!" is returned, which as a shadow field matches
// no password.
std::string Hash(const std::string &password)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting))
        return "!";
    struct crypt_data data {};
    const char *h = crypt_rn(password.c_str(), setting, &data, sizeof data);
    return h ? h : "!";
}

// One TCP connect to loopback; true as soon as something accepts. The socket is closed each time,
// so polling leaks nothing.
bool PortOpen(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Starts argv with stdout and stderr into logFile; its pid or -1.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &logFile, int in = -1, int out = -1)
{
    // The parent gets the child's pid, or -1 when fork fails; only the child goes on below.
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
        dup2(null, 0);
    // The DevTools pipe: the browser reads fd 3 and writes fd 4.
    if (in >= 0 && out >= 0) {
        // Both ends are first moved to fd 10 or above so that dup2 onto 3 and 4 cannot overwrite
        // one pipe end sitting at 3 or 4; the copies made by dup2 lose O_CLOEXEC and survive
        // execv, while the originals close.
        int a = fcntl(in, F_DUPFD, 10), b = fcntl(out, F_DUPFD, 10);
        dup2(a, 3);
        dup2(b, 4);
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execv takes a full path, not a PATH search; if it fails the child leaves with 127 through
    // _exit, running none of the parent's exit handlers.
    execv(args[0], args.data());
    _exit(127);
}

// SIGTERM first, then up to 100 polls 50 ms apart (5 s); a process still alive gets SIGKILL and a
// blocking wait, so no zombie is left.
void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

}  // namespace

// The pipe ends are closed before Stop, so the browser sees end of input before the signals come.
Browser::~Browser()
{
    if (toBrowser_ >= 0)
        close(toBrowser_);
    if (fromBrowser_ >= 0)
        close(fromBrowser_);
    Stop(pid_);
}

bool Browser::Start(const std::string &dir)
{
    int toPipe[2], fromPipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of later children such as lighttpd; Spawn places
    // the browser's ends onto 3 and 4 explicitly.
    if (pipe2(toPipe, O_CLOEXEC) != 0 || pipe2(fromPipe, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    downloadDir_ = dir + "/downloads";
    fs::create_directories(downloadDir_);
    // toPipe[0] becomes the browser's fd 3, from which it reads commands; fromPipe[1] its fd 4, to
    // which it writes replies and events.
    pid_ = Spawn({kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
                  "--user-data-dir=" + dir + "/profile", "--no-first-run", "--no-default-browser-check",
                  "--disable-extensions", "--disable-background-networking", "--disable-sync",
                  "--disable-component-update", "--hide-scrollbars", "--force-color-profile=srgb",
                  "--lang=en-US", "--window-size=1200,900", "about:blank"},
                 dir + "/chromium.log", toPipe[0], fromPipe[1]);
    // Closing the child's ends here lets a read on fromBrowser_ see end of file once the browser
    // exits instead of waiting out the timeout.
    close(toPipe[0]);
    close(fromPipe[1]);
    toBrowser_ = toPipe[1];
    fromBrowser_ = fromPipe[0];
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    // Target commands go to the browser itself (onPage false); createTarget opens a new page whose
    // id is needed for attaching.
    auto target = Call("Target.createTarget", [] {
        Json::Value p;
        p["url"] = "about:blank";
        return p;
    }(), false);
    if (!target) {
        error_ = "the browser does not answer: " + tavo_test::ReadFile(dir + "/chromium.log");
        return false;
    }
    Json::Value attach;
    attach["targetId"] = (*target)["targetId"];
    // With flatten, the page session's messages travel on the same pipe tagged with sessionId,
    // which Call adds for page commands.
    attach["flatten"] = true;
    auto attached = Call("Target.attachToTarget", attach, false);
    if (!attached) {
        error_ = "cannot attach to the page";
        return false;
    }
    session_ = (*attached)["sessionId"].asString();
    Json::Value download;
    download["behavior"] = "allow";
    download["downloadPath"] = downloadDir_;
    download["eventsEnabled"] = true;
    // Page.enable brings dialog events and Runtime.enable exceptions and console calls; the
    // download command is a browser-level one, and its events feed downloads_ through Handle.
    return Call("Page.enable") && Call("Runtime.enable") && Call("Browser.setDownloadBehavior", download, false);
}

// Each message ends with a NUL byte, as the pipe protocol frames it; the loop finishes partial
// writes and retries on EINTR.
bool Browser::Write(const Json::Value &message)
{
    std::string text = Compact(message);
    text.push_back('\0');
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = write(toBrowser_, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// buffer_ keeps any bytes after the first NUL for the next call, so messages that came in one read
// are returned one by one; a frame that does not parse is dropped and reading goes on.
std::optional<Json::Value> Browser::Read(int timeoutMs)
{
    for (;;) {
        std::size_t end = buffer_.find('\0');
        if (end != std::string::npos) {
            std::string text = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            Json::CharReaderBuilder b;
            std::unique_ptr<Json::CharReader> reader(b.newCharReader());
            Json::Value v;
            std::string errors;
            if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
                continue;
            return v;
        }
        pollfd p{fromBrowser_, POLLIN, 0};
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        char chunk[65536];
        ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Called by Call for every event met while waiting for a reply; nothing else reads the pipe, so
// events pile up only while commands are being sent.
void Browser::Handle(const Json::Value &event)
{
    const std::string method = event["method"].asString();
    const Json::Value &params = event["params"];
    if (method == "Page.javascriptDialogOpening") {
        dialogs_.push_back(params["message"].asString());
        Json::Value accept;
        // The accept is written with a fresh id without waiting; its reply is later skipped by
        // Call because that id matches no pending command.
        accept["id"] = nextId_++;
        accept["method"] = "Page.handleJavaScriptDialog";
        accept["params"]["accept"] = true;
        accept["sessionId"] = event["sessionId"];
        Write(accept);
    } else if (method == "Runtime.exceptionThrown") {
        const Json::Value &d = params["exceptionDetails"];
        pageErrors_.push_back(d["exception"]["description"].asString() + " " + d["text"].asString() + " at " +
                              d["url"].asString() + ":" + std::to_string(d["lineNumber"].asInt()));
    } else if (method == "Runtime.consoleAPICalled" && params["type"].asString() == "error") {
        std::string text;
        for (const Json::Value &a : params["args"])
            text += a["value"].isString() ? a["value"].asString() : a["description"].asString();
        pageErrors_.push_back("console.error: " + text);
    } else if (method == "Browser.downloadProgress" && params["state"].asString() == "completed") {
        downloads_.push_back(params["filePath"].asString());
    } else if (method == "Browser.downloadWillBegin") {
        downloads_.push_back("begin:" + params["suggestedFilename"].asString());
    }
}

std::optional<Json::Value> Browser::Call(const std::string &method, const Json::Value &params, bool onPage)
{
    Json::Value message;
    const int id = nextId_++;
    message["id"] = id;
    message["method"] = method;
    message["params"] = params;
    // Once attached (session_ not empty) page commands carry the session id; before that, as in
    // Start, they go to the browser.
    if (onPage && !session_.empty())
        message["sessionId"] = session_;
    if (!Write(message))
        return std::nullopt;
    // The deadline covers the whole call and the time left is recomputed each pass, so a stream of
    // events cannot extend it past kCallMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallMs);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            return std::nullopt;
        auto m = Read(left);
        if (!m)
            return std::nullopt;
        // Events carry a method and no id; they are handled and the wait for this command's reply
        // goes on.
        if (m->isMember("method")) {
            Handle(*m);
            continue;
        }
        // Replies to other commands, such as dialog accepts, are skipped.
        if ((*m)["id"].asInt() != id)
            continue;
        if (m->isMember("error")) {
            ADD_FAILURE() << method << ": " << Compact((*m)["error"]);
            return std::nullopt;
        }
        return (*m)["result"];
    }
}

// awaitPromise lets expressions such as PV.apply(...).then(...) return the settled value, and
// returnByValue brings objects back as JSON. On no answer or a thrown exception it records a
// failure and returns a null value, which reads as "", 0 or false.
Json::Value Browser::Eval(const std::string &expression)
{
    Json::Value p;
    p["expression"] = expression;
    p["awaitPromise"] = true;
    p["returnByValue"] = true;
    auto r = Call("Runtime.evaluate", p);
    if (!r) {
        ADD_FAILURE() << "no answer to: " << expression;
        return Json::Value();
    }
    if (r->isMember("exceptionDetails")) {
        ADD_FAILURE() << expression << " threw: " << Compact((*r)["exceptionDetails"]);
        return Json::Value();
    }
    return (*r)["result"]["value"];
}

// The expression is forced to a boolean by !!( ); a thrown exception or missing answer counts as
// false and polling goes on. The body runs at least once, and on timeout the URL, body classes and
// message text are fetched for the failure text.
bool Browser::WaitFor(const std::string &expression, const std::string &what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    do {
        Json::Value p;
        p["expression"] = "!!(" + expression + ")";
        p["returnByValue"] = true;
        auto r = Call("Runtime.evaluate", p);
        if (r && (*r)["result"]["value"].asBool())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    Json::Value p;
    p["expression"] = "location.href + ' [' + document.body.className + '] ' + "
                      "((document.getElementById('message') || {}).textContent || '')";
    p["returnByValue"] = true;
    auto r = Call("Runtime.evaluate", p);
    ADD_FAILURE() << "the page never got to: " << what << " (" << expression << "); it shows "
                  << (r ? (*r)["result"]["value"].asString() : "nothing");
    return false;
}

// Ready means the document is complete and not about:blank, and either the body has the class
// "loaded", the page loads no script from js/, or it is the login page.
bool Browser::Open(const std::string &url)
{
    Json::Value p;
    p["url"] = url;
    if (!Call("Page.navigate", p))
        return false;
    return WaitFor("document.readyState === 'complete' && location.href !== 'about:blank' && "
                   "(document.body.classList.contains('loaded') || !document.querySelector('script[src*=\"js/\"]') || "
                   "location.pathname.endsWith('login.html'))",
                   "page " + url + " loaded");
}

// Real mouse events at the centre of the element's box, after scrolling it into view, so the click
// goes through hit testing; whatever element lies on top at that point receives it.
bool Browser::Click(const std::string &selector)
{
    Json::Value box = Eval("(() => { const e = document.querySelector(" + Quoted(selector) +
                           "); if (!e) return null; e.scrollIntoView({block: 'center'}); "
                           "const r = e.getBoundingClientRect(); return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()");
    if (!box.isObject()) {
        ADD_FAILURE() << "nothing to click at " << selector;
        return false;
    }
    // The press and release follow a move to the same point.
    for (const char *type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
        Json::Value p;
        p["type"] = type;
        p["x"] = box["x"];
        p["y"] = box["y"];
        p["button"] = "left";
        p["clickCount"] = 1;
        if (!Call("Input.dispatchMouseEvent", p))
            return false;
    }
    return true;
}

// Clicking, then focusing and selecting, makes the inserted text replace what the field held.
bool Browser::Type(const std::string &selector, const std::string &text)
{
    if (!Click(selector))
        return false;
    Eval("(() => { const e = document.querySelector(" + Quoted(selector) + "); e.focus(); e.select(); })()");
    Json::Value p;
    p["text"] = text;
    // Empty text cannot be inserted, so the value is cleared by script and an input event is
    // dispatched for the page's listeners.
    if (text.empty()) {
        Eval("(() => { const e = document.querySelector(" + Quoted(selector) +
             "); e.value = ''; e.dispatchEvent(new Event('input', {bubbles: true})); })()");
        return true;
    }
    return Call("Input.insertText", p).has_value();
}

// The value is set directly and a change event fired; true only if the value stuck, e.g. a select
// without a matching option reads back "" and gives false.
bool Browser::Select(const std::string &selector, const std::string &value)
{
    return Eval("(() => { const e = document.querySelector(" + Quoted(selector) + "); e.value = " + Quoted(value) +
                "; e.dispatchEvent(new Event('change', {bubbles: true})); return e.value; })()")
               .asString() == value;
}

// captureBeyondViewport takes the whole page, not just the 1200x900 window; the base64 data is
// decoded into the PNG file.
bool Browser::Screenshot(const std::string &path)
{
    Json::Value p;
    p["format"] = "png";
    p["captureBeyondViewport"] = true;
    auto r = Call("Page.captureScreenshot", p);
    if (!r)
        return false;
    auto png = tavo::Base64Decode((*r)["data"].asString());
    if (!png)
        return false;
    tavo_test::WriteFile(path, *png);
    return true;
}

// Returns the first completed download in downloads_; entries are never removed, so a later call
// would return the same path.
std::optional<std::string> Browser::WaitForDownload()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string &d : downloads_)
            if (d.rfind("begin:", 0) != 0)
                return d;
        // Events arrive with the answers of calls.
        Call("Runtime.evaluate", [] {
            Json::Value p;
            p["expression"] = "1";
            return p;
        }());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// Swapping empties the list, so each call returns only the errors since the last one.
std::vector<std::string> Browser::TakePageErrors()
{
    std::vector<std::string> out;
    out.swap(pageErrors_);
    return out;
}

void BrowserTest::SetUp()
{
    // Skipping before the base SetUp means no sandbox is prepared without the browser.
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "Chromium cannot start: " << kChromium << " is not installed (sh tools/setup.sh installs it)";
    MailPackageTest::SetUp();
    if (IsSkipped())
        return;
    // The mail package's pages and their text tables, as installed.
    const fs::path app = fs::path(TAVO_SOURCE_DIR) / "postvane/app";
    for (const auto &e : fs::recursive_directory_iterator(app)) {
        const std::string rel = fs::relative(e.path(), app).string();
        if (e.is_directory())
            MakeDir(std::string(kAppDir) + "/" + rel);
        else
            WriteFile(std::string(kAppDir) + "/" + rel, tavo_test::ReadFile(e.path()));
    }
    MakeDir(std::string(kAppDir) + "/cgi-bin");
    // The CGI names in cgi-bin are symlinks to the installed postvane binaries.
    MakeSymlink(std::string(kAppDir) + "/cgi-bin/postvane.cgi", "/usr/local/bin/postvane");
    MakeSymlink(std::string(kAppDir) + "/cgi-bin/login.cgi", "/usr/local/bin/postvane-login");
    // With cgi.assign ("" => ""), lighttpd runs each file under /cgi-bin/ directly as a program;
    // the web server binds to loopback only.
    WriteFile("/srv/pages.conf",
              "server.document-root = \"" + std::string(kAppDir) + "\"\n"
              "server.bind = \"127.0.0.1\"\n"
              "server.port = " + std::to_string(kPort) + "\n"
              "server.modules = (\"mod_cgi\")\n"
              "server.errorlog = \"/srv/error.log\"\n"
              "index-file.names = (\"index.html\")\n"
              "mimetype.assign = (\".html\" => \"text/html; charset=utf-8\", \".css\" => \"text/css; charset=utf-8\",\n"
              "    \".js\" => \"text/javascript; charset=utf-8\", \"strings\" => \"text/plain; charset=utf-8\",\n"
              "    \".png\" => \"image/png\")\n"
              "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = (\"\" => \"\") }\n");

    // Accounts that log in: the administrator and the local user alice.
    std::string shadow = ReadFile("/etc/shadow");
    // Replaces the second field with a fresh hash and keeps everything from the second colon on,
    // e.g. "alice:old:19000:..." keeps ":19000:..." and swaps "old".
    std::string out;
    std::istringstream lines(shadow);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(':'));
        const std::string rest = line.substr(line.find(':', line.find(':') + 1));
        if (name == "admin")
            line = name + ":" + Hash(kAdminPassword) + rest;
        else if (name == "alice")
            line = name + ":" + Hash(kAlicePassword) + rest;
        out += line + "\n";
    }
    // Mode 0600 for the rewritten shadow file.
    WriteFile("/etc/shadow", out, 0600);
    // autoblock_attempts="3" is the count the failed-login test relies on for the block on the
    // third failure.
    WriteFile("/etc/tavoinfo.conf", "hostname=\"nas\"\nuserHomeEnable=\"yes\"\nautoblock_attempts=\"3\"\n"
                                    "autoblock_attempt_min=\"10\"\nautoblock_expriedday=\"0\"\n");
    // The queue tool of the package: an empty queue.
    WriteFile(std::string(kPackage) + "/sbin/postqueue", "#!/bin/sh\necho 'Mail queue is empty'\n", 0755);
    // alice's .forward lands in her home directory, which the normal user's test reads afterwards.
    MakeDir("/home/alice", 0755, 1026, 100);
    MakeDir("/home/admin", 0755, 1024, 100);
    Box().UsePrivateNetwork();
}

void BrowserTest::AddMailLog(int count, const std::string &hostileFrom)
{
    // Records are written inside the sandbox, where the mail log lives; ASSERT stops at the first
    // error from the log.
    InSandbox([count, hostileFrom] {
        MailLog log;
        ASSERT_EQ(log.error(), 0);
        // Record i is logged at base + 10·i, so 60 records span now − 3600 s to now − 3010 s.
        const time_t base = time(nullptr) - 3600;
        for (int i = 0; i < count; ++i) {
            MailLogInfo info;
            char id[64];
            std::snprintf(id, sizeof id, "<m%03d@example.com>", i);
            info.strMessageID = id;
            info.strQueueID = "Q" + std::to_string(i);
            info.log_time = base + i * 10;
            localtime_r(&info.log_time, &info.date);
            info.mailSize = 1024 * (i + 1);
            // Status cycles through the first four values with i % 4, recipients through
            // user0..user4 with i % 5.
            info.status = static_cast<MailStatus>(i % 4);
            info.strMailTo = "user" + std::to_string(i % 5) + "@example.com";
            // Only record 0 gets the given sender, and only when it is not empty.
            info.strMailFrom = i == 0 && !hostileFrom.empty() ? hostileFrom : "sender" + std::to_string(i) + "@example.org";
            ASSERT_EQ(log.add(info), 0);
        }
    });
}

void BrowserTest::InBrowser(const std::function<void(Browser &)> &fn)
{
    MakeDir(kShotDir);
    InSandbox(
        [fn] {
            // lighttpd -D stays in the foreground, so the pid is the server itself and Stop ends
            // it.
            pid_t web = Spawn({"/usr/sbin/lighttpd", "-D", "-f", "/srv/pages.conf"}, "/srv/lighttpd.log");
            // The destructor stops the server even when an ASSERT returns early from this lambda.
            struct StopWeb {
                pid_t pid;
                ~StopWeb() { Stop(pid); }
            } stopWeb{web};
            bool up = false;
            // Up to 600 tries 50 ms apart, i.e. 30 s, for the port to accept.
            for (int i = 0; i < 600 && !up; ++i) {
                up = PortOpen(kPort);
                if (!up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ASSERT_TRUE(up) << "lighttpd did not come up: " << tavo_test::ReadFile("/srv/lighttpd.log");
            // Declared after stopWeb, the browser is destroyed first: Chromium is stopped before
            // the web server.
            Browser browser;
            ASSERT_TRUE(browser.Start("/tmp/browser")) << browser.Error();
            fn(browser);
            // Any uncaught exception or console.error on any page fails the test.
            EXPECT_EQ(browser.TakePageErrors(), std::vector<std::string>{});
        },
        {.timeout = std::chrono::minutes(8)});
    // The screenshots are artefacts of the build, kept after the test.
    const fs::path artefacts = fs::path(TAVO_BIN_DIR).parent_path() / "test-artefacts" / "browser";
    std::error_code ec;
    fs::create_directories(artefacts, ec);
    for (const auto &e : fs::directory_iterator(HostPath(kShotDir), ec))
        fs::copy_file(e.path(), artefacts / e.path().filename(), fs::copy_options::overwrite_existing, ec);
}

// Only the final wait decides the result; the earlier waits and inputs only record failures.
bool BrowserTest::LogIn(Browser &b, const std::string &user, const std::string &password)
{
    if (!b.Open(std::string(kBase) + "login.html"))
        return false;
    b.WaitFor("document.body.classList.contains('ready')", "login page texts");
    b.Type("#username", user);
    b.Type("#passwd", password);
    b.Click("#login-submit");
    // Success means the login page was left and the next page has the class "loaded".
    return b.WaitFor("!location.pathname.endsWith('login.html') && document.body.classList.contains('loaded')",
                     "the page after the login of " + user);
}

void BrowserTest::Shot(Browser &b, const std::string &name)
{
    // A failed screenshot is a non-fatal failure carrying its name.
    EXPECT_TRUE(b.Screenshot(std::string(kShotDir) + "/" + name + ".png")) << name;
}

}  // namespace tavo::test
