/*
 * Finds the root certificate files in a folder. It matches each entry's name against a glob, keeps
 * only regular files, and sorts the full paths so the order does not depend on readdir's.
 */
#include "common/RootCertificateFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

bool isRootCertificateName(const std::string& name)
{
    return fnmatch("root_cert_*.pem", name.c_str(), 0) == 0;
}

std::vector<std::string> rootCertificateFiles(const std::string& folder, std::string* error)
{
    std::vector<std::string> paths;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        if (error)
            *error = "cannot read the folder: " + std::string(strerror(errno));
        return paths;
    }
    while (const dirent* entry = readdir(dir)) {
        if (!isRootCertificateName(entry->d_name))
            continue;
        std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        // stat follows links, so a link to a regular file counts, while a subfolder named like a
        // root does not.
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            paths.push_back(std::move(path));
    }
    closedir(dir);
    std::sort(paths.begin(), paths.end());
    return paths;
}
