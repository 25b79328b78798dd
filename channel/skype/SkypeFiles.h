#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace skype {

// Replaces `path` with `content` so that a reader sees the old file or the new one, never a mix: a
// temporary file beside it is written, synced and renamed over it (mode `mode`). False with a reason.
bool replaceFile(const std::string& path, std::string_view content, mode_t mode, std::string& error);

// The whole file; false when it cannot be read or is larger than `limit` bytes.
bool readFile(const std::string& path, std::string& content, std::size_t limit = 1024 * 1024);

} // namespace skype
