// The sandbox fixture of the settings services' tests: what was logged and
// the modes of the files a service wrote.
#ifndef TAVO_TESTS_SERVICES_FIXTURE_H
#define TAVO_TESTS_SERVICES_FIXTURE_H

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "harness/sandbox_test.h"

class ServicesTest : public SandboxTest {
protected:
    // A syslog line caught so far contains text.
    bool Logged(std::string_view text) const
    {
        for (const auto &line : SyslogLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Permission bits of an inside path (links followed); 0 when missing.
    mode_t ModeOf(std::string_view inside) const
    {
        struct stat st {};
        return stat(HostPath(inside).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};

#endif
