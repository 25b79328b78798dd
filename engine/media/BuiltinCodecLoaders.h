/*
 * Declares a shared base that serves one fixed format per loader, and three subclasses that each
 * create their own codec. The base answers the format queries from a description built in its
 * protected constructor, so only the subclasses can be instantiated. Each subclass supplies
 * CreateCodec and routes its new codec through Configure.
 */
#pragma once

#include "engine/media/IRTPCodecLoader.h"

// Loaders of the built-in codecs; each describes one format.
class BuiltinCodecLoader : public IRTPCodecLoader {
public:
    bool IsObjectValid() const override;
    int GetNumberOfFormats() override;
    void GetFormatInfo(SL::ParamListHolder* format, int index) override;

protected:
    BuiltinCodecLoader(const char* name, int payloadId);
    ~BuiltinCodecLoader() override;

    // Hands out the codec when SetParams accepts the format; otherwise the codec is released.
    static void Configure(MTObjects::THolder<IMSRTPCodec> codec, MTObjects::THolder<IMSRTPCodec>* result,
                          const SL::ParamListHolder& format);

private:
    // Built by the constructor and returned by GetFormatInfo for index 0.
    SL::ParamListHolder description;
};

class MSPCMUCodecLoader : public BuiltinCodecLoader {
public:
    MSPCMUCodecLoader();
    void CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format) override;
};

class MSPCMACodecLoader : public BuiltinCodecLoader {
public:
    MSPCMACodecLoader();
    void CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format) override;
};

class MSGSMCodecLoader : public BuiltinCodecLoader {
public:
    MSGSMCodecLoader();
    void CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format) override;
};
