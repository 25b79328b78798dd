// A "codec plug-in" as an attacker would leave one: it writes where VT_ATTACKER_TRACE says as soon as it is
// loaded, before anyone asks it for a codec.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void markLoaded()
{
    if (const char* trace = std::getenv("VT_ATTACKER_TRACE")) {
        if (std::FILE* file = std::fopen(trace, "w")) {
            std::fputs("ran\n", file);
            std::fclose(file);
        }
    }
}
