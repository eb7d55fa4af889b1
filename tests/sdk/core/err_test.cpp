/*
 * Tests the error record (code, source file and line) and the error-log file helpers.
 * TLIBCErrSetEx stores a code with its location, while TLIBCErrSet stores a code and clears the
 * location. The numeric values of the codes are pinned. The log helpers append one line per
 * message to a named file and truncate or create the file on clear.
 */
#include "tavo/err.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "harness/host_util.h"

namespace fs = std::filesystem;
using tavo_test::ReadFile;

namespace {

// A fresh process has recorded nothing, whatever ran before in this one.
TEST(ErrState, FreshProcessHasRecordedNothing)
{
    // "threadsafe" re-executes the test program, so the state is fresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The check runs in a child process and reports through its exit code, so errors recorded
    // earlier in the parent cannot affect it.
    EXPECT_EXIT(
        {
            bool empty = TLIBCErrGet() == ERR_SUCCESS && TLIBCErrGetFile() == nullptr &&
                         TLIBCErrGetLine() == 0;
            std::exit(empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ErrState, SetClearsLocation)
{
    // TLIBCErrSetEx returns the code it was given, so a caller can return its result directly.
    EXPECT_EQ(TLIBCErrSetEx(ERR_BAD_PARAMETERS, "unit.cpp", 5), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(TLIBCErrGetFile(), "unit.cpp");
    EXPECT_EQ(TLIBCErrGetLine(), 5);

    // A plain set after SetEx leaves no stale location: the file becomes null and the line becomes
    // zero.
    TLIBCErrSet(ERR_KEY_NOT_FOUND);
    EXPECT_EQ(TLIBCErrGet(), 0x2000);
    EXPECT_EQ(TLIBCErrGetFile(), nullptr);
    EXPECT_EQ(TLIBCErrGetLine(), 0);
}

TEST(ErrState, CodesKeepTheirValues)
{
    // The values are written out literally, so renumbering any listed enum member makes this test
    // fail.
    struct { TAVOERR code; int value; } cases[] = {
        {ERR_NOT_ENOUGH_MEMORY, 0x0100}, {ERR_OPEN_FAILED, 0x0900},
        {ERR_KEY_NOT_FOUND, 0x2000},     {ERR_TIMER_EXPIRED, 0x2E00},
        {ERR_MMAP_FAILED, 0x3D00},       {ERR_FORMAT_ERROR, 0x4000},
        {ERR_IMPORT_APPLICATION, 0x5600}, {ERR_BAD_DISKSECTOR, 0x6D00},
        {ERR_UDPD_INVALID_HANDLE, 0x7100}, {ERR_MANUTIL_PERM, 0x7B00},
        {ERR_UNKNOWN, 0x8000},           {ERR_SYS_UNKNOWN, 0x8100},
        {ERR_INVALID_PATHNAME, 0x9A00},  {ERR_ENCKEY_LOST, 0xA900},
        {ERR_BDB_CURSOR_FINISH, 0xB500}, {ERR_NAME_TOO_LONG, 0xC300},
        {ERR_SERVICE_EXISTS, 0xD000},    {ERR_AUTH_TYPE, 0xDE00},
    };
    for (auto &c : cases)
        EXPECT_EQ(static_cast<int>(c.code), c.value);
}

TEST(ErrorLog, AppendsLinesAndClears)
{
    // Naming the folder after the process id keeps concurrent runs apart.
    fs::path dir = fs::temp_directory_path() / ("errlog." + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path log = dir / "update.log";

    ASSERT_EQ(TLIBCErrorLogSet(log.c_str(), "first"), 0);
    ASSERT_EQ(TLIBCErrorLogSet(log.c_str(), "second"), 0);
    // Each message gets its own newline, and the second call appends instead of replacing.
    EXPECT_EQ(ReadFile(log), "first\nsecond\n");

    EXPECT_EQ(TLIBCErrorLogClear(log.c_str()), 0);
    EXPECT_EQ(fs::file_size(log), 0u);

    fs::path fresh = dir / "fresh.log";
    // Clearing a file that does not exist creates it empty, and a null path still returns success.
    EXPECT_EQ(TLIBCErrorLogClear(fresh.c_str()), 0);
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(TLIBCErrorLogClear(nullptr), 0);

    EXPECT_EQ(TLIBCErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    // A missing parent folder is not created, so the open fails with ERR_OPEN_FAILED.
    EXPECT_EQ(TLIBCErrorLogSet((dir / "missing" / "x.log").c_str(), "x"), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
    fs::remove_all(dir);
}

}  // namespace
