#include "monitor/service/config/CertificateFolder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace monitor {
namespace {

// Owns a descriptor; -1 is none.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd != -1)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool closeNow()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool copyContent(int from, int to)
{
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(to, buffer.data(), static_cast<size_t>(got)))
            return false;
    }
}

} // namespace

bool importRootCertificate(const std::string& folder, const std::string& source)
{
    const std::string name = std::filesystem::path(source).filename().string();
    std::error_code error;
    // Without a folder the copy would land in the file system's root.
    if (folder.empty() || !name.starts_with(kRootCertificatePrefix) || !std::filesystem::exists(source, error))
        return false;
    Descriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() == -1)
        return false;

    // A hidden name that is no root's, so the SIP engine never loads the copy while it is being written.
    std::string temporary = folder + "/.import-XXXXXX";
    Descriptor output(::mkostemp(temporary.data(), O_CLOEXEC));
    if (output.get() == -1)
        return false;
    // Roots are public, and the channels read them under their own accounts.
    const bool written = copyContent(input.get(), output.get()) && ::fchmod(output.get(), 0644) == 0 &&
                         ::fsync(output.get()) == 0;
    if (!output.closeNow() || !written || ::rename(temporary.c_str(), (folder + "/" + name).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool removeCertificateFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

} // namespace monitor
