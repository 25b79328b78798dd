#pragma once

#include "engine/media/CodecPlugin.h"
#include "engine/media/IRTPCodecLoader.h"
#include "platform/SharedLibrary.h"

#include <string>

// Loader of one codec plug-in library. Valid only when the library opened and exports all three
// entry points; the library is closed when the loader goes.
class MSDLLCodecLoader : public IRTPCodecLoader {
public:
    explicit MSDLLCodecLoader(const std::string& path);

    bool IsObjectValid() const override;
    void CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format) override;
    int GetNumberOfFormats() override;
    void GetFormatInfo(SL::ParamListHolder* format, int index) override;

    // Why the library was refused: the loader's message or the first missing export.
    const std::string& Refusal() const { return refusal; }

protected:
    ~MSDLLCodecLoader() override;

private:
    platform::SharedLibrary library;
    GetCodecFunction getCodec = nullptr;
    GetNumberOfFormatsFunction getNumberOfFormats = nullptr;
    GetFormatInfoFunction getFormatInfo = nullptr;
    std::string refusal;
};
