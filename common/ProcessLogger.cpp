#include "common/FileLogger.h"

// One logger per process; it writes "Logger closed" when the library is unloaded.
CFileLogger* logger()
{
    static CFileLogger instance;
    return &instance;
}
