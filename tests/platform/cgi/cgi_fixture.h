// An appliance sandbox with a few accounts for the CGI framework's tests:
// admin (in "administrators"), alice (local), old (expired), DOM\carol
// (domain), dave@example.com (LDAP).
#pragma once

#include "harness/sandbox_test.h"

namespace tavo::test {

class CgiSandboxTest : public SandboxTest {
protected:
    void SetUp() override;
};

}  // namespace tavo::test
