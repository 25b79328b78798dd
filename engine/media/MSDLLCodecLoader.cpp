/*
 * Binds a codec plug-in library's three entry points and forwards format queries and codec
 * creation to them. The constructor opens the library and looks up each export, keeping the first
 * failure's message as the refusal. When an entry point is missing, each method answers with zero,
 * an invalid list or an empty holder.
 */
#include "engine/media/MSDLLCodecLoader.h"

namespace {

template <class Function>
Function Lookup(const platform::SharedLibrary& library, const char* name, std::string* refusal)
{
    void* address = library.Symbol(name);
    // Only the first missing export is recorded, and the null address is still returned, so the
    // member pointer stays null.
    if (!address && refusal->empty())
        *refusal = std::string("no export ") + name;
    return reinterpret_cast<Function>(address);
}

} // namespace

MSDLLCodecLoader::MSDLLCodecLoader(const std::string& path)
{
    // After a failed open no lookup runs, so all three pointers stay null and IsObjectValid is
    // false.
    if (!library.Open(path, &refusal))
        return;
    getCodec = Lookup<GetCodecFunction>(library, "GetCodec", &refusal);
    getNumberOfFormats = Lookup<GetNumberOfFormatsFunction>(library, "GetNumberOfFormats", &refusal);
    getFormatInfo = Lookup<GetFormatInfoFunction>(library, "GetFormatInfo", &refusal);
}

MSDLLCodecLoader::~MSDLLCodecLoader() = default;

bool MSDLLCodecLoader::IsObjectValid() const
{
    return library.IsOpen() && getCodec && getNumberOfFormats && getFormatInfo;
}

int MSDLLCodecLoader::GetNumberOfFormats()
{
    return getNumberOfFormats ? getNumberOfFormats() : 0;
}

void MSDLLCodecLoader::GetFormatInfo(SL::ParamListHolder* format, int index)
{
    if (!getFormatInfo) {
        *format = SL::ParamListHolder(INVALID_SL_HANDLE);
        return;
    }
    // The holder is built from the handle before the handle is closed, and the caller receives the
    // holder, not the handle.
    _tag_HSLPARAMLIST handle = getFormatInfo(index);
    SL::ParamListHolder described(handle);
    SLCloseHandle(handle);
    *format = described;
}

void MSDLLCodecLoader::CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format)
{
    // A codec that rejects the format's parameters is dropped, so the caller gets an empty holder
    // when creation fails and when SetParams fails alike.
    MTObjects::THolder<IMSRTPCodec> created(getCodec ? getCodec() : nullptr);
    *codec = created && created->SetParams(format) ? created : MTObjects::THolder<IMSRTPCodec>();
}
