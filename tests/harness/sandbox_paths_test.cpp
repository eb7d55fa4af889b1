/*
 * Checks ResolveInRoot against a fixed table of links. The table covers relative and absolute
 * targets, ".." climbing past the root, doubled slashes and components that do not exist. A link
 * cycle is expected to throw.
 */
#include <gtest/gtest.h>

#include <map>

#include "harness/sandbox_internal.h"

namespace {

using tavo::harness::SandboxError;
using tavo::harness::internal::ReadLinkFn;
using tavo::harness::internal::ResolveInRoot;

// The map is captured by value, and only the exact inside paths listed in it count as links.
ReadLinkFn Links(std::map<std::string, std::string> links)
{
    return [links](const std::string &p) -> std::optional<std::string> {
        auto it = links.find(p);
        if (it == links.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(ResolveInRoot, FollowsLinksWithoutLeavingTheRoot)
{
    const ReadLinkFn links = Links({
        {"/bin", "usr/bin"},
        {"/var/run", "/run"},
        {"/var/lock", "../run/lock"},
        {"/tmp/up", "../../../.."},
        {"/usr/bin/sh", "dash"},
        {"/a", "/b"},
        {"/b", "/a/x"},
    });
    // "/tmp/up" points four levels up, which stops at "/", so "/tmp/up/etc" gives "/etc".
    struct Case {
        const char *inside;
        const char *resolved;
    } cases[] = {
        {"/", "/"},
        {"/etc//tavoinfo.conf", "/etc/tavoinfo.conf"},
        {"/bin/sh", "/usr/bin/dash"},
        {"/var/run/syslog", "/run/syslog"},
        {"/var/lock/x", "/run/lock/x"},
        {"/tmp/up/etc", "/etc"},
        {"/../../etc/./x", "/etc/x"},
        {"/volume1/missing/deeper", "/volume1/missing/deeper"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ResolveInRoot(c.inside, links), c.resolved) << c.inside;
    // /a becomes /b and then /a/x, so every pass adds another component and the link cap throws.
    EXPECT_THROW(ResolveInRoot("/a/y", links), SandboxError);
}

}  // namespace
