// The mail domains, kept in Postfix's mydestination after the server's own
// names.
#include "libpostvane/domain.h"

#include <algorithm>
#include <new>

#include "internal/mail_config.h"
#include "internal/package_files.h"
#include "internal/postfix_cf.h"
#include "internal/value_check.h"
#include "libpostvane/types.h"
#include "tavo/log.h"

namespace {

bool IsDomainItem(const std::string &item)
{
    // localhost has host-name syntax but is left out, so Split files it with the server's own
    // names and the domain calls never add or remove it.
    return pvlib::IsHostName(item) && !pvlib::SameName(item, "localhost");
}

bool ValidDomain(const std::string &name)
{
    if (IsDomainItem(name))
        return true;
    TAVO_LOGERR("Invalid domain name");
    return false;
}

// Returns the first entry equal to name without regard to case, or list.end().
auto Listed(std::vector<std::string> &list, const std::string &name)
{
    return std::find_if(list.begin(), list.end(), [&](const std::string &d) { return pvlib::SameName(d, name); });
}

// The domains of main.cf and the other mydestination items.
void Split(const pvlib::MainCf &cf, std::vector<std::string> &own, std::vector<std::string> &domains)
{
    // When main.cf has no mydestination, kOwnDestinations is split instead. For "myhostname,
    // localhost, example.com", own gets the first two items and domains gets example.com, each
    // keeping its order.
    for (std::string &item : pvlib::SplitList(cf.Get("mydestination", pvlib::kOwnDestinations))) {
        if (IsDomainItem(item))
            domains.push_back(std::move(item));
        else
            own.push_back(std::move(item));
    }
}

}  // namespace

int Domain::load()
{
    return pvlib::LoadUnderLock(domains_, changes_, loaded_, [](std::vector<std::string> &domains) {
        std::string text;
        if (!pvlib::ReadMainCf(text))
            return false;
        std::vector<std::string> own;
        // The own names are thrown away here; save reads them again from main.cf.
        Split(pvlib::MainCf(text), own, domains);
        return true;
    });
}

std::vector<std::string> Domain::getDomain() const
{
    return domains_;
}

bool Domain::Apply(Change change)
{
    return pvlib::ApplyChange(domains_, changes_, std::move(change));
}

int Domain::addDomain(const std::string &name)
try {
    if (!ValidDomain(name))
        return -1;
    return Apply([name](std::vector<std::string> &list) {
               // A duplicate makes the change return false, so addDomain returns -1.
               if (Listed(list, name) != list.end()) {
                   TAVO_LOGERR("Domain already listed");
                   return false;
               }
               list.push_back(name);
               return true;
           })
               ? 0
               : -1;
} catch (const std::bad_alloc &) {
    return -1;
}

int Domain::delDomain(const std::string &name)
{
    return delDomain(std::vector<std::string>{name});
}

int Domain::delDomain(const std::vector<std::string> &names)
try {
    // Every name is checked before any change is made, so one invalid name removes nothing.
    if (!std::all_of(names.begin(), names.end(), ValidDomain))
        return -1;
    bool applied = Apply([names](std::vector<std::string> &list) {
        for (const std::string &name : names) {
            auto it = Listed(list, name);
            if (it != list.end())
                list.erase(it);
        }
        return true;
    });
    return applied ? 0 : -1;
} catch (const std::bad_alloc &) {
    return -1;
}

int Domain::save()
try {
    if (!loaded_) {
        TAVO_LOGERR("Domain list saved without load");
        return -1;
    }
    // With nothing changed since load, main.cf is left untouched.
    if (changes_.empty())
        return 0;
    // main.cf is read again under the lock and the recorded changes are replayed onto its current
    // domains, so other writers' edits survive.
    pvlib::ConfigLock lock(true);
    std::string text;
    if (!lock.Held() || !pvlib::ReadMainCf(text))
        return -1;
    pvlib::MainCf cf(text);
    std::vector<std::string> own, domains;
    Split(cf, own, domains);
    if (!pvlib::ReplayChanges(changes_, domains))
        return -1;
    // The server's own names go first and the domains follow, joined with ", ".
    own.insert(own.end(), domains.begin(), domains.end());
    cf.Set("mydestination", StringJoin(own, ", "));
    pvlib::FileBatch batch;
    if (!batch.Stage(pvlib::PackagePath(pvlib::kMainCf), cf.Text()) || !batch.Commit())
        return -1;
    return pvlib::KeepState(domains_, changes_, std::move(domains));
} catch (const std::bad_alloc &) {
    return -1;
}
