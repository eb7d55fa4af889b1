#include "cgi_fixture.h"

#include <string>

#include "harness/host_util.h"

namespace tavo::test {

void CgiSandboxTest::SetUp()
{
    SandboxTest::SetUp();
    if (IsSkipped())
        return;
    WriteFile("/etc/passwd",
              "root:x:0:0:root:/root:/bin/sh\n"
              "admin:x:1024:100::/home/admin:/bin/sh\n"
              "boss:x:1028:101::/home/boss:/bin/sh\n"
              "alice:x:1026:100::/home/alice:/bin/sh\n"
              "old:x:1029:100::/home/old:/bin/sh\n"
              "today:x:1030:100::/home/today:/bin/sh\n"
              "noshadow:x:1031:100::/home/noshadow:/bin/sh\n"
              "DOM\\carol:x:200001:200001::/home/carol:/bin/sh\n"
              "dave@example.com:x:300001:300001::/home/dave:/bin/sh\n");
    WriteFile("/etc/group",
              "root:x:0:\n"
              "users:x:100:admin,alice,old\n"
              "administrators:x:101:admin,DOM\\carol\n");
    WriteFile("/etc/shadow",
              "root:*:19000:0:99999:7:::\n"
              "admin:*:19000:0:99999:7:::\n"
              "boss:*:19000:0:99999:7:::\n"
              "alice:*:19000:0:99999:7::-1:\n"
              "old:*:19000:0:99999:7::" + std::to_string(tavo_test::LocalDayNumber() - 1) + ":\n"
              "today:*:19000:0:99999:7::" + std::to_string(tavo_test::LocalDayNumber()) + ":\n"
              "DOM\\carol:*:19000:0:99999:7:::\n"
              "dave@example.com:*:19000:0:99999:7:::\n",
              0600);
    MakeDir("/run");
}

}  // namespace tavo::test
