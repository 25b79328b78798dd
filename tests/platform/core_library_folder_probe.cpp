// Prints the libraries' folder as a program linked against libVelmarTolvaneCore.so (and through it the base
// library) sees it.
#include "platform/LibraryFolder.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", platform::coreLibraryFolder().c_str());
    return 0;
}
