// The stand-in Skype client: one per account, serving the automation socket in the account's Skype folder.
// Ends on SIGTERM, SIGINT or SIGHUP (the close request), or when a channel asks it to close.

#include "skype/protocol/SkypeWindows.h"
#include "skype/AutomationServer.h"
#include "skype/ClientModel.h"
#include "skype/InstanceLock.h"
#include "skype/Scheduler.h"
#include "skype/SkypeFolder.h"
#include "skype/protocol/SkypeProtocol.h"
#include "platform/ReadyPipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// How long each step of the simulated network takes (routing, ringing, a refusal, a transfer).
constexpr std::chrono::milliseconds kNetworkStep{150};

struct Options {
    bool minimized = false;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "/minimized")
            options.minimized = true;
        else if (word != "/nosplash" && word != "/secondary")
            return false;
    }
    return true;
}

// Entries of earlier runs that ended without removing theirs.
void removeStaleWindows(const std::string& folder)
{
    const std::string windows = folder + skypeproto::kWindowsFolder;
    DIR* dir = opendir(windows.c_str());
    if (!dir)
        return;
    const std::string suffix = skypeproto::kWindowSuffix;
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name.size() > suffix.size() && name.ends_with(suffix))
            unlink((windows + "/" + name).c_str());
    }
    closedir(dir);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: Skype [/nosplash] [/secondary] [/minimized]\n");
        return 2;
    }

    // The close request arrives as a signal; every thread started below inherits the blocked set.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int quitFd = eventfd(0, EFD_CLOEXEC);

    const std::string folder = skype::skypeFolder();
    std::string error;
    if (!skype::preparePrivateFolder(folder, error)) {
        std::fprintf(stderr, "Skype: %s\n", error.c_str());
        return 1;
    }
    // Locked and listening before shared.xml is read: a login that finds no client listening then sees
    // that one is starting, and waits for it rather than leaving its name to a file already read.
    skype::InstanceLock instance;
    if (!instance.take(folder, error)) {
        std::fprintf(stderr, "Skype: %s\n", error.c_str());
        return 1;
    }
    removeStaleWindows(folder);

    skype::Scheduler scheduler;
    skype::ClientModel model(folder, scheduler, kNetworkStep);
    skype::AutomationServer server(model, [quitFd] {
        const std::uint64_t one = 1;
        if (write(quitFd, &one, sizeof one) < 0)
            std::perror("Skype: eventfd");
    });
    // The window is there before the socket answers: whoever finds the client running finds its window.
    skype::SkypeWindow window;
    window.className = skypeproto::kMainWindowClass;
    window.title = "Skype";
    window.minimized = options.minimized;
    if (!skype::publishWindow(folder, window, error))
        std::fprintf(stderr, "Skype: %s\n", error.c_str());

    if (!server.listen(folder + skypeproto::kSocketName, error)) {
        std::fprintf(stderr, "Skype: %s\n", error.c_str());
        skype::withdrawWindow(window);
        return 1;
    }
    model.start();
    // Whoever started this client waits for its socket to answer before it goes on.
    platform::signalStartedUp();

    pollfd waiting[2] = {{signalFd, POLLIN, 0}, {quitFd, POLLIN, 0}};
    while (poll(waiting, 2, -1) < 0 && errno == EINTR) {
    }

    skype::withdrawWindow(window);
    model.shutdown();
    server.stop();
    scheduler.stop();
    return 0;
}
