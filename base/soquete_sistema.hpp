#pragma once
// The system's socket declarations (addresses, inet_ntop, getnameinfo): the one place that knows
// where each system keeps them.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
