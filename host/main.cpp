#include "host/CommandLine.h"
#include "host/TolvaneApp.h"

int main(int argc, char** argv)
{
    // Built first thing in main rather than as a static, so that everything it owns, threads included,
    // has ended before the core library's own objects go at program end.
    host::CTolvaneApp app;
    return app.run(host::commandLineText(argc, argv));
}
