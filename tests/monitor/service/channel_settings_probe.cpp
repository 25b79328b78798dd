// Reads the configuration file named on its command line as a channel reads it, under the account it runs
// as, and prints what it found and decoded: the import's tests run it as a channel account.
#include "channel/config/GatewayINI.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    CGatewayINI ini;
    ini.setFilePath(argv[1]);
    const bool found = ini.load();
    std::printf("found=%d\nAccount=%d\nAccountPass=%s\nAuthID=%s\nAuthPass=%s\n", found ? 1 : 0, ini.profile.account,
                ini.cmnParams.accountPass.c_str(), ini.profile.authId.c_str(), ini.profile.authPass.c_str());
    return 0;
}
