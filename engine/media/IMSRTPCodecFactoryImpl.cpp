/*
 * Builds the codec registry: loaders keyed by codec name, plus a flat list of formats. Both are
 * filled at construction, first from the built-in loaders and then from each plug-in library, and
 * are later queried by name and rate. Loaders are looked up by the upper-cased name. Usage counts
 * live in each loader and are read or changed through the same lookup.
 */
#include "engine/media/IMSRTPCodecFactoryImpl.h"

#include "common/CodecNameSource.h"
#include "engine/media/BuiltinCodecLoaders.h"
#include "engine/media/CodecNames.h"
#include "engine/media/MSDLLCodecLoader.h"
#include "engine/api/EngineLog.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <system_error>

namespace {

bool SameRate(const SL::ParamListHolder& a, const SL::ParamListHolder& b)
{
    // Both must either carry c_srate or lack it, and must agree on its value; a format without a
    // rate never matches a request that has one.
    return a.Exists("c_srate") == b.Exists("c_srate") && a.GetInt32("c_srate") == b.GetInt32("c_srate");
}

// Plug-in files in name order. Only regular files (or links to them) are opened: dlopen of a pipe
// would wait for a writer.
std::vector<std::string> PluginFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // An unreadable folder, or an error partway through the listing, ends the listing with what
    // was found so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code statError;
        // The length check rejects a file named only ".so"; a stat failure counts as not regular.
        if (name.size() > 3 && name.ends_with(".so") && it->is_regular_file(statError))
            names.push_back(name);
    }
    // Sorting fixes the order of registration, and with it which loader wins a name and where its
    // formats land in the list.
    std::sort(names.begin(), names.end());
    return names;
}

// A refused plug-in is an engine statement: it reaches a log only where an engine log sink is installed.
void LogRefusal(const std::string& path, const std::string& reason)
{
    EngineLog(engine_log::kWarning | engine_log::kMedia, "CodecFactory", __LINE__,
              [&](std::ostream& text) { text << "codec plug-in " << path << " refused: " << reason; });
}

} // namespace

IMSRTPCodecFactoryImpl::IMSRTPCodecFactoryImpl(const std::string& pluginFolder)
{
    // Built-ins register first, so their formats head the list and FindFormat prefers them over a
    // plug-in format with the same name and rate.
    AddBuiltin(codec_names::kPcmu, new MSPCMUCodecLoader());
    AddBuiltin(codec_names::kPcma, new MSPCMACodecLoader());
    AddBuiltin(codec_names::kGsm, new MSGSMCodecLoader());
    AddPlugins(pluginFolder);
}

IMSRTPCodecFactoryImpl::~IMSRTPCodecFactoryImpl() = default;

void IMSRTPCodecFactoryImpl::AddBuiltin(const char* name, MTObjects::THolder<IRTPCodecLoader> loader)
{
    // Registers the loader even when it lists no format.
    loaders.Set(name, loader);
    for (int i = 0; i < loader->GetNumberOfFormats(); ++i) {
        SL::ParamListHolder format;
        loader->GetFormatInfo(&format, i);
        if (!!format)
            formats.push_back(format);
    }
}

void IMSRTPCodecFactoryImpl::AddPlugins(const std::string& folder)
{
    if (folder.empty())
        return;
    for (const std::string& name : PluginFiles(folder))
        AddPlugin(folder + "/" + name);
}

void IMSRTPCodecFactoryImpl::AddPlugin(const std::string& path)
{
    MTObjects::THolder<MSDLLCodecLoader> loader(new MSDLLCodecLoader(path));
    if (!loader->IsObjectValid()) {
        LogRefusal(path, loader->Refusal());
        return;
    }
    bool registered = false;
    for (int i = 0; i < loader->GetNumberOfFormats(); ++i) {
        SL::ParamListHolder format;
        loader->GetFormatInfo(&format, i);
        const char* name = !format ? nullptr : format.GetString("c_name");
        // A format with no name is skipped, as is any G729 format; the library registers only if
        // at least one other format remains.
        if (!name || CodecNames::Equal(name, "G729"))
            continue;
        if (!registered) {
            // The loader is stored once, under the upper-cased name of its first usable format;
            // its other formats still join the list.
            loaders.Set(CodecNames::UpperCase(name), MTObjects::THolder<IRTPCodecLoader>(loader));
            registered = true;
        }
        formats.push_back(format);
    }
    // A library that registered nothing is closed here, with its loader.
    if (!registered)
        LogRefusal(path, "no usable format");
}

MTObjects::THolder<IRTPCodecLoader> IMSRTPCodecFactoryImpl::FindLoader(const std::string& name)
{
    return loaders.Find(CodecNames::UpperCase(name));
}

void IMSRTPCodecFactoryImpl::FindFormat(SL::ParamListHolder* found, SL::ParamListHolder wanted)
{
    *found = SL::ParamListHolder(INVALID_SL_HANDLE);
    const char* name = wanted.GetString("c_name");
    if (!name)
        return;
    for (const SL::ParamListHolder& format : formats) {
        if (CodecNames::Equal(format.GetString("c_name"), name) && SameRate(format, wanted)) {
            *found = format;
            return;
        }
    }
}

void IMSRTPCodecFactoryImpl::GetFormat(SL::ParamListHolder* format, int index)
{
    if (index < 0 || index >= GetFormatCount())
        *format = SL::ParamListHolder(INVALID_SL_HANDLE);
    else
        *format = formats[static_cast<std::size_t>(index)];
}

void IMSRTPCodecFactoryImpl::CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format)
{
    *codec = MTObjects::THolder<IMSRTPCodec>();
    const char* name = format.GetString("c_name");
    if (!name)
        return;
    MTObjects::THolder<IRTPCodecLoader> loader = FindLoader(name);
    // With no loader for the name, the empty holder set above stays.
    if (loader.IsNullOrInvalid())
        return;
    loader->CreateCodec(codec, format);
}

int IMSRTPCodecFactoryImpl::GetFormatCount()
{
    return static_cast<int>(formats.size());
}

void IMSRTPCodecFactoryImpl::GetUsage(SL::ParamListHolder* usage)
{
    usage->NewList();
    // Holds the map's lock across the walk so that Count and GetAt see one state.
    MTObjects::CriticalSectionLocker locker(loaders.GetLock());
    for (int i = 0; i < loaders.Count(); ++i) {
        MTObjects::THolder<IRTPCodecLoader> loader = loaders.GetAt(i);
        if (loader.IsNullOrInvalid())
            continue;
        SL::ParamListHolder first;
        // Each loader is reported under the name of its first format; a loader whose first format
        // has no name is left out.
        loader->GetFormatInfo(&first, 0);
        if (const char* name = first.GetString("c_name"))
            usage->SetInt32(name, loader->GetInstanceCount());
    }
}

void IMSRTPCodecFactoryImpl::IncrementUsage(std::string name)
{
    MTObjects::THolder<IRTPCodecLoader> loader = FindLoader(name);
    if (!loader.IsNullOrInvalid())
        loader->IncrementInstances();
}

void IMSRTPCodecFactoryImpl::DecrementUsage(std::string name)
{
    MTObjects::THolder<IRTPCodecLoader> loader = FindLoader(name);
    if (!loader.IsNullOrInvalid())
        loader->DecrementInstances();
}
