// Reads the configuration file named on its command line as a channel reads it, under the account it runs
// as, and prints what it found and decoded: the import's tests run it as a channel account. Each further pair
// of arguments names a section and a secret key whose stored value the probe then tries to decode itself.
#include "channel/config/GatewayINI.h"
#include "channel/config/PassEncoder.h"
#include "platform/IniFile.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc % 2 != 0)
        return 2;
    CGatewayINI ini;
    ini.setFilePath(argv[1]);
    const bool found = ini.load();
    std::printf("found=%d\nAccount=%d\nAccountPass=%s\nAuthID=%s\nAuthPass=%s\n", found ? 1 : 0, ini.profile.account,
                ini.cmnParams.accountPass.c_str(), ini.profile.authId.c_str(), ini.profile.authPass.c_str());
    const std::string path = argv[1];
    platform::IniFile file;
    file.load(path);
    const CPassEncoder encoder(path.substr(0, path.rfind('/')));
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string plain;
        const bool decoded = encoder.decode(file.readString(argv[i], argv[i + 1], ""), plain);
        std::printf("%s/%s=%s\n", argv[i], argv[i + 1], decoded ? plain.c_str() : "(refused)");
    }
    return 0;
}
