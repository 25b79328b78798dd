// The gwcore entry points and the controller's life, driven as a host drives them.
#include "channel/GwCore.h"

#include "support/LogReader.h"
#include "support/TempFolder.h"
#include "channel/controller/PhoneCtrl.h"
#include "channel/TolvaneDLL.h"
#include "common/FileLogger.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each value names one host action that run() performs; a lifecycle case is a sequence of them
// checked one by one.
enum class Step { CreateOnHost, CreateWithoutHost, CreateOnDestroyedHost, Connect, ConnectCfg, Logout, DestroyHost, Shutdown };

// Gives the text for SCOPED_TRACE, so a failing expectation names the step it happened in; "?" is
// returned only for a value outside the enum.
const char* stepName(Step step)
{
    switch (step) {
    case Step::CreateOnHost: return "create on the host window";
    case Step::CreateWithoutHost: return "create without a host window";
    case Step::CreateOnDestroyedHost: return "create on a destroyed host window";
    case Step::Connect: return "connect";
    case Step::ConnectCfg: return "connect in configuration mode";
    case Step::Logout: return "logout";
    case Step::DestroyHost: return "destroy the host window";
    case Step::Shutdown: return "shutdown";
    }
    return "?";
}

// Marks the steps whose action has no result (DestroyHost and Shutdown), so their expected result
// compares against -1.
constexpr int kNoResult = -1;

struct Expected {
    int result;            // the entry point's result, kNoResult for those without one
    bool controller;       // a controller exists afterwards
    bool controllerWindow; // and its window exists
};

struct LifecycleCase {
    const char* name;
    std::vector<std::pair<Step, Expected>> steps;
};

// The constructor opens the log at logPath for all levels; the destructor shuts the controller
// down, clears any data path a test set and then closes the log, so each test begins with no
// controller.
class GwCore : public ::testing::Test {
protected:
    GwCore() { logger()->createLogfile(logPath.c_str(), "all"); }
    ~GwCore() override
    {
        gwcoreShutdown();
        gwcoreSetPaths(nullptr);
        logger()->close();
    }

    int run(Step step)
    {
        switch (step) {
        case Step::CreateOnHost:
            return gwcoreCreate(&host);
        case Step::CreateWithoutHost:
            return gwcoreCreate(nullptr);
        // The window is created and destroyed before gwcoreCreate sees it; the case below expects
        // 0 and a controller without a window of its own.
        case Step::CreateOnDestroyedHost: {
            platform::Window gone;
            gone.create();
            gone.destroy();
            return gwcoreCreate(&gone);
        }
        // Both connects use the same path and differ only in the configuration mode flag, 0 or 1.
        case Step::Connect:
            return gwcoreConnect("/gateway/VelmarTolvane.ini", 0);
        case Step::ConnectCfg:
            return gwcoreConnect("/gateway/VelmarTolvane.ini", 1);
        case Step::Logout:
            return gwcoreLogout();
        case Step::DestroyHost:
            host.destroy();
            return kNoResult;
        case Step::Shutdown:
            gwcoreShutdown();
            return kNoResult;
        }
        return kNoResult;
    }

    // Reads the whole log file on each call, so callers take the difference between two counts
    // rather than an absolute number.
    size_t rejections() const
    {
        const auto messages = testsupport::logMessages(logPath);
        return static_cast<size_t>(
            std::count(messages.begin(), messages.end(), "Connection attempt rejected, invalid connection data"));
    }

    // Declared before logPath because logPath is initialised from it; swapping the two would use
    // an unconstructed folder.
    vt_test::TempFolder folder;
    std::string logPath = folder.file("core.log");
    platform::Window host;
};

