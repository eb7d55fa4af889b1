// The mail server's pages in headless Chromium: an administrator runs the
// mail server from the browser, a normal user keeps to their personal
// settings, failed logins lead to the auto-block. Each page is saved as a
// screenshot (build/test-artefacts/browser/).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser_fixture.h"
#include "harness/host_util.h"

namespace tavo::test {
namespace {

using ::testing::HasSubstr;

const std::string kBaseUrl = "http://127.0.0.1:8080/";

std::string Url(const std::string &page)
{
    return kBaseUrl + page;
}

// The text of the page's message line once it shows.
std::string MessageOf(Browser &b)
{
    // If the message line is already showing from an earlier action, the wait passes at once and
    // the current text is returned.
    b.WaitFor("!document.getElementById('message').hidden", "a message");
    return b.Eval("document.getElementById('message').textContent").asString();
}

// The class list can hold more than one class, which is why callers match "ok" or "error" with
// HasSubstr rather than equality.
std::string MessageKind(Browser &b)
{
    return b.Eval("document.getElementById('message').className").asString();
}

TEST_F(BrowserTest, TheAdministratorRunsTheMailServer)
{
    InBrowser([](Browser &b) {
        ASSERT_TRUE(LogIn(b, "admin", kAdminPassword));
        EXPECT_EQ(b.Eval("location.pathname").asString(), "/overview.html");
        EXPECT_EQ(b.Eval("document.getElementById('user-name').textContent").asString(), "admin");
        // The administrator gets eight navigation links; the normal user's test below expects only
        // the personal one.
        EXPECT_EQ(b.Eval("document.querySelectorAll('#nav a').length").asInt(), 8);

        // Overview: the switches in words and a chart of each period.
        b.WaitFor("document.getElementById('chart-svg')", "the day chart");
        // The fixture installs a postqueue that always reports an empty queue, hence "0"; the spam
        // filter is expected to be off before this test turns it on.
        EXPECT_EQ(b.Eval("document.getElementById('st-queue_status').textContent").asString(), "0");
        EXPECT_EQ(b.Eval("document.getElementById('st-spam_enable').textContent").asString(), "Disabled");
        // The day scale has 24 buckets with three bars each, so 24 * 3 = 72 bar rectangles.
        EXPECT_EQ(b.Eval("document.querySelectorAll('#chart-svg rect.bar').length").asInt(), 24 * 3);
        Shot(b, "overview");
        struct Period {
            const char *button;
            int buckets;
        };
        // Each scale button redraws with its own bucket count: "7" gives 21 bars, "30" gives 90,
        // "6" gives 18; WaitFor polls because the redraw need not be finished when Click returns.
        for (const Period &p : {Period{"7", 7}, Period{"30", 30}, Period{"6", 6}}) {
            b.Click(std::string("#scales button[data-scale='") + p.button + "']");
            b.WaitFor("document.querySelectorAll('#chart-svg rect.bar').length === " + std::to_string(p.buckets * 3),
                      std::string("the chart of scale ") + p.button);
        }
        // The second chart type draws two series; the scale "6" chosen last stays, so 6 * 2 = 12
        // bars are expected.
        b.Select("#chart-type", "1");
        b.WaitFor("document.querySelectorAll('#chart-svg rect.bar').length === 6 * 2", "the volume chart");
        // textContent joins the legend entries with no separator, which gives "ReceivedSent".
        EXPECT_EQ(b.Eval("document.querySelector('#legend').textContent").asString(), "ReceivedSent");

        // Domains: add one, rename it, add a second.
        ASSERT_TRUE(b.Open(Url("domains.html")));
        b.Type("#new-domain", "example.net");
        b.Click("#add-domain");
        // The row appears before the message is read, so MessageOf sees the answer to this save.
        b.WaitFor("[...document.querySelectorAll('#domain-rows td')].some(td => td.textContent === 'example.net')",
                  "the new domain listed");
        EXPECT_EQ(MessageOf(b), "The settings have been saved.");
        b.Type("#new-domain", "example.com");
        b.Click("#add-domain");
        b.WaitFor("document.querySelectorAll('#domain-rows tr').length === 2", "two domains");
        // Reloading the page shows what the server stored; the names are sorted because the test
        // does not rely on the listed order.
        ASSERT_TRUE(b.Open(Url("domains.html")));
        EXPECT_EQ(b.Eval("[...document.querySelectorAll('#domain-rows td:nth-child(2)')].map(td => td.textContent).sort().join()")
                      .asString(),
                  "example.com,example.net");
        Shot(b, "domains");

        // SMTP: change settings; the relay password stays hidden.
        ASSERT_TRUE(b.Open(Url("smtp.html")));
        b.Type("input[name=hostname]", "mx.example.net");
        b.Type("input[name=message_size_limit]", "20");
        // Clicking toggles the checkbox, so this turns the relay on only from an unchecked start;
        // the reload check below confirms the result.
        b.Click("input[name=relay_enable]");
        b.Type("input[name=relay_server]", "relay.example.org");
        b.Type("input[name=relay_port]", "587");
        b.Click("input[name=relay_auth]");
        b.Type("input[name=relay_account]", "mailer");
        b.Type("input[name=relay_password]", "relay secret");
        b.Click("#save-smtp");
        EXPECT_EQ(MessageOf(b), "The settings have been saved.");
        EXPECT_THAT(MessageKind(b), HasSubstr("ok"));
        ASSERT_TRUE(b.Open(Url("smtp.html")));
        EXPECT_EQ(b.Eval("document.querySelector('input[name=hostname]').value").asString(), "mx.example.net");
        EXPECT_EQ(b.Eval("document.querySelector('input[name=relay_server]').value").asString(), "relay.example.org");
        EXPECT_EQ(b.Eval("document.querySelector('input[name=relay_port]').value").asString(), "587");
        EXPECT_TRUE(b.Eval("document.querySelector('input[name=relay_enable]').checked").asBool());
        // Only checks that the typed password is not shown back after the reload; what the field
        // shows instead is not checked.
        EXPECT_NE(b.Eval("document.querySelector('input[name=relay_password]').value").asString(), "relay secret");
        Shot(b, "smtp");

        // Receiving protocols.
        ASSERT_TRUE(b.Open(Url("protocols.html")));
        // Toggles IMAP on while POP3 is left as it was; after the reload POP3 is expected
        // unchecked.
        b.Click("input[name=imap]");
        b.Click("#save-protocol");
        EXPECT_EQ(MessageOf(b), "The settings have been saved.");
        ASSERT_TRUE(b.Open(Url("protocols.html")));
        EXPECT_TRUE(b.Eval("document.querySelector('input[name=imap]').checked").asBool());
        EXPECT_FALSE(b.Eval("document.querySelector('input[name=pop3]').checked").asBool());
        Shot(b, "protocols");

        // Aliases: a new alias with two users, a group and an address.
        ASSERT_TRUE(b.Open(Url("aliases.html")));
        b.Click("#new-alias");
        // The editor is shown before its member rows are filled, so both are awaited before
        // picking members.
        b.WaitFor("!document.getElementById('alias-editor').hidden && document.querySelector('#member-rows input')",
                  "the member picker");
        b.Type("#alias-name", "team");
        b.Click("#member-rows input[data-name='alice']");
        b.Click("#member-rows input[data-name='bob']");
        // Expired users are marked in the picker.
        EXPECT_THAT(b.Eval("document.querySelector(\"#member-rows input[data-name='old']\").parentNode.textContent")
                        .asString(),
                    HasSubstr("expired"));
        // The group tab replaces the picker rows, so the group checkbox is awaited before it is
        // clicked.
        b.Click("#role-tabs button[data-role='localgrp']");
        b.WaitFor("document.querySelector(\"#member-rows input[data-name='users']\")", "the groups");
        b.Click("#member-rows input[data-name='users']");
        b.Type("#ext-addr", "ext@example.com");
        Shot(b, "alias-editor");
        b.Click("#save-alias");
        // Saving hides the editor and shows the list again; a summary row marks that the new alias
        // is listed.
        b.WaitFor("!document.getElementById('alias-list').hidden && document.querySelector('#alias-rows .summary')",
                  "the alias list again");
        EXPECT_EQ(b.Eval("document.querySelector('#alias-rows td:nth-child(2)').textContent").asString(), "team");
        // Each member is a span whose class tells its kind: the two users and the outside address
        // are member-user, the group is member-group, in the order picked.
        EXPECT_EQ(b.Eval("[...document.querySelectorAll('#alias-rows .summary span')].map(s => s.className + ':' + "
                         "s.textContent).join()")
                      .asString(),
                  "member-user:alice,member-user:bob,member-group:users,member-user:ext@example.com");
        Shot(b, "aliases");
        // The same name again is refused, in the words of the text table.
        b.Click("#new-alias");
        b.WaitFor("!document.getElementById('alias-editor').hidden", "the editor");
        b.Type("#alias-name", "team");
        b.Click("#member-rows input[data-name='eve']");
        b.Click("#save-alias");
        EXPECT_EQ(MessageOf(b), "An alias of this name already exists.");
        EXPECT_THAT(MessageKind(b), HasSubstr("error"));
        b.Click("#cancel-alias");

        // Spam filter: a switch, a block list and a white list entry.
        ASSERT_TRUE(b.Open(Url("spam.html")));
        // Toggles the filter on; the overview later shows it as "Enabled".
        b.Click("input[name=spam_enable]");
        b.Click("#save-spam");
        EXPECT_EQ(MessageOf(b), "The settings have been saved.");
        b.Type("#dnsb-server", "zen.example.org");
        b.Select("#dnsb-type", "RHSBL");
        b.Click("#dnsb-add");
        // The existence check comes first so the expression does not read textContent of null
        // while the row is still missing.
        b.WaitFor("document.querySelector('#dnsb-rows td:nth-child(2)') && "
                  "document.querySelector('#dnsb-rows td:nth-child(2)').textContent === 'zen.example.org'",
                  "the block list");
        EXPECT_EQ(b.Eval("document.querySelector('#dnsb-rows td:nth-child(3)').textContent").asString(), "RHSBL");
        b.Type("#white-server", "friend@example.com");
        b.Click("#white-add");
        b.WaitFor("document.querySelector('#white-rows td:nth-child(2)') && "
                  "document.querySelector('#white-rows td:nth-child(2)').textContent === 'friend@example.com'",
                  "the white list");
        ASSERT_TRUE(b.Open(Url("spam.html")));
        EXPECT_TRUE(b.Eval("document.querySelector('input[name=spam_enable]').checked").asBool());
        Shot(b, "spam");

        // The overview shows the changes.
        ASSERT_TRUE(b.Open(Url("overview.html")));
        // The overview fills its status words after loading, so the new value is awaited rather
        // than read at once.
        b.WaitFor("document.getElementById('st-spam_enable').textContent === 'Enabled'", "the spam filter on");
        EXPECT_EQ(b.Eval("document.getElementById('st-relay_enable').textContent").asString(), "Enabled");

        // Personal settings of the administrator; then log out.
        ASSERT_TRUE(b.Open(Url("personal.html")));
        Shot(b, "personal-admin");
        b.Click("#logout");
        b.WaitFor("location.pathname.endsWith('login.html')", "the login page after the logout");
        // After the logout an administrator page lands on the login page instead.
        ASSERT_TRUE(b.Open(Url("smtp.html")));
        EXPECT_EQ(b.Eval("location.pathname").asString(), "/login.html");
    });
    // What the pages changed is what the mail server reads.
    EXPECT_EQ(Postconf("myhostname"), "mx.example.net");
    EXPECT_EQ(Postconf("relayhost"), "[relay.example.org]:587");
}

TEST_F(BrowserTest, TheMailLogIsPagedSortedSearchedExportedAndCleared)
{
    // Addresses come from outside mail: this one must stay text.
    const std::string hostile = "<img src=x onerror=\"window.pwned=1\">@evil.example";
    // Sixty records ten seconds apart, starting an hour ago; the last lies at now − 3010 s, so the
    // chart's last hour has bars of non-zero height.
    AddMailLog(60, hostile);
    InBrowser([&hostile](Browser &b) {
        ASSERT_TRUE(LogIn(b, "admin", kAdminPassword));
        // The overview's chart counts the records of the last hour.
        b.WaitFor("document.getElementById('chart-svg')", "the chart");
        EXPECT_GT(b.Eval("[...document.querySelectorAll('#chart-svg rect.bar')].filter(r => +r.getAttribute('height') > 0).length")
                      .asInt(),
                  0);
        ASSERT_TRUE(b.Open(Url("maillog.html")));
        // With 25 rows a page, 60 records give pages of 25, 25 and 10, so "Page 1 of 3" and, on
        // the last page, 10 rows with the next button disabled.
        b.WaitFor("document.querySelectorAll('#log-rows tr').length === 25", "the first page");
        EXPECT_EQ(b.Eval("document.getElementById('log-page').textContent").asString(), "Page 1 of 3 (Total: 60)");
        EXPECT_EQ(b.Eval("document.querySelector('#log-rows tr td.col-status').textContent").asString() != "", true);
        const std::string fromCells = "[...document.querySelectorAll('#log-rows td.col-mail_from')].map(td => td.textContent)";
        b.Click("#log-next");
        b.WaitFor("document.getElementById('log-page').textContent.startsWith('Page 2 of 3')", "the second page");
        b.Click("#log-next");
        b.WaitFor("document.getElementById('log-page').textContent.startsWith('Page 3 of 3')", "the last page");
        EXPECT_EQ(b.Eval("document.querySelectorAll('#log-rows tr').length").asInt(), 10);
        EXPECT_TRUE(b.Eval("document.getElementById('log-next').disabled").asBool());

        // Sorting by sender, both ways; the hostile sender is shown as text.
        b.Click("#log-table th[data-sort='mail_from']");
        b.WaitFor("document.getElementById('log-page').textContent.startsWith('Page 1 of 3')", "the sorted first page");
        EXPECT_TRUE(b.Eval("document.querySelector('#log-table th[data-sort=mail_from]').classList.contains('sort-asc')").asBool());
        EXPECT_EQ(b.Eval(fromCells + "[0]").asString(), hostile);
        // No img or script element in the rows and window.pwned still undefined show the sender
        // was inserted as text.
        EXPECT_EQ(b.Eval("document.querySelectorAll('#log-rows img, #log-rows script').length").asInt(), 0);
        EXPECT_TRUE(b.Eval("window.pwned === undefined").asBool());
        Shot(b, "maillog");
        b.Click("#log-table th[data-sort='mail_from']");
        b.WaitFor(fromCells + "[0] === 'sender9@example.org'", "the senders in descending order");

        // Search: the recipients of one address.
        b.Type("#log-query", "user3@");
        b.Click("#log-search");
        b.WaitFor("document.getElementById('log-page').textContent === 'Page 1 of 1 (Total: 12)'", "the search result");
        EXPECT_EQ(b.Eval("[...new Set([...document.querySelectorAll('#log-rows td.col-mail_to')].map(td => td.textContent))].join()")
                      .asString(),
                  "user3@example.com");
        b.Type("#log-query", "no such mail");
        b.Click("#log-search");
        b.WaitFor("document.querySelector('#log-rows tr.empty')", "an empty search result");
        EXPECT_EQ(b.Eval("document.getElementById('log-page').textContent").asString(), "Page 1 of 1 (Total: 0)");
        // Type clears the field by script for empty text, so an empty search shows the whole log
        // again.
        b.Type("#log-query", "");
        b.Click("#log-search");
        b.WaitFor("document.querySelectorAll('#log-rows tr').length === 25", "the whole log again");

        // The export downloads the whole log as an HTML table.
        b.Click("#log-export");
        std::optional<std::string> file = b.WaitForDownload();
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(std::filesystem::path(*file).filename(), "tavomaillog.html");
        const std::string html = tavo_test::ReadFile(*file);
        EXPECT_THAT(html, HasSubstr("<th>Message ID</th>"));
        std::size_t rows = 0;
        for (std::size_t at = html.find("<tr>\n<td"); at != std::string::npos; at = html.find("<tr>\n<td", at + 1))
            ++rows;
        EXPECT_EQ(rows, 60u);
        // The sender's markup appears escaped as "&lt;img" and no raw "<img" occurs anywhere in
        // the file.
        EXPECT_THAT(html, HasSubstr("&lt;img src=x"));
        EXPECT_EQ(html.find("<img"), std::string::npos);

        // Clearing asks first, then empties the log.
        b.Click("#log-clear");
        b.WaitFor("document.querySelector('#log-rows tr.empty')", "the empty log");
        EXPECT_EQ(b.Dialogs(), std::vector<std::string>{"Remove every record of the mail log?"});
        EXPECT_EQ(b.Eval("document.getElementById('log-page').textContent").asString(), "Page 1 of 1 (Total: 0)");
        Shot(b, "maillog-cleared");
    });
}

TEST_F(BrowserTest, ANormalUserChangesOnlyTheirOwnSettings)
{
    InBrowser([](Browser &b) {
        ASSERT_TRUE(LogIn(b, "alice", kAlicePassword));
        // A normal user lands on the personal page and has only one navigation link.
        EXPECT_EQ(b.Eval("location.pathname").asString(), "/personal.html");
        EXPECT_EQ(b.Eval("[...document.querySelectorAll('#nav a')].map(a => a.id).join()").asString(), "nav-personal");
        b.Click("input[name=forward_enable]");
        b.Type("input[name=forward_addr]", "alice@example.org");
        b.Click("input[name=reply_enable]");
        // The angle brackets and the ampersand must come back unchanged after the reload.
        b.Type("input[name=subject]", "Away <until Monday>");
        b.Type("textarea[name=message]", "Back soon & thanks.");
        b.Click("#save-personal");
        EXPECT_EQ(MessageOf(b), "The settings have been saved.");
        ASSERT_TRUE(b.Open(Url("personal.html")));
        EXPECT_TRUE(b.Eval("document.querySelector('input[name=forward_enable]').checked").asBool());
        EXPECT_EQ(b.Eval("document.querySelector('input[name=forward_addr]').value").asString(), "alice@example.org");
        EXPECT_EQ(b.Eval("document.querySelector('input[name=subject]').value").asString(), "Away <until Monday>");
        EXPECT_EQ(b.Eval("document.querySelector('textarea[name=message]').value").asString(), "Back soon & thanks.");
        Shot(b, "personal");

        // The administrator's pages send her back to her own settings, and
        // postvane refuses what she is not allowed, in words.
        ASSERT_TRUE(b.Open(Url("smtp.html")));
        // Opening an administrator page redirects her back to the personal page.
        b.WaitFor("location.pathname === '/personal.html'", "the way back to the personal page");
        // The page's own PV helpers are called directly; each refusal rejects the promise, and all
        // three carry the same generic message.
        EXPECT_EQ(b.Eval("PV.apply({action: 'save_smtp', hostname: 'evil'}).then(() => 'saved', e => e.message)")
                      .asString(),
                  "The operation failed. Please try again later.");
        EXPECT_EQ(b.Eval("PV.load('load_personal', {user: 'bob'}).then(() => 'loaded', e => e.message)").asString(),
                  "The operation failed. Please try again later.");
        EXPECT_EQ(b.Eval("PV.apply({action: 'save_personal', user: 'bob', forward_enable: true, "
                         "forward_addr: 'x@example.org'}).then(() => 'saved', e => e.message)")
                      .asString(),
                  "The operation failed. Please try again later.");
        // Without the token no change gets through.
        EXPECT_EQ(b.Eval("fetch('cgi-bin/postvane.cgi', {method: 'POST', headers: {'Content-Type': 'application/json'}, "
                         "body: JSON.stringify({action: 'save_personal', user: 'alice'})}).then(r => r.status)")
                      .asInt(),
                  403);
    });
    // Her forward address reaches her home directory, while bob's and the host name stay
    // untouched.
    EXPECT_THAT(ReadFile("/home/alice/.forward"), HasSubstr("alice@example.org"));
    EXPECT_FALSE(Exists("/home/bob/.forward"));
    EXPECT_EQ(Postconf("myhostname"), "mail.example.com");
}

TEST_F(BrowserTest, WrongPasswordsAreAnsweredInWordsAndLeadToTheBlock)
{
    InBrowser([](Browser &b) {
        // The login page signals with the class "ready" that its texts are in place.
        ASSERT_TRUE(b.Open(Url("login.html")));
        b.WaitFor("document.body.classList.contains('ready')", "the login page");
        b.Type("#username", "admin");
        b.Type("#passwd", "not the password");
        b.Click("#login-submit");
        EXPECT_EQ(MessageOf(b), "Wrong user name or password.");
        EXPECT_EQ(b.Eval("location.pathname").asString(), "/login.html");
        Shot(b, "login-failed");

        // The language of the login page is the language of the words.
        b.Select("#lang", "de");
        b.WaitFor("document.getElementById('login-submit').textContent === 'Anmelden'", "the German login page");
        b.Type("#username", "nobody");
        b.Type("#passwd", "guess");
        b.Click("#login-submit");
        b.WaitFor("document.getElementById('message').textContent === 'Benutzername oder Passwort ist falsch.'",
                  "the German refusal");

        // The third failure within the window blocks the address: even the
        // right password is refused then.
        b.Type("#username", "alice");
        b.Type("#passwd", "guess again");
        b.Click("#login-submit");
        b.WaitFor("document.getElementById('message').textContent === 'Benutzername oder Passwort ist falsch.'",
                  "the third refusal");
        // Blanking the message makes sure the next text seen comes from the next answer.
        b.Eval("document.getElementById('message').textContent = ''");
        b.Type("#username", "admin");
        b.Type("#passwd", kAdminPassword);
        b.Click("#login-submit");
        b.WaitFor("document.getElementById('message').textContent === "
                  "'Zu viele fehlgeschlagene Anmeldungen: diese Adresse ist gesperrt.'",
                  "the block");
        EXPECT_EQ(b.Eval("location.pathname").asString(), "/login.html");
        Shot(b, "login-blocked");
    });
    EXPECT_EQ(ReadFile("/etc/tavoIPs.deny").substr(4, 10), std::string("127.0.0.1") + '\0');
}

TEST_F(BrowserTest, TheChosenLanguageNamesEverything)
{
    InBrowser([](Browser &b) {
        ASSERT_TRUE(b.Open(Url("login.html")));
        // Choosing German before the login carries over to the pages shown after it.
        b.Select("#lang", "de");
        b.WaitFor("document.getElementById('login-submit').textContent === 'Anmelden'", "the German login page");
        b.Type("#username", "admin");
        b.Type("#passwd", kAdminPassword);
        b.Click("#login-submit");
        b.WaitFor("location.pathname === '/overview.html' && document.body.classList.contains('loaded')",
                  "the overview");
        // Navigation and status words come from the German text table.
        EXPECT_EQ(b.Eval("document.getElementById('nav-overview').textContent").asString(), "Übersicht");
        EXPECT_EQ(b.Eval("document.getElementById('st-spam_enable').textContent").asString(), "Aus");
        Shot(b, "overview-de");
    });
}

}  // namespace
}  // namespace tavo::test
