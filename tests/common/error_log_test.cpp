/*
 * Checks getSystemErrorText, which gives the system message followed by the code as eight hex
 * digits in brackets, with -1 meaning the current errno. Also checks cmnErrorLog, which writes an
 * Error record through the process logger with that text indented on a second line.
 */
#include "common/ErrorLog.h"

#include "support/LogReader.h"
#include "support/TempFolder.h"
#include "common/FileLogger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

TEST(ErrorLog, SystemErrorTextCarriesTheCodeInHex)
{
    struct Case {
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {ENOENT, "No such file or directory (0x00000002)"},
        {EACCES, "Permission denied (0x0000000D)"},
        {0, "Success (0x00000000)"},
        {100000, "Unknown error 100000 (0x000186A0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // For 100000 the hex is 186A0, padded to 000186A0.
        EXPECT_EQ(getSystemErrorText(c.code), c.text);
    }
}

TEST(ErrorLog, MinusOneStandsForTheLastError)
{
    errno = EEXIST;
    EXPECT_EQ(getSystemErrorText(-1), "File exists (0x00000011)");
}

TEST(ErrorLog, RecordHasTheSystemTextIndentedOnItsSecondLine)
{
    vt_test::TempFolder folder;
    const std::string path = folder.file("error.log");
    logger()->createLogfile(path.c_str(), "error");
    errno = ENOENT;
    cmnErrorLog("Cannot open the file", -1);
    // Closing before reading leaves the file complete. No start or closed record appears because
    // the option error does not accept info.
    logger()->close();
    EXPECT_EQ(testsupport::readLog(path),
              "Error   : Cannot open the file:\r\n               No such file or directory (0x00000002)\r\n");
}

} // namespace
