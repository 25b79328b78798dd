#include "engine/media/CodecFactory.h"

#include "common/CodecNameSource.h"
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

std::vector<std::string> FactoryCodecNames()
{
    std::vector<std::string> names;
    const int count = GetCodecFormatCount();
    for (int i = 0; i < count; ++i)
        names.push_back(GetCodecFormatName(i));
    return names;
}

} // namespace

void SetCodecPluginFolder(const std::string& folder)
{
    FactorySingleton& singleton = Singleton();
    MTObjects::CriticalSectionLocker locker(singleton.lock);
    singleton.pluginFolder = folder;
    // Plug-ins add names of their own: the configuration's codec list is the factory's from now on.
    codec_names::installSource(&FactoryCodecNames);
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
