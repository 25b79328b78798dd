// A Skype client that ignores every close request: only a kill ends it. It says it has started at once.
#include "platform/ReadyPipe.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

int main()
{
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        std::signal(number, SIG_IGN);
    platform::signalStartedUp();
    for (;;)
        pause();
}
