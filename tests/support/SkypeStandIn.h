#pragma once

#include "ChildProcess.h"
#include "ProgramRunner.h"
#include "TempGatewayEnv.h"

#include <sys/types.h>

#include <string>
#include <vector>

// A private gateway environment whose account's Skype folder is "Skype" in its roaming settings folder.
class SkypeTestAccount : public TempGatewayEnv {
public:
    // With a trailing '/'.
    std::string skypeFolder() const { return (configHome() / "Skype").string() + "/"; }
};

// The real stand-in client (build/bin/Skype), started for the test's account and always stopped.
class SkypeStandIn {
public:
    explicit SkypeStandIn(std::vector<std::string> switches = {"/nosplash", "/secondary"},
                          testsupport::ChildProcess::Environment environment = {});
    ~SkypeStandIn();
    SkypeStandIn(const SkypeStandIn&) = delete;
    SkypeStandIn& operator=(const SkypeStandIn&) = delete;

    // Starts the program and waits until its automation socket answers; false when it does not.
    bool start();
    // Its exit status once it has ended: after the close request (SIGTERM) or on its own.
    int stop();
    // Waits for the program to end by itself (within a minute); its exit status, or -1.
    int waitForExit();
    // Ends it at once, as a crash would.
    void kill();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    std::vector<std::string> switches_;
    testsupport::ChildProcess::Environment environment_; // over the test's own (XDG_CONFIG_HOME: another account)
    testsupport::ChildProcess process_;
    pid_t pid_ = -1; // until its end is collected by stop(), waitForExit() or kill()
};

// The stand-in's programs.
std::string skypeProgram();
std::string skypectlProgram();
ProgramResult skypectl(const std::vector<std::string>& args);
