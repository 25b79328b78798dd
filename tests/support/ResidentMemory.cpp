/*
 * Scans /proc/<pid>/status word by word for "VmRSS:" and returns the number after it; a missing
 * file or line gives 0.
 */
#include "ResidentMemory.h"

#include <fstream>
#include <string>

namespace testsupport {

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value)
            return value;
    }
    return 0;
}

} // namespace testsupport
