// Prints the core library's folder as a program linked against libVelmarTolvaneCore.so sees it.
#include "platform/LibraryFolder.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", platform::coreLibraryFolder().c_str());
    return 0;
}
