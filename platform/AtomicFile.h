#pragma once

#include "platform/Export.h"

#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>

namespace platform {

enum class ReadStatus { Read, Missing, Failed };

// Reads a whole file into `bytes`. Missing is a file (or folder on its path) that does not exist.
VT_API ReadStatus readWholeFile(const std::string& path, std::string& bytes, std::string* error);

// Reads a file that someone else may control: the last part of the path is never followed as a link, a FIFO
// or device is refused without waiting on it, and a file of more than `limit` bytes is refused whole. Failed,
// with the reason in `error`, for all of these. `dirFd` is the folder a relative `path` lies in.
VT_API ReadStatus readUntrustedFile(const std::string& path, std::string& bytes, size_t limit, std::string* error,
                                    int dirFd = AT_FDCWD);

// Replaces `path` by a file holding `bytes` so that a reader sees either the old or the new content, never a
// mix: a temporary file in the same folder is written, synced and renamed over it. An existing file's mode and
// owner are kept (the write fails rather than change the owner); a new file gets `newFileMode`.
VT_API bool replaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newFileMode,
                                  std::string* error);

enum class CreateStatus { Created, AlreadyExists, Failed };

// Creates `path` holding `bytes`, with `mode` and, when `group` (or `owner`) is not -1, that group (owner), only
// when no file of that name exists. The file appears complete or not at all, so of two processes racing exactly
// one creates it.
VT_API CreateStatus createFileExclusively(const std::string& path, std::string_view bytes, mode_t mode, gid_t group,
                                          std::string* error, uid_t owner = static_cast<uid_t>(-1));

} // namespace platform
