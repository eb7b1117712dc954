#include "dicom/PortProbe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PortProbe {

bool canBindAllInterfaces(int port) {
    if (port < 1 || port > 65535)
        return true;
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    // Connections of an earlier run still in TIME_WAIT do not keep the storage SCP from
    // listening (it sets SO_REUSEADDR too), while a socket bound or listening there does.
    const int reuse = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return bound;
}

} // namespace PortProbe
