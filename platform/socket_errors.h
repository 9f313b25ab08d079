/* The socket errors the library reports, each once: its name, its Windows
 * Sockets number (which hosts see on both targets), the Winsock macro that
 * holds the same number (checked by the Windows backend), the POSIX errno
 * values that the POSIX backend maps onto it (0: none), and what it means
 * in words, for the messages of the programs.
 *
 *   X(NAME, number, winsock macro, errno, errno, "words")
 *
 * The macro and errno columns are names only the backend that uses them
 * spells out; the other expansions never look at them. */
#pragma once

/* Plain C as well: the tool that writes the bindings' copies reads it. */

#define QUARN_SOCKET_ERRORS(X)                                                                 \
    X(INTR, 10004, WSAEINTR, EINTR, 0, "interrupted call")                                     \
    X(BADF, 10009, WSAEBADF, 0, 0, "bad file handle")                                          \
    X(ACCES, 10013, WSAEACCES, EACCES, EPERM,                                                  \
      "permission denied (a port below 1024 needs privileges)")                                \
    X(FAULT, 10014, WSAEFAULT, EFAULT, 0, "bad address")                                       \
    X(INVAL, 10022, WSAEINVAL, EINVAL, 0, "invalid argument")                                  \
    X(MFILE, 10024, WSAEMFILE, EMFILE, ENFILE, "too many open sockets")                        \
    X(WOULDBLOCK, 10035, WSAEWOULDBLOCK, EWOULDBLOCK, EAGAIN, "nothing waiting (would block)") \
    X(INPROGRESS, 10036, WSAEINPROGRESS, EINPROGRESS, 0, "operation in progress")              \
    X(ALREADY, 10037, WSAEALREADY, EALREADY, 0, "operation already in progress")               \
    X(NOTSOCK, 10038, WSAENOTSOCK, ENOTSOCK, EBADF, "not a socket")                            \
    X(DESTADDRREQ, 10039, WSAEDESTADDRREQ, EDESTADDRREQ, 0, "destination address required")    \
    X(MSGSIZE, 10040, WSAEMSGSIZE, EMSGSIZE, 0,                                                \
      "datagram too long (more than 1040 bytes; it was lost)")                                 \
    X(PROTOTYPE, 10041, WSAEPROTOTYPE, EPROTOTYPE, 0, "wrong protocol for the socket")         \
    X(NOPROTOOPT, 10042, WSAENOPROTOOPT, ENOPROTOOPT, 0, "bad protocol option")                \
    X(PROTONOSUPPORT, 10043, WSAEPROTONOSUPPORT, EPROTONOSUPPORT, 0, "protocol not supported") \
    X(OPNOTSUPP, 10045, WSAEOPNOTSUPP, EOPNOTSUPP, 0, "operation not supported")               \
    X(AFNOSUPPORT, 10047, WSAEAFNOSUPPORT, EAFNOSUPPORT, 0, "address family not supported")    \
    X(ADDRINUSE, 10048, WSAEADDRINUSE, EADDRINUSE, 0,                                          \
      "address in use: another program holds the port")                                        \
    X(ADDRNOTAVAIL, 10049, WSAEADDRNOTAVAIL, EADDRNOTAVAIL, 0,                                 \
      "address not available: not an address of this host")                                    \
    X(NETDOWN, 10050, WSAENETDOWN, ENETDOWN, 0, "network is down")                             \
    X(NETUNREACH, 10051, WSAENETUNREACH, ENETUNREACH, 0, "network unreachable")                \
    X(NETRESET, 10052, WSAENETRESET, ENETRESET, 0, "network dropped the connection")           \
    X(CONNABORTED, 10053, WSAECONNABORTED, ECONNABORTED, 0, "connection aborted")              \
    X(CONNRESET, 10054, WSAECONNRESET, ECONNRESET, EPIPE, "connection reset by the other end") \
    X(NOBUFS, 10055, WSAENOBUFS, ENOBUFS, ENOMEM, "no buffer space")                           \
    X(ISCONN, 10056, WSAEISCONN, EISCONN, 0, "already connected")                              \
    X(NOTCONN, 10057, WSAENOTCONN, ENOTCONN, 0, "not connected")                               \
    X(SHUTDOWN, 10058, WSAESHUTDOWN, ESHUTDOWN, 0, "connection shut down")                     \
    X(TIMEDOUT, 10060, WSAETIMEDOUT, ETIMEDOUT, 0, "timed out")                                \
    X(CONNREFUSED, 10061, WSAECONNREFUSED, ECONNREFUSED, 0,                                    \
      "connection refused: nothing listens there")                                             \
    X(NAMETOOLONG, 10063, WSAENAMETOOLONG, ENAMETOOLONG, 0, "name too long")                   \
    X(HOSTDOWN, 10064, WSAEHOSTDOWN, EHOSTDOWN, 0, "host is down")                             \
    X(HOSTUNREACH, 10065, WSAEHOSTUNREACH, EHOSTUNREACH, 0, "no route to host")                \
    X(NOTINITIALISED, 10093, WSANOTINITIALISED, 0, 0, "socket layer not started")              \
    X(HOST_NOT_FOUND, 11001, WSAHOST_NOT_FOUND, 0, 0, "host not found")
