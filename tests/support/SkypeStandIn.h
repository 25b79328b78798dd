#pragma once

#include "ProgramRunner.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A private account for the Skype stand-in: XDG_CONFIG_HOME (and TMPDIR) point into a fresh temporary
// folder for the object's life, so the client's folder is that folder's "Skype". Construct and destroy it
// while the test runs no other thread.
class SkypeTestAccount {
public:
    SkypeTestAccount();
    ~SkypeTestAccount();
    SkypeTestAccount(const SkypeTestAccount&) = delete;
    SkypeTestAccount& operator=(const SkypeTestAccount&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The account's Skype folder, with a trailing '/'.
    std::string skypeFolder() const { return (root_ / "config" / "Skype").string() + "/"; }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The real stand-in client (build/bin/Skype), started for the test's account and always stopped.
class SkypeStandIn {
public:
    explicit SkypeStandIn(std::vector<std::string> switches = {"/nosplash", "/secondary"});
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
    pid_t pid_ = -1;
};

// The stand-in's programs.
std::string skypeProgram();
std::string skypectlProgram();
ProgramResult skypectl(const std::vector<std::string>& args);
