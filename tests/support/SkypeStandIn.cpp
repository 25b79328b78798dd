#include "SkypeStandIn.h"

#include "WaitUntil.h"
#include "skype/protocol/SkypeProtocol.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

std::string skypeProgram() { return std::string(VT_BIN_DIR) + "/Skype"; }
std::string skypectlProgram() { return std::string(VT_BIN_DIR) + "/skypectl"; }
ProgramResult skypectl(const std::vector<std::string>& args) { return runProgram(skypectlProgram(), args); }

SkypeStandIn::SkypeStandIn(std::vector<std::string> switches, testsupport::ChildProcess::Environment environment)
    : switches_(std::move(switches)), environment_(std::move(environment))
{
}

SkypeStandIn::~SkypeStandIn()
{
    if (pid_ > 0)
        stop();
}

bool SkypeStandIn::start()
{
    testsupport::ChildProcess::Launch launch;
    launch.argv = {skypeProgram()};
    launch.argv.insert(launch.argv.end(), switches_.begin(), switches_.end());
    launch.environment = environment_;
    if (!process_.start(launch)) {
        pid_ = -1;
        return false;
    }
    pid_ = process_.pid();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string configHome = config ? config : "";
    // The child sees the test's XDG_CONFIG_HOME unless the given environment overrides it, so the
    // socket is looked for where the child will put it.
    for (const auto& [name, value] : environment_)
        if (name == "XDG_CONFIG_HOME")
            configHome = value;
    const std::string folder = configHome + "/Skype/";
    bool answered = false;
    testsupport::waitUntil(
        [&] {
            ucred peer{};
            // The peer's credentials tell which process owns the socket. A socket left by another
            // instance in the same folder answers with a different pid and does not count.
            const int probe = skypeproto::connectToClient(folder + skypeproto::kSocketName, peer);
            if (probe >= 0) {
                close(probe);
                answered = peer.pid == pid_;
            }
            // This is polled every 50 ms for up to 20 s, and a child that exits early ends the
            // wait at once.
            return answered || !process_.running();
        },
        std::chrono::seconds(20), std::chrono::milliseconds(50));
    if (!answered && !process_.running())
        pid_ = -1; // it ended (and is reaped)
    return answered;
}

int SkypeStandIn::stop()
{
    if (pid_ <= 0)
        return -1;
    process_.signal(SIGTERM);
    return waitForExit();
}

int SkypeStandIn::waitForExit()
{
    if (pid_ <= 0)
        return -1;
    const std::optional<int> status = process_.waitForExit(std::chrono::minutes(1));
    if (!status) {
        // On timeout the program is ended forcibly so that no child outlives the call, and the
        // result is then -1.
        kill();
        return -1;
    }
    pid_ = -1;
    // A plain exit gives its code and a death by signal gives 128 plus the signal, so SIGTERM (15)
    // yields 143.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

void SkypeStandIn::kill()
{
    if (pid_ <= 0)
        return;
    process_.stop(std::chrono::milliseconds(0));
    pid_ = -1;
}
