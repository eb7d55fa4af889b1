// An appliance sandbox with the login accounts for the CGI framework's
// tests, joined to the domain DOM (so DOM\carol administers).
#pragma once

#include "harness/account_files.h"

namespace tavo::test {

class CgiSandboxTest : public AccountFilesTest {
protected:
    void SetUp() override;
};

}  // namespace tavo::test
