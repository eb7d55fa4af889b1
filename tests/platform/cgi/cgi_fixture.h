// An appliance sandbox with a few accounts for the CGI framework's tests:
// admin (in "administrators"), alice (local), old (expired), DOM\carol
// (domain, in "administrators"; the appliance is joined to DOM),
// dave@example.com (LDAP).
#pragma once

#include "harness/account_files.h"

namespace tavo::test {

class CgiSandboxTest : public AccountFilesTest {
protected:
    void SetUp() override;
};

}  // namespace tavo::test
