#pragma once

#include "support/ProgramRunner.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {
class BaresipPeer;
}

namespace vt_gateway {

// The whole gateway on 127.0.0.1 as an administrator runs it, every program real: the gateway installed
// with `cmake --install` into a folder of the run, kamailio as the PBX with extension 201 (baresip,
// answering with a tone and recording), the gateway set up with the monitor's own code as the window's
// commands do it (settings saved, a provisioning import that makes the channels' accounts, channel 01 the
// master, each account's Skype user saved), the service installed and started under the built-in
// supervisor, three calls, a channel host killed, the window beside the running service, and the
// service's stop.
//
// Run it as root inside a private mount namespace with an overlay over /etc and a tmpfs over /home (the
// accounts fixture's); construct it while no other thread runs (it changes the process environment).
// Every step is printed as it ends, with the time since the run began.
class WholeGatewayRun {
public:
    struct Options {
        int channels = 3;          // accounts 01.. of the prefix; 01 is the master
        double talkSeconds = 6;    // how long each call carries its tones
        bool countToneWindows = false; // also require each tone in 90 % of the 20 ms windows of the talk
        std::string buildFolder;   // what `cmake --install` installs from
        std::string pluginFolder;  // Qt plug-in folder holding generic/ with the window-shot plug-in
        std::string picture;       // where the window's PNG goes
        std::function<void(const std::string&)> print;
        // Extensions 201.. on the PBX, each a baresip answering with its own tone (extensionToneHz); channel
        // 02 reaches 201, 03 reaches 202 and so on round them, and the master, 01, the last. run()'s own
        // calls expect one.
        int extensions = 1;
        // The window on Qt's offscreen platform, the process started, instead of under Xvfb.
        bool offscreenWindow = false;
    };

    explicit WholeGatewayRun(Options options);
    ~WholeGatewayRun();
    WholeGatewayRun(const WholeGatewayRun&) = delete;
    WholeGatewayRun& operator=(const WholeGatewayRun&) = delete;

    // Runs every step and stops what it started; true when every step succeeded.
    bool run();

    // run()'s parts in its order, for a driver that measures between them; each true when its steps
    // succeeded. The window takes the place of this process's manager, whose records the parts before it
    // wait for.
    bool startUp();      // installed, set up, the service started, every channel registered and signed in
    bool threeCalls();   // a call each way and one to the master, transferred to a free slave
    bool hostRestart();  // the last channel's host killed and started again by the service
    bool openWindow();   // the window beside the running service, showing every channel ready
    bool closeWindow();  // `VelmarTolvaneMon close`
    bool stopService();  // the service stopped as the window's stop button does, and removed

    // Seconds from the service's start to every channel registered and signed in; from the close request to
    // the window's end; of the service's stop.
    double startUpSeconds() const { return m_startUpSeconds; }
    double closeSeconds() const { return m_closeSeconds; }
    double stopSeconds() const { return m_stopSeconds; }

    // What the parts above run, for such a driver.
    // skypectl as channel `number`'s account, as the Skype network plays it for that account's client.
    ProgramResult skypectl(int number, const std::vector<std::string>& args) const;
    // The extension that channel `number`'s Skype user reaches, as an index of extensionNumber.
    int extensionOfChannel(int number) const;
    testsupport::BaresipPeer& extension(int index) const;
    // A folder every account may write its recordings to.
    std::filesystem::path recordingsFolder() const;
    std::filesystem::path hostLog(int number) const;
    pid_t windowPid() const; // -1 when no window runs
    // The window's port list as its plug-in last wrote it, one row a line with the columns between tabs.
    std::string windowListNow() const;
    // The lines of the steps that failed.
    const std::vector<std::string>& failures() const { return m_failures; }
    // The account names the run made ("vtgw01" ...) and its shared-memory prefix.
    std::vector<std::string> accountNames() const;
    std::string ipcPrefix() const;
    // The window's port list as the window showed it when it was grabbed, one row a line.
    const std::string& windowList() const { return m_windowList; }

private:
    struct Parts;
    bool step(const std::string& what, bool ok, const std::string& why = "");
    // For a step that waits: `why` is asked only on failure, once `ok` is known. (A text argument may be
    // worked out before the wait, since arguments are evaluated in no fixed order.)
    bool step(const std::string& what, bool ok, const std::function<std::string()>& why);
    void note(const std::string& text);
    void hideTheComputersInstallation();
    double secondsSinceStart() const;
    std::string windowListFile() const;
    std::string windowOutputFile() const;

    Options m_options;
    std::unique_ptr<Parts> m_parts;
    std::chrono::steady_clock::time_point m_started;
    std::vector<std::string> m_failures;
    std::string m_windowList;
    double m_startUpSeconds = 0;
    double m_closeSeconds = 0;
    double m_stopSeconds = 0;
};

// The account that the whole gateway's channel `number` runs as.
std::string gatewayAccountName(int number);
// Extension `index` (0: 201) and the tone it answers with.
std::string extensionNumber(int index);
int extensionToneHz(int index);

// Of a window list (WholeGatewayRun::windowListNow): channel `number`'s row, empty when it has none;
// whether a row shows its channel registered and signed in; how many rows do.
std::string windowRowOf(const std::string& windowList, int number);
bool rowReady(const std::string& row);
int readyRows(const std::string& windowList);

} // namespace vt_gateway
