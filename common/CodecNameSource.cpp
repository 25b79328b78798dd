/*
 * Returns codec names from an atomically installed source function, or otherwise a copy of the
 * built-in table.
 */
#include "common/CodecNameSource.h"

#include <atomic>

namespace codec_names {
namespace {

std::atomic<std::vector<std::string> (*)()> installed{nullptr};

} // namespace

std::vector<std::string> supported()
{
    // Acquire pairs with installSource's release store.
    if (auto* source = installed.load(std::memory_order_acquire))
        return source();
    return {kBuiltin.begin(), kBuiltin.end()};
}

void installSource(std::vector<std::string> (*source)())
{
    installed.store(source, std::memory_order_release);
}

} // namespace codec_names