// Each case lists after every step the entry point's result, whether a controller exists and
// whether its window does.
TEST_F(GwCore, LifecycleOfTheController)
{
    const Expected none{kNoResult, false, false};
    const Expected created{1, true, true};
    const Expected connected{1, true, true};
    const std::vector<LifecycleCase> cases = {
        {"a host's normal run",
         {{Step::CreateOnHost, created}, {Step::Connect, connected}, {Step::Logout, {1, true, true}},
          {Step::DestroyHost, {kNoResult, true, false}}, {Step::Shutdown, none}}},
        {"create twice keeps the first controller",
         {{Step::CreateOnHost, created}, {Step::CreateOnHost, {0, true, true}}, {Step::Shutdown, none}}},
        {"connect and logout before create",
         {{Step::Connect, {0, false, false}}, {Step::Logout, {0, false, false}}, {Step::CreateOnHost, created}}},
        {"connect twice", {{Step::CreateOnHost, created}, {Step::Connect, connected}, {Step::ConnectCfg, connected}}},
        {"shutdown while the host window exists destroys the controller's window",
         {{Step::CreateOnHost, created}, {Step::Shutdown, none}, {Step::Logout, {0, false, false}},
          {Step::CreateOnHost, created}}},
        {"shutdown twice",
         {{Step::CreateOnHost, created}, {Step::DestroyHost, {kNoResult, true, false}}, {Step::Shutdown, none},
          {Step::Shutdown, none}, {Step::Connect, {0, false, false}}}},
        {"a controller without a window stays until shutdown",
         {{Step::CreateWithoutHost, {0, true, false}}, {Step::CreateOnHost, {0, true, false}},
          {Step::Logout, {1, true, false}}, {Step::Shutdown, none}, {Step::CreateOnHost, created}}},
        {"a destroyed host window takes no child",
         {{Step::CreateOnDestroyedHost, {0, true, false}}, {Step::Shutdown, none}}},
    };
    // Every case starts with a new host window and ends with a shutdown and a destroyed window, so
    // the next case begins with no controller.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.create();
        const size_t rejectedBefore = rejections();
        size_t connects = 0;
        for (const auto& [step, expected] : c.steps) {
            SCOPED_TRACE(stepName(step));
            EXPECT_EQ(run(step), expected.result);
            CPhoneCtrl* controller = tolvaneDLL().controller();
            // An ASSERT here returns from the whole test, so later cases do not run once a
            // controller appears or vanishes unexpectedly.
            ASSERT_EQ(controller != nullptr, expected.controller);
            if (controller) {
                EXPECT_EQ(controller->exists(), expected.controllerWindow);
                // The parent is checked only while the controller's window exists; after
                // DestroyHost it is gone.
                if (controller->exists()) {
                    EXPECT_EQ(controller->parent(), &host);
                }
            }
            // Only a connect that returned nonzero (a controller existed) counts; in "connect and
            // logout before create" the connect returns 0, so 0 rejections are expected.
            if ((step == Step::Connect || step == Step::ConnectCfg) && expected.result)
                ++connects;
        }
        // Each connect with a controller ends in the rejection: there are no connection data.
        EXPECT_EQ(rejections() - rejectedBefore, connects);
        gwcoreShutdown();
        host.destroy();
    }
}

TEST_F(GwCore, ConnectTakesTheModeAlwaysAndThePathOnlyWithAController)
{
    // Without a controller the result is 0, yet the mode is still taken while the path stays
    // empty.
    EXPECT_EQ(gwcoreConnect("/before/create.ini", 1), 0);
    EXPECT_TRUE(tolvaneDLL().configurationMode());
    EXPECT_EQ(tolvaneDLL().configurationPath(), "");

    host.create();
    ASSERT_EQ(gwcoreCreate(&host), 1);
    EXPECT_EQ(gwcoreConnect("/first/VelmarTolvane.ini", 0), 1);
    EXPECT_FALSE(tolvaneDLL().configurationMode());
    EXPECT_EQ(tolvaneDLL().configurationPath(), "/first/VelmarTolvane.ini");
    // A null path with a controller still returns 1 and leaves the stored path empty.
    EXPECT_EQ(gwcoreConnect(nullptr, 1), 1);
    EXPECT_TRUE(tolvaneDLL().configurationMode());
    EXPECT_EQ(tolvaneDLL().configurationPath(), "");
    // The log line has the level padded to a fixed width and ends in CR LF.
    EXPECT_NE(testsupport::readLog(logPath).find("Error   : Connection attempt rejected, invalid connection data\r\n"),
              std::string::npos);
}

TEST_F(GwCore, DataPathIsTheLibraryFolderUntilTheHostSetsOne)
{
    // binPath is the library's own folder, ending in '/'; dataPath falls back to it whenever no
    // path is set.
    const std::string binPath = tolvaneDLL().binPath();
    ASSERT_FALSE(binPath.empty());
    EXPECT_EQ(binPath.back(), '/');
    EXPECT_TRUE(fs::is_directory(binPath));
    EXPECT_EQ(tolvaneDLL().dataPath(), binPath);

    gwcoreSetPaths("/home/velmar01/.local/share/_VelmarTolvane/");
    EXPECT_EQ(tolvaneDLL().dataPath(), "/home/velmar01/.local/share/_VelmarTolvane/");
    // Passing null clears the path the host set, so dataPath is the library folder again.
    gwcoreSetPaths(nullptr);
    EXPECT_EQ(tolvaneDLL().dataPath(), binPath);
}

} // namespace
