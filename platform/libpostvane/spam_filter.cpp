// Anti-spam settings: the package's spam filter file, and Postfix's
// recipient restrictions with the white list map and the block lists.
#include "libpostvane/spam_filter.h"

#include <algorithm>
#include <new>

#include "internal/key_file.h"
#include "internal/mail_config.h"
#include "internal/package_files.h"
#include "internal/postfix_cf.h"
#include "internal/value_check.h"
#include "tavo/log.h"

namespace {

using Settings = SpamFilter::Settings;

bool ValidDNSB(const DNSB &d)
{
    // Besides a valid host name, the type must be one of the two enumerators, so a value cast from
    // any other number is rejected.
    return pvlib::IsHostName(d.strServerName) && (d.type == RBL || d.type == RHSBL);
}

// A sender address or a domain.
bool ValidWhite(const std::string &entry)
{
    // Anything containing '@' fails IsHostName, because '@' is not a label character, so each
    // entry is accepted as exactly one of the two forms.
    return pvlib::IsMailAddress(entry) || pvlib::IsHostName(entry);
}

template <class T, class Same>
void AddUnique(std::vector<T> &list, const std::vector<T> &items, Same same)
{
    // Each item is compared with the list as it grows, so duplicates inside items also collapse to
    // their first occurrence, and order is kept.
    for (const T &item : items) {
        if (std::none_of(list.begin(), list.end(), [&](const T &x) { return same(x, item); }))
            list.push_back(item);
    }
}

// Whether every entry of list passes valid; else logs "Invalid <szWhat>".
template <class T>
bool AllValid(const std::vector<T> &list, bool (*valid)(const T &), const char *szWhat)
{
    // An empty list always passes; a failure is logged once for the whole list, without the value.
    if (std::all_of(list.begin(), list.end(), valid))
        return true;
    TAVO_LOGERR("Invalid %s", szWhat);
    return false;
}

bool SameDNSB(const DNSB &a, const DNSB &b)
{
    // Names compare without regard to ASCII case; the same server as RBL and as RHSBL counts as
    // two entries.
    return a.type == b.type && pvlib::SameName(a.strServerName, b.strServerName);
}

bool SameWhite(const std::string &a, const std::string &b)
{
    return pvlib::SameName(a, b);
}

bool Read(Settings &s)
{
    std::string text;
    if (!pvlib::ReadPackageFile(pvlib::kSpamState, text))
        return false;
    pvlib::KeyFile kf = pvlib::KeyFile::Parse(text);
    // Settings are reset first, so keys missing from the file keep their defaults. The repeated
    // keys rbl, rhsbl and white are collected in the order Entries() yields them, and are not
    // checked again here.
    s = Settings{};
    s.spamassassin = kf.GetBool("spamassassin");
    s.dnsbl = kf.GetBool("dnsbl");
    s.greylist = kf.GetBool("greylist");
    for (const auto &[key, value] : kf.Entries()) {
        if (key == "rbl" || key == "rhsbl")
            s.dnsb.push_back({value, key == "rbl" ? RBL : RHSBL});
        else if (key == "white")
            s.white.push_back(value);
    }
    return true;
}

}  // namespace

int SpamFilter::load()
{
    return pvlib::LoadUnderLock(s_, changes_, loaded_, Read);
}

int SpamFilter::Apply(Change change)
{
    // The changes queued by this class always return true.
    return pvlib::ApplyChange(s_, changes_, std::move(change)) ? 0 : -1;
}

bool SpamFilter::isSpamassinEnabled() const { return s_.spamassassin; }
bool SpamFilter::isDNSBLEnabled() const { return s_.dnsbl; }
bool SpamFilter::isGreyListEnable() const { return s_.greylist; }
std::vector<DNSB> SpamFilter::getDNSBList() const { return s_.dnsb; }
std::vector<std::string> SpamFilter::getWhiteList() const { return s_.white; }

int SpamFilter::setSpamassin(bool on)
{
    // The comma operator assigns first and then yields true.
    return Apply([on](Settings &s) { return s.spamassassin = on, true; });
}

int SpamFilter::setDNSB(bool on)
{
    return Apply([on](Settings &s) { return s.dnsbl = on, true; });
}

int SpamFilter::setGreyList(bool on)
{
    return Apply([on](Settings &s) { return s.greylist = on, true; });
}

