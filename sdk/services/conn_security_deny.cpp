// The addresses a network service refuses, in the rules of /etc/hosts.deny.
#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "tavo/connsecurity.h"
#include "tavo/log.h"

using namespace tavo;

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::string_view kClientSeparators = " \t\r\n,";

std::string_view Trim(std::string_view s)
{
    size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The first ":" outside brackets (an IPv6 client holds colons), or npos.
size_t FieldEnd(std::string_view s, size_t from)
{
    int depth = 0;
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == '[')
            ++depth;
        else if (s[i] == ']' && depth > 0)
            --depth;
        else if (s[i] == ':' && depth == 0)
            return i;
    }
    return std::string_view::npos;
}

// The address a client item stands for; empty for host names, patterns
// and anything else that is no single numeric address.
std::string ItemAddress(std::string_view item)
{
    unsigned char bin[16];
    if (item.size() > 2 && item.front() == '[' && item.back() == ']') {
        std::string inner(item.substr(1, item.size() - 2));
        return inet_pton(AF_INET6, inner.c_str(), bin) == 1 ? inner : std::string();
    }
    std::string text(item);
    return inet_pton(AF_INET, text.c_str(), bin) == 1 ? text : std::string();
}

// One rule of the daemon: where its client list lies in the line.
struct Rule {
    size_t clientsFrom = 0;
    size_t clientsEnd = 0;  // the ":" of the option, or the end of the text
    std::vector<std::string_view> items;
};

// The rule of a line when it belongs to the daemon alone.
bool ParseRule(std::string_view line, std::string_view daemon, Rule &rule)
{
    std::string_view text = line.substr(0, line.find_last_not_of("\r\n") + 1);
    std::string_view body = Trim(text);
    if (body.empty() || body.front() == '#')
        return false;
    size_t colon = FieldEnd(text, 0);
    if (colon == std::string_view::npos || Trim(text.substr(0, colon)) != daemon)
        return false;
    rule.clientsFrom = colon + 1;
    rule.clientsEnd = FieldEnd(text, rule.clientsFrom);
    if (rule.clientsEnd == std::string_view::npos)
        rule.clientsEnd = text.size();
    std::string_view clients = text.substr(rule.clientsFrom, rule.clientsEnd - rule.clientsFrom);
    for (size_t at = 0; at < clients.size();) {
        size_t from = clients.find_first_not_of(kClientSeparators, at);
        if (from == std::string_view::npos)
            break;
        size_t end = std::min(clients.find_first_of(kClientSeparators, from), clients.size());
        rule.items.push_back(clients.substr(from, end - from));
        at = end;
    }
    return true;
}

// Calls fn with every rule line of the daemon (continued lines and the
// lines they continue are no rules of ours). False when the file could
// not be read; a missing file has no lines.
bool ReadRules(FileRewrite &file, std::vector<std::string> &lines, std::string_view daemon,
               const std::function<void(size_t idx, const Rule &rule)> &fn)
{
    if (!file.Open() && !file.Missing())
        return false;
    if (!file.ReadLines(lines))
        return false;
    bool continued = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view text = lines[i];
        text = text.substr(0, text.find_last_not_of("\r\n") + 1);
        bool continues = !text.empty() && text.back() == '\\';
        Rule rule;
        if (!continued && !continues && ParseRule(lines[i], daemon, rule))
            fn(i, rule);
        continued = continues;
    }
    return true;
}

}  // namespace

extern "C" {

int ConnSecurityDenyIPEnum(const char *szDaemon, PTLIBSZLIST *ppList)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szDaemon) || TAVO_BAD_ARG(TAVO_NULL != ppList) ||
        TAVO_BAD_ARG(TAVO_NULL != *ppList))
        return -1;
    return CallNoThrow(-1, [&] {
        FileRewrite file(TAVO_HOSTS_DENY);
        std::vector<std::string> lines;
        std::vector<std::string> addresses;
        if (!ReadRules(file, lines, szDaemon, [&](size_t, const Rule &rule) {
                for (std::string_view item : rule.items) {
                    std::string address = ItemAddress(item);
                    if (!address.empty())
                        addresses.push_back(std::move(address));
                }
            }))
            return -1;
        for (const std::string &address : addresses) {
            if (TLIBCSzListPush(ppList, address.c_str()) < 0)
                return -1;
        }
        return static_cast<int>(addresses.size());
    });
}

int ConnSecurityDenyIPDelete(const char *szDaemon, const TLIBSZLIST *pList)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szDaemon) || TAVO_BAD_ARG(TAVO_NULL != pList))
        return -1;
    return CallNoThrow(-1, [&] {
        std::vector<std::string> doomed;
        for (int i = 0; i < pList->nItem; ++i)
            doomed.emplace_back(TLIBCSzListGet(pList, i));
        FileRewrite file(TAVO_HOSTS_DENY);
        std::vector<std::string> lines;
        std::vector<std::pair<size_t, std::string>> changed;  // line index, new text ("" drops it)
        int removed = 0;
        if (!ReadRules(file, lines, szDaemon, [&](size_t idx, const Rule &rule) {
                std::vector<std::string_view> kept;
                for (std::string_view item : rule.items) {
                    std::string address = ItemAddress(item);
                    if (!address.empty() && std::find(doomed.begin(), doomed.end(), address) != doomed.end())
                        ++removed;
                    else
                        kept.push_back(item);
                }
                if (kept.size() == rule.items.size())
                    return;
                std::string_view line = lines[idx];
                std::string text;
                if (!kept.empty()) {
                    text.assign(line.substr(0, rule.clientsFrom));
                    for (size_t k = 0; k < kept.size(); ++k)
                        text.append(k ? ", " : " ").append(kept[k]);
                    // The option part and the line end as they were.
                    size_t lineEnd = line.find_last_not_of("\r\n") + 1;
                    if (rule.clientsEnd < lineEnd)
                        text.append(" ").append(Trim(line.substr(rule.clientsEnd)));
                    text.append(line.substr(lineEnd));
                }
                changed.emplace_back(idx, std::move(text));
            }))
            return -1;
        if (removed == 0) {
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
            return 0;
        }
        for (auto &[idx, text] : changed)
            lines[idx] = std::move(text);
        std::erase(lines, std::string());
        return file.CommitLines(lines) ? removed : -1;
    });
}

}  // extern "C"
