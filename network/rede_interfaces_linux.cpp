/*
 * Walks the system's linked list of interface addresses and copies the wanted ones out before that
 * list is freed.
 */
#include "network/rede_interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::vector<InterfaceIPv4> interfacesIPv4() {
  std::vector<InterfaceIPv4> r;
  ifaddrs* lista = nullptr;
  if (::getifaddrs(&lista) != 0) return r;
  for (ifaddrs* i = lista; i; i = i->ifa_next) {
    // An entry may carry no address at all, so the pointers are tested before the family is read.
    if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    r.push_back({ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr),
                 ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr)});
  }
  ::freeifaddrs(lista);
  return r;
}