// Every entry is checked before anything changes, so one invalid server leaves the list as it was.
// The new list is deduplicated: {"bl.example.org", RBL} and {"BL.example.org", RBL} keep only the
// first.
int SpamFilter::setDNSBList(const std::vector<DNSB> &list)
{
    if (!AllValid(list, ValidDNSB, "block-list server"))
        return -1;
    return Apply([list](Settings &s) {
        s.dnsb.clear();
        AddUnique(s.dnsb, list, SameDNSB);
        return true;
    });
}

int SpamFilter::addDNSBList(const std::vector<DNSB> &list)
{
    if (!AllValid(list, ValidDNSB, "block-list server"))
        return -1;
    // Entries already present are kept, and new ones that SameDNSB matches against them are
    // dropped.
    return Apply([list](Settings &s) { return AddUnique(s.dnsb, list, SameDNSB), true; });
}

int SpamFilter::delDNSBList(const std::vector<DNSB> &list)
{
    // Nothing is checked here; entries not in the list are ignored, and matching follows SameDNSB,
    // so case does not matter.
    return Apply([list](Settings &s) {
        for (const DNSB &d : list)
            std::erase_if(s.dnsb, [&](const DNSB &x) { return SameDNSB(x, d); });
        return true;
    });
}

int SpamFilter::setWhiteList(const std::vector<std::string> &list)
{
    if (!AllValid(list, ValidWhite, "white-list entry"))
        return -1;
    return Apply([list](Settings &s) {
        s.white.clear();
        AddUnique(s.white, list, SameWhite);
        return true;
    });
}

int SpamFilter::addWhiteList(const std::vector<std::string> &list)
{
    if (!AllValid(list, ValidWhite, "white-list entry"))
        return -1;
    return Apply([list](Settings &s) { return AddUnique(s.white, list, SameWhite), true; });
}

int SpamFilter::delWhiteList(const std::vector<std::string> &list)
{
    return Apply([list](Settings &s) {
        for (const std::string &w : list)
            std::erase_if(s.white, [&](const std::string &x) { return SameWhite(x, w); });
        return true;
    });
}

int SpamFilter::save()
try {
    if (!loaded_) {
        TAVO_LOGERR("Spam filter saved without load");
        return -1;
    }
    pvlib::ConfigLock lock(true);
    Settings s;
    std::string main;
    // Spam state and main.cf are read again under the lock, and the queued changes are replayed on
    // them; a failing replay stops the save before anything is staged.
    if (!lock.Held() || !Read(s) || !pvlib::ReadMainCf(main) || !pvlib::ReplayChanges(changes_, s))
        return -1;
    pvlib::KeyFile kf;
    kf.AddBool("spamassassin", s.spamassassin);
    kf.AddBool("dnsbl", s.dnsbl);
    kf.AddBool("greylist", s.greylist);
    for (const DNSB &d : s.dnsb)
        kf.Add(d.type == RHSBL ? "rhsbl" : "rbl", d.strServerName);
    for (const std::string &w : s.white)
        kf.Add("white", w);

    // The white list is a sender access map: a trusted sender passes the
    // block lists (after the relay check, so that it opens no relay).
    std::string whiteMap;
    for (const std::string &w : s.white)
        whiteMap += w + " OK\n";
    std::string whitePath = pvlib::PackagePath(pvlib::kWhiteListMap);
    // smtpd_recipient_restrictions is rebuilt entirely, so clients in mynetworks and authenticated
    // clients pass before any block list is consulted. Example, with one white entry and dnsbl on
    // with an RBL server bl.example.org: "..., reject_unauth_destination, check_sender_access
    // hash:<path>, reject_rbl_client bl.example.org".
    std::string restrictions = "permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination";
    if (!s.white.empty())
        restrictions += ", check_sender_access hash:" + whitePath;
    // With dnsbl off, the block lists stay in the state file but are left out of main.cf.
    if (s.dnsbl) {
        for (const DNSB &d : s.dnsb)
            restrictions += (d.type == RHSBL ? ", reject_rhsbl_sender " : ", reject_rbl_client ") + d.strServerName;
    }
    pvlib::MainCf cf(main);
    cf.Set("smtpd_recipient_restrictions", restrictions);

    pvlib::FileBatch batch;
    // The white list map is compiled with postmap and staged even when it is empty.
    if (!batch.Stage(pvlib::PackagePath(pvlib::kSpamState), kf.Text()) ||
        !pvlib::StageCompiledMap(batch, "postmap", whitePath, whiteMap) ||
        !batch.Stage(pvlib::PackagePath(pvlib::kMainCf), cf.Text()) || !batch.Commit())
        return -1;
    return pvlib::KeepState(s_, changes_, std::move(s));
} catch (const std::bad_alloc &) {
    return -1;
}
