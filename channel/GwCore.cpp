#include "channel/GwCore.h"

#include "channel/TolvaneDLL.h"
#include "engine/media/CodecFactory.h"

#include <string>

void gwcoreSetPaths(const char* dataPath)
{
    tolvaneDLL().setDataPath(dataPath);
    // Plug-ins come from the channel's own folder only, never from wherever the host was started.
    std::string folder = tolvaneDLL().dataPath();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    SetCodecPluginFolder(folder + "codec");
}

int gwcoreCreate(platform::Window* hostWindow)
{
    return tolvaneDLL().create(hostWindow);
}

int gwcoreConnect(const char* configurationPath, int configurationMode)
{
    return tolvaneDLL().connect(configurationPath, configurationMode != 0);
}

int gwcoreLogout()
{
    return tolvaneDLL().logout();
}

void gwcoreShutdown()
{
    tolvaneDLL().shutdown();
}
