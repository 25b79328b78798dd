// The first process of a test program's own PID namespace (see ProcessNamespace.h): it reaps orphans, as init
// does, until the tests' process given as its one argument ends, and exits with that process's status. A
// program of its own, so that nothing counts it as a copy of the test program.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// It ends with _exit, running nothing at exit: outside the namespace this program can start no thread in it
// once the namespace has ended.
int main(int argc, char** argv)
{
    if (argc != 2)
        _exit(127);
    const pid_t tests = static_cast<pid_t>(std::atol(argv[1]));
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended == tests)
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        if (ended < 0 && errno != EINTR)
            _exit(127);
    }
}
