// Whether the storage SCP could listen on a TCP port: tested by the SCP before it listens and
// by the node dialog before it stores a new own port.
#pragma once

namespace PortProbe {

// True when a TCP socket can be bound to port on all local interfaces (INADDR_ANY); the
// socket is closed again at once. A port outside 1..65535 is not probed and gives true, since
// the configuration refuses it anyway.
bool canBindAllInterfaces(int port);

} // namespace PortProbe
