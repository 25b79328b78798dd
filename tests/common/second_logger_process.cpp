// Opens the log file named on its command line with the given options, logs one message and closes it:
//   second_logger_process <path> <options> <message>
#include "common/FileLogger.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: second_logger_process <path> <options> <message>\n");
        return 2;
    }
    CFileLogger log;
    log.createLogfile(argv[1], argv[2]);
    log.log(CFileLogger::info, "%s", argv[3]);
    log.close();
    return 0;
}
