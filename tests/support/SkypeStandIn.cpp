#include "SkypeStandIn.h"

#include "skype/SkypeProtocol.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

std::string skypeProgram() { return std::string(VT_BIN_DIR) + "/Skype"; }
std::string skypectlProgram() { return std::string(VT_BIN_DIR) + "/skypectl"; }
ProgramResult skypectl(const std::vector<std::string>& args) { return runProgram(skypectlProgram(), args); }

SkypeStandIn::SkypeStandIn(std::vector<std::string> switches) : switches_(std::move(switches)) {}

SkypeStandIn::~SkypeStandIn()
{
    if (pid_ > 0)
        stop();
}

bool SkypeStandIn::start()
{
    const std::string path = skypeProgram();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto& word : switches_)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return false;
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folder = std::string(config ? config : "") + "/Skype/";
    for (int attempt = 0; attempt < 400; ++attempt) {
        ucred peer{};
        const int probe = skypeproto::connectToClient(folder + skypeproto::kSocketName, peer);
        if (probe >= 0) {
            close(probe);
            if (peer.pid == pid_)
                return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int SkypeStandIn::stop()
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    return waitForExit();
}

int SkypeStandIn::waitForExit()
{
    if (pid_ <= 0)
        return -1;
    for (int attempt = 0; attempt < 1200; ++attempt) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill();
    return -1;
}

void SkypeStandIn::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}
