// The binding's request/answer matching over a real socket pair, the far end played by the test.

#include "channel/skype/SkypeAutomation.h"
#include "channel/skype/SkypeLink.h"
#include "skype/protocol/SkypeProtocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

namespace {

// The far end's side of the pair: reads the first request line the link sent.
std::string readLine(int socket)
{
    std::string line;
    char c = 0;
    while (read(socket, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

class SkypeLinkThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        link.adopt(ends[0], getpid());
    }
    void TearDown() override { close(ends[1]); }

    // Sends a request from another thread and returns the sequence number it went out with.
    std::future<std::vector<std::string>> ask(std::string* sequence)
    {
        auto answer = std::async(std::launch::async, [this] { return link.request({skypeproto::kCloseClient}); });
        const std::string line = readLine(ends[1]);
        *sequence = line.substr(0, line.find(' '));
        return answer;
    }

    int ends[2] = {-1, -1};
    skype::SkypeLink link;
};

// The client answers a close request and goes at once: the reader hands over the answer and then the
// loss, usually before the requester has woken up. The answer must stand.
TEST_F(SkypeLinkThreads, AnAnswerThatCameBeforeTheClientWentStands)
{
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            link.adopt(ends[0], getpid());
        }
        std::string sequence;
        auto answer = ask(&sequence);
        ASSERT_FALSE(sequence.empty());
        link.deliver({sequence, skypeproto::kOk, "done"});
        link.drop();
        std::vector<std::string> fields;
        EXPECT_NO_THROW(fields = answer.get());
        EXPECT_EQ(fields, std::vector<std::string>{"done"});
        close(ends[1]);
        ends[1] = -1;
    }
}

// A request still waiting when the client goes fails with the reason, and a later one finds no client.
TEST_F(SkypeLinkThreads, ARequestWithoutAnAnswerFailsWhenTheClientGoes)
{
    std::string sequence;
    auto answer = ask(&sequence);
    link.drop();
    try {
        answer.get();
        ADD_FAILURE() << "an unanswered request succeeded";
    } catch (const SkypeException& failure) {
        EXPECT_STREQ(failure.what(), "the Skype client has gone");
    }
    EXPECT_THROW(link.request({skypeproto::kCloseClient}), SkypeException);
}

} // namespace
