"""Windows Sockets error numbers in words, from the library's error list
(platform/socket_errors.h), as tools/tables writes it (do not edit: the
build's tables target writes it again, and a test fails when it differs)."""

from __future__ import annotations

from typing import Dict

MEANINGS: Dict[int, str] = {
    10004: "interrupted call",
    10009: "bad file handle",
    10013: "permission denied (a port below 1024 needs privileges)",
    10014: "bad address",
    10022: "invalid argument",
    10024: "too many open sockets",
    10035: "nothing waiting (would block)",
    10036: "operation in progress",
    10037: "operation already in progress",
    10038: "not a socket",
    10039: "destination address required",
    10040: "datagram too long (more than 1040 bytes; it was lost)",
    10041: "wrong protocol for the socket",
    10042: "bad protocol option",
    10043: "protocol not supported",
    10045: "operation not supported",
    10047: "address family not supported",
    10048: "address in use: another program holds the port",
    10049: "address not available: not an address of this host",
    10050: "network is down",
    10051: "network unreachable",
    10052: "network dropped the connection",
    10053: "connection aborted",
    10054: "connection reset by the other end",
    10055: "no buffer space",
    10056: "already connected",
    10057: "not connected",
    10058: "connection shut down",
    10060: "timed out",
    10061: "connection refused: nothing listens there",
    10063: "name too long",
    10064: "host is down",
    10065: "no route to host",
    10093: "socket layer not started",
    11001: "host not found",
}
