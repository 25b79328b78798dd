#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/media/IMSRTPCodec.h"
#include "engine/sl/ParamListHolder.h"

#include <string>

// Lists every known codec format, in the engine's default order, and creates codec objects by name.
class IMSRTPCodecFactory : public MTObjects::MTReferencedTypeBase {
public:
    bool IsObjectValid() const override { return true; }

    // The first listed format with the wanted name (without regard to case) and rate.
    virtual void FindFormat(SL::ParamListHolder* found, SL::ParamListHolder wanted) = 0;
    // Entry `index` of the list, or an empty holder.
    virtual void GetFormat(SL::ParamListHolder* format, int index) = 0;
    // A codec for the format, configured from it, or an empty holder when none can be made.
    virtual void CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format) = 0;
    virtual int GetFormatCount() = 0;
    // Instance counts of the loaders, keyed by codec name.
    virtual void GetUsage(SL::ParamListHolder* usage) = 0;
    virtual void IncrementUsage(std::string name) = 0;
    virtual void DecrementUsage(std::string name) = 0;

protected:
    ~IMSRTPCodecFactory() override = default;
};
