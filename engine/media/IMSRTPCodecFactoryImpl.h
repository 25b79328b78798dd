#pragma once

#include "common/TLockedMap.h"
#include "engine/media/IMSRTPCodecFactory.h"
#include "engine/media/IRTPCodecLoader.h"

#include <string>
#include <vector>

// The process's codec factory. Its construction registers the built-in codecs (PCMU, PCMA, GSM, in
// this order) and then every codec plug-in library found in `pluginFolder` (none when it is empty), in
// name order; the format list is fixed from then on. A loader registered later under a name replaces the
// earlier one.
class IMSRTPCodecFactoryImpl : public IMSRTPCodecFactory {
public:
    explicit IMSRTPCodecFactoryImpl(const std::string& pluginFolder);

    void FindFormat(SL::ParamListHolder* found, SL::ParamListHolder wanted) override;
    void GetFormat(SL::ParamListHolder* format, int index) override;
    void CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format) override;
    int GetFormatCount() override;
    void GetUsage(SL::ParamListHolder* usage) override;
    void IncrementUsage(std::string name) override;
    void DecrementUsage(std::string name) override;

protected:
    ~IMSRTPCodecFactoryImpl() override;

private:
    void AddBuiltin(const char* name, MTObjects::THolder<IRTPCodecLoader> loader);
    void AddPlugins(const std::string& folder);
    void AddPlugin(const std::string& path);
    MTObjects::THolder<IRTPCodecLoader> FindLoader(const std::string& name);

    std::vector<SL::ParamListHolder> formats;
    MTObjects::TLockedMap<std::string, IRTPCodecLoader> loaders;
};
