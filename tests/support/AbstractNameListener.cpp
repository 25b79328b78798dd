/*
 * Binds a sequenced-packet Unix socket to an abstract name and starts listening, returning an
 * invalid descriptor on any failure.
 */
#include "AbstractNameListener.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

namespace vt_test {

platform::UniqueFd listenOnAbstractName(const std::string& name)
{
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    // The leading NUL plus the name must fit in sun_path, or the name would be cut short.
    if (!fd.valid() || name.size() + 1 > sizeof address.sun_path)
        return platform::UniqueFd();
    address.sun_family = AF_UNIX;
    // sun_path[0] stays zero from the value-initialized address, and that zero is what makes the
    // name abstract.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length covers only the NUL and the name, with no terminator, because an abstract name is
    // exactly that many bytes. For example, "x" gives the offset plus 2.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd.get(), 4) != 0)
        return platform::UniqueFd();
    return fd;
}

} // namespace vt_test
