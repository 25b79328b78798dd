#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/media/IMSRTPCodec.h"
#include "engine/sl/ParamListHolder.h"

#include <atomic>
#include <cstdint>

// Creates codec objects for the formats it describes: one loader per built-in codec and one per
// codec plug-in library.
class IRTPCodecLoader : public MTObjects::MTReferencedTypeBase {
public:
    // A new codec configured by SetParams with the format, or an empty holder.
    virtual void CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format) = 0;
    virtual int GetNumberOfFormats() = 0;
    // The description of format `index`, or an empty holder.
    virtual void GetFormatInfo(SL::ParamListHolder* format, int index) = 0;

    virtual int GetInstanceCount();
    virtual void IncrementInstances();
    virtual void DecrementInstances();

protected:
    ~IRTPCodecLoader() override;

private:
    std::atomic<std::int32_t> instanceCount{0};
};
