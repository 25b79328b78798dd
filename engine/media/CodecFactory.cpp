#include "engine/media/CodecFactory.h"

#include "common/MTCriticalSection.h"
#include "engine/media/IMSRTPCodecFactoryImpl.h"

namespace {

struct FactorySingleton {
    MTObjects::CriticalSection lock;
    MTObjects::THolder<IMSRTPCodecFactory> factory;
    std::string pluginFolder;
};

// Built with the library's first use of a codec and released when the library unloads.
FactorySingleton& Singleton()
{
    static FactorySingleton singleton;
    return singleton;
}

} // namespace

void SetCodecPluginFolder(const std::string& folder)
{
    FactorySingleton& singleton = Singleton();
    MTObjects::CriticalSectionLocker locker(singleton.lock);
    singleton.pluginFolder = folder;
}

MTObjects::THolder<IMSRTPCodecFactory> GetCodecFactory()
{
    FactorySingleton& singleton = Singleton();
    MTObjects::CriticalSectionLocker locker(singleton.lock);
    if (singleton.factory.IsNullOrInvalid())
        singleton.factory = MTObjects::THolder<IMSRTPCodecFactory>(new IMSRTPCodecFactoryImpl(singleton.pluginFolder));
    return singleton.factory;
}

int GetCodecFormatCount()
{
    return GetCodecFactory()->GetFormatCount();
}

std::string GetCodecFormatName(int index)
{
    SL::ParamListHolder format;
    GetCodecFactory()->GetFormat(&format, index);
    const char* name = format.GetString("c_name");
    return name ? name : "";
}
