#pragma once

#include "common/Export.h"

#include <array>
#include <string>
#include <vector>

// The names of the codecs this process can use, in the codec factory's order. They are known without the
// codecs' code, so that a process that carries no media (the monitor) needs none of it.
namespace codec_names {

// The codecs built into the engine, in the order its factory lists them.
inline constexpr const char* kPcmu = "PCMU";
inline constexpr const char* kPcma = "PCMA";
inline constexpr const char* kGsm = "GSM";
inline constexpr std::array<const char*, 3> kBuiltin = {kPcmu, kPcma, kGsm};

// The built-in names, or the installed source's once the engine loads codec plug-ins.
VT_API std::vector<std::string> supported();

// Installed by the engine when it is given a plug-in folder: from then on the names are its factory's,
// plug-ins included. The source must stay callable until the process ends.
VT_API void installSource(std::vector<std::string> (*source)());

} // namespace codec_names
