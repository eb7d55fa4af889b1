// Mail aliases: the typed member lists in the package's alias file, and
// Postfix's aliases table made from them and compiled with postalias.
#include "libpostvane/alias.h"

#include <grp.h>

#include <algorithm>
#include <new>

#include "internal/key_file.h"
#include "internal/package_files.h"
#include "internal/value_check.h"
#include "tavo/log.h"

namespace {

using Entry = Alias::Entry;

// Member type names in the alias file, indexed by MemberType.
constexpr const char *kTypeKeys[] = {"user", "group", "alias", "extaddr"};

bool ValidMember(const MemberInfo &m)
{
    switch (m.type) {
    case USER:
    case GROUP:
        return pvlib::IsAccountName(m.strName);
    case ALIAS:
        return pvlib::IsAliasName(m.strName);
    case EXTADDR:
        return pvlib::IsMailAddress(m.strName);
    }
    return false;
}

auto FindAlias(std::vector<Entry> &list, const std::string &name)
{
    return std::find_if(list.begin(), list.end(), [&](const Entry &e) { return pvlib::SameName(e.name, name); });
}

bool SameMember(const MemberInfo &a, const MemberInfo &b)
{
    // Postfix folds addresses and names to lower case.
    return a.type == b.type && pvlib::SameName(a.strName, b.strName);
}

bool Read(std::vector<Entry> &aliases)
{
    std::string text;
    if (!pvlib::ReadPackageFile(pvlib::kAliasState, text))
        return false;
    aliases.clear();
    pvlib::KeyFile kf = pvlib::KeyFile::Parse(text);
    for (const auto &[key, value] : kf.Entries()) {
        if (key == "name") {
            aliases.push_back({value, {}});
            continue;
        }
        for (int t = USER; t <= EXTADDR; ++t) {
            if (key == kTypeKeys[t] && !aliases.empty())
                aliases.back().members.push_back({value, static_cast<MemberType>(t)});
        }
    }
    return true;
}

std::string Render(const std::vector<Entry> &aliases)
{
    pvlib::KeyFile kf;
    for (const Entry &e : aliases) {
        kf.Add("name", e.name);
        for (const MemberInfo &m : e.members)
            kf.Add(kTypeKeys[m.type], m.strName);
    }
    return kf.Text();
}

// Postfix's aliases table. A group stands for the users it lists now; an
// alias without any deliverable member is left out (mail to it bounces).
std::string RenderTable(const std::vector<Entry> &aliases)
{
    std::string text = "# Made by the Postvane administration pages from " + std::string(pvlib::kAliasState) +
                       "; do not edit.\n";
    for (const Entry &e : aliases) {
        std::vector<std::string> targets;
        for (const MemberInfo &m : e.members) {
            if (m.type != GROUP) {
                targets.push_back(m.strName);
                continue;
            }
            struct group *gr = getgrnam(m.strName.c_str());
            if (!gr) {
                TAVO_LOGERR("Group %s of alias %s not found", m.strName.c_str(), e.name.c_str());
                continue;
            }
            for (char **u = gr->gr_mem; *u; ++u) {
                if (pvlib::IsAccountName(*u))
                    targets.emplace_back(*u);
            }
        }
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        if (!targets.empty())
            text += e.name + ": " + StringJoin(targets, ", ") + "\n";
    }
    return text;
}

}  // namespace

int Alias::load()
{
    return pvlib::LoadUnderLock(aliases_, changes_, loaded_, Read);
}

std::vector<std::string> Alias::getAliasNameList() const
{
    std::vector<std::string> names;
    for (const Entry &e : aliases_)
        names.push_back(e.name);
    return names;
}

int Alias::loadMember(const std::string &name, std::vector<MemberInfo> &list) const
{
    for (const Entry &e : aliases_) {
        if (pvlib::SameName(e.name, name)) {
            list = e.members;
            return 0;
        }
    }
    TAVO_LOGERR("No alias %s", name.c_str());
    return -1;
}

int Alias::Apply(Change change)
{
    return pvlib::ApplyChange(aliases_, changes_, std::move(change)) ? 0 : -1;
}

int Alias::addMember(const std::string &name, const std::vector<MemberInfo> &list)
{
    if (!pvlib::IsAliasName(name) || !std::all_of(list.begin(), list.end(), ValidMember)) {
        TAVO_LOGERR("Invalid alias name or member");
        return -1;
    }
    return Apply([name, list](std::vector<Entry> &aliases) {
        auto it = FindAlias(aliases, name);
        if (it == aliases.end()) {
            aliases.push_back({name, {}});
            it = aliases.end() - 1;
        }
        for (const MemberInfo &m : list) {
            auto same = [&](const MemberInfo &x) { return SameMember(x, m); };
            if (std::none_of(it->members.begin(), it->members.end(), same))
                it->members.push_back(m);
        }
        return true;
    });
}

int Alias::delMember(const std::string &name, const std::vector<MemberInfo> &list)
{
    return Apply([name, list](std::vector<Entry> &aliases) {
        auto it = FindAlias(aliases, name);
        if (it == aliases.end()) {
            TAVO_LOGERR("No alias %s", name.c_str());
            return false;
        }
        for (const MemberInfo &m : list)
            std::erase_if(it->members, [&](const MemberInfo &x) { return SameMember(x, m); });
        return true;
    });
}

int Alias::changeAliasName(const std::string &oldName, const std::string &newName)
{
    if (!pvlib::IsAliasName(newName)) {
        TAVO_LOGERR("Invalid alias name");
        return -1;
    }
    return Apply([oldName, newName](std::vector<Entry> &aliases) {
        auto it = FindAlias(aliases, oldName);
        auto other = FindAlias(aliases, newName);
        if (it == aliases.end() || (other != aliases.end() && other != it)) {
            TAVO_LOGERR("Cannot rename alias %s", oldName.c_str());
            return false;
        }
        it->name = newName;
        for (Entry &e : aliases) {
            for (MemberInfo &m : e.members) {
                if (m.type == ALIAS && pvlib::SameName(m.strName, oldName))
                    m.strName = newName;
            }
        }
        return true;
    });
}

int Alias::delAlias(const std::vector<std::string> &names)
{
    return Apply([names](std::vector<Entry> &aliases) {
        for (const std::string &name : names) {
            auto it = FindAlias(aliases, name);
            if (it != aliases.end())
                aliases.erase(it);
        }
        return true;
    });
}

int Alias::save()
try {
    if (!loaded_) {
        TAVO_LOGERR("Aliases saved without load");
        return -1;
    }
    pvlib::ConfigLock lock(true);
    std::vector<Entry> aliases;
    if (!lock.Held() || !Read(aliases) || !pvlib::ReplayChanges(changes_, aliases))
        return -1;
    pvlib::FileBatch batch;
    if (!batch.Stage(pvlib::PackagePath(pvlib::kAliasState), Render(aliases)) ||
        !pvlib::StageCompiledMap(batch, "postalias", pvlib::PackagePath(pvlib::kAliasesMap), RenderTable(aliases)) ||
        !batch.Commit())
        return -1;
    return pvlib::KeepState(aliases_, changes_, std::move(aliases));
} catch (const std::bad_alloc &) {
    return -1;
}
