#include "monitor/service/channels/SkypeConfigWorker.h"

#include "platform/UniqueFd.h"
#include "support/WaitUntil.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

using monitor::CSkypeConfigWorker;
using News = CSkypeConfigWorker::News;

namespace {

// What the worker posted, as the dialog's thread would take it.
class NewsBox {
public:
    void post(News news)
    {
        std::lock_guard lock(m_lock);
        m_news.push_back(news);
        m_changed.notify_all();
    }
    bool waitForEnd()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, testsupport::kPatience, [this] {
            return !m_news.empty() && m_news.back() == News::ended;
        });
    }
    std::vector<News> list()
    {
        std::lock_guard lock(m_lock);
        return m_news;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<News> m_news;
};

// The worker only needs the client's descriptor to turn readable when the client ends, as a pidfd does:
// here a pipe stands in for it, and closing its other end is the client's end. (The dialog's tests watch a
// real child process.)
class SkypeConfigWorkerThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        clientHandle = ends[0];
        clientEnd.reset(ends[1]);
        channel->onStartConfiguration = [this] {
            handedOut = true;
            return clientHandle;
        };
    }
    void TearDown() override
    {
        if (!handedOut)
            close(clientHandle);
    }
    void endClient() { clientEnd.reset(); }

    std::unique_ptr<CSkypeConfigWorker> startWorker()
    {
        return std::make_unique<CSkypeConfigWorker>(channel, [this](News news) { news_.post(news); });
    }

    std::shared_ptr<vt_test::FakeChannel> channel = std::make_shared<vt_test::FakeChannel>(3, "2003", 5070);
    int clientHandle = -1; // the worker owns it once the start has handed it out
    std::atomic<bool> handedOut{false};
    platform::UniqueFd clientEnd;
    NewsBox news_;
};

TEST_F(SkypeConfigWorkerThreads, ClientEndingStopsTheChannelOnceAndEnds)
{
    auto worker = startWorker();
    ASSERT_TRUE(testsupport::waitUntil([this] { return !news_.list().empty(); }));
    EXPECT_EQ(news_.list(), std::vector<News>{News::connecting});
    EXPECT_FALSE(worker->ended());

    endClient();
    ASSERT_TRUE(news_.waitForEnd());
    EXPECT_TRUE(worker->ended());
    EXPECT_EQ(news_.list(), (std::vector<News>{News::connecting, News::ended}));
    worker.reset();
    EXPECT_EQ(channel->calls.list(), (std::vector<std::string>{"startConfiguration", "stopGracefully"}));
}

TEST_F(SkypeConfigWorkerThreads, CancelStopsTheChannelWhileTheClientRuns)
{
    auto worker = startWorker();
    ASSERT_TRUE(testsupport::waitUntil([this] { return !news_.list().empty(); }));
    worker->cancel();
    ASSERT_TRUE(news_.waitForEnd());
    EXPECT_EQ(channel->calls.count("stopGracefully"), 1);
}

// A start that is still running when the owner goes: the owner's destructor cancels first, so the worker
// stops the channel without waiting for the client, and the destructor returns once it has.
TEST_F(SkypeConfigWorkerThreads, OwnerGoingDuringTheStartStopsTheChannelBeforeItReturns)
{
    std::promise<void> opened;
    std::shared_future<void> gate = opened.get_future().share();
    const auto start = channel->onStartConfiguration;
    channel->onStartConfiguration = [gate, start] {
        gate.wait();
        return start();
    };
    auto worker = startWorker();
    ASSERT_TRUE(testsupport::waitUntil([this] { return channel->calls.count("startConfiguration") == 1; }));
    std::thread release([&opened] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened.set_value();
    });
    worker.reset();
    release.join();
    EXPECT_EQ(channel->calls.count("stopGracefully"), 1);
}

// Without a client to watch the worker ends at once; a channel host left running in configuration mode is
// stopped all the same.
TEST_F(SkypeConfigWorkerThreads, WithoutAClientOnlyARunningHostIsStopped)
{
    struct Case {
        bool hostRunning;
        int stops;
    };
    for (const Case& row : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(row.hostRunning ? "host running" : "nothing running");
        auto lone = std::make_shared<vt_test::FakeChannel>(4, "2004", 5071);
        lone->hostRunning = row.hostRunning;
        NewsBox seen;
        CSkypeConfigWorker worker(lone, [&seen](News news) { seen.post(news); });
        ASSERT_TRUE(seen.waitForEnd());
        EXPECT_EQ(seen.list(), std::vector<News>{News::ended});
        EXPECT_EQ(lone->calls.count("stopGracefully"), row.stops);
    }
}

} // namespace
