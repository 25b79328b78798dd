#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    };

    explicit WholeGatewayRun(Options options);
    ~WholeGatewayRun();
    WholeGatewayRun(const WholeGatewayRun&) = delete;
    WholeGatewayRun& operator=(const WholeGatewayRun&) = delete;

    // Runs every step and stops what it started; true when every step succeeded.
    bool run();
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
    double secondsSinceStart() const;

    Options m_options;
    std::unique_ptr<Parts> m_parts;
    std::chrono::steady_clock::time_point m_started;
    std::vector<std::string> m_failures;
    std::string m_windowList;
};

// The account that the whole gateway's channel `number` runs as.
std::string gatewayAccountName(int number);

} // namespace vt_gateway
