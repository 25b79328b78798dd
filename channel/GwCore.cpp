#include "channel/GwCore.h"

#include "channel/TolvaneDLL.h"

void gwcoreSetPaths(const char* dataPath)
{
    tolvaneDLL().setDataPath(dataPath);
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
