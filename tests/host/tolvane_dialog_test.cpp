// The host's dialog in this process: the channel lives in it from its initialisation to its destruction.
#include "host/TolvaneApp.h"
#include "host/TolvaneDlg.h"

#include "support/LogReader.h"
#include "support/TempGatewayEnv.h"
#include "channel/GwCore.h"
#include "channel/controller/PhoneCtrl.h"
#include "channel/TolvaneDLL.h"
#include "common/FileLogger.h"
#include "channel/config/ModuleStrings.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Sends the dialog an OK command, then looks at it and asks it to close.
class ProbeDialog : public host::CTolvaneDlg {
public:
    using CTolvaneDlg::CTolvaneDlg;

    bool runningAfterOk = false;
    bool controllerIsChild = false;

protected:
    void onInitDialog() override
    {
        CTolvaneDlg::onInitDialog();
        postCommand(platform::IDOK);
        loop().post([this] {
            runningAfterOk = !loop().ended();
            const CPhoneCtrl* controller = tolvaneDLL().controller();
            controllerIsChild = controller && controller->exists() && controller->parent() == this;
            postClose();
        });
    }
};

TEST(HostDialog, CarriesTheChannelIgnoresOkAndEndsOnACloseRequest)
{
    TempGatewayEnv env("VelmarTest09");
    env.createGatewayFolders();
    const auto logPath = env.channelDataFolder() / "VelmarTolvane.log";
    {
        host::CTolvaneApp app;
        gwcoreSetPaths(app.dataPath().c_str());
        ProbeDialog dialog(app, true);
        EXPECT_EQ(dialog.doModal(), platform::IDCANCEL);
        EXPECT_TRUE(dialog.runningAfterOk);
        EXPECT_TRUE(dialog.controllerIsChild);

        // The controller's window went with the dialog's; the controller itself waits for the shutdown.
        ASSERT_NE(tolvaneDLL().controller(), nullptr);
        EXPECT_FALSE(tolvaneDLL().controller()->exists());
        EXPECT_TRUE(tolvaneDLL().configurationMode());
        EXPECT_EQ(tolvaneDLL().dataPath(), env.channelDataFolder().string() + "/");
        gwcoreShutdown();
        EXPECT_EQ(tolvaneDLL().controller(), nullptr);
    }
    logger()->close();
    gwcoreSetPaths(nullptr);

    const auto messages = testsupport::logMessages(logPath);
    const std::vector<std::string> start = {
        "Logger started\n" + std::string(73, '-'),
        "All channels synchronization initialized",
        "This channel synchronization initialized",
        "Channel started in CONFIGURATION mode",
        // The controller's Skype side finds no client program.
        "Failed to initialize Skype support",
        "Loading channel settings from " + (env.configFolder() / "VelmarTolvane.ini").string(),
        // No configuration file: the defaults, no channel section, and the default log options.
        "Missing gateway signature in configuration file",
        std::string("Attempting to load settings for account ") + cmnGetUserName(),
        " - network card:           [localhost]",
        " - PBX address:            [localhost]",
        " - PBX port:               [5060]",
        " - RTP range:              [22500]-[23000]",
        " - codecs:                 [PCMU;PCMA;GSM;]",
        " - registration interval:  [10] min",
        " - registration retry:     [10] min",
        " - SIP transport:          [0]",
        " - RTP mode:               [0]",
        " - monitor port:           [5544]",
        " - service port:           [5545]",
        " - master port:            [5546]",
        " - master channel:         [-1]",
        "Failed to load settings",
        "----------- Logging is now filtered according to option \"info warning error time\" -----------",
    };
    const std::string text = testsupport::readLog(logPath);
    ASSERT_GE(messages.size(), start.size()) << text;
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + static_cast<long>(start.size())), start)
        << text;
    // Then the engines start with the defaults, the connect is rejected, and the channel runs until the close.
    const std::vector<std::string> then = {
        "RTP engine started OK", "SIP engine started OK", "Connection attempt rejected, invalid connection data",
        "Synchronization thread is running", "Synchronization thread exited", "Logger closed",
    };
    auto at = messages.begin() + static_cast<long>(start.size());
    for (const std::string& message : then) {
        at = std::find(at, messages.end(), message);
        ASSERT_NE(at, messages.end()) << message << "\n" << text;
    }
    EXPECT_EQ(messages.back(), "Logger closed");
}

} // namespace
