/*
 * Checks monitor::noticeMissingStopEvent, which writes one notice naming an error number to a
 * given descriptor. Into a pipe it writes the line alone, ending in a single newline; onto a
 * terminal it writes a bell first. EINVAL, 22 on Linux, appears as 0x00000016.
 */
#include "monitor/service/app/StopEventNotice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Stops at end of file or when a chunk ends in a newline, so reading the terminal's master, whose
// other end stays open, does not block after the line.
std::string readAll(int fd)
{
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
        if (text.back() == '\n')
            break;
    }
    return text;
}

const std::string kLine = "VelmarTolvaneMon: Cannot create stop channels synchronization: ";

TEST(StopEventNotice, OneLineWithoutBellIntoAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    monitor::noticeMissingStopEvent(fds[1], EINVAL);
    close(fds[1]);
    const std::string text = readAll(fds[0]);
    close(fds[0]);
    EXPECT_EQ(text.rfind(kLine, 0), 0u) << text;
    EXPECT_NE(text.find("(0x00000016)"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST(StopEventNotice, BellFirstOnATerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // The terminal's own line discipline would turn "\n" into "\r\n".
    monitor::noticeMissingStopEvent(terminal, EINVAL);
    const std::string text = readAll(master);
    close(terminal);
    close(master);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], '\a');
    EXPECT_EQ(text.find(kLine), 1u) << text;
}

} // namespace
