#pragma once

#include <optional>

#include <sys/socket.h>
#include <sys/types.h>

namespace zd {

// Who is at the other end of a TCP connection over the loopback address: the user that owns
// the connecting socket, as the kernel tells it for that one socket (its socket diagnostics, the
// table of /proc/net/tcp and /proc/net/tcp6 where those cannot be asked). None when the
// connection is not listed as established with a socket of its own (it came from another
// machine, or its owner closed it already: the kernel then lists it under uid 0).
//
// A loopback port is open to every user of the machine; a listener that only its own user may
// use accepts a connection when this names that user.
std::optional<uid_t> loopbackPeerUid(const sockaddr_storage& peer, const sockaddr_storage& local);
// The same for an accepted socket.
std::optional<uid_t> loopbackPeerUid(int connectedSocket);

}  // namespace zd
