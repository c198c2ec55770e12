/*
 * Lists the IPv4 address and mask of each network adapter that is up, loopback left out, by
 * walking the adapter list Windows returns. When Windows refuses the list, the result is empty.
 */
#include "network/rede_interfaces.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <string>

std::vector<InterfaceIPv4> interfacesIPv4() {
  std::vector<InterfaceIPv4> r;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // the list may grow between asking its size and reading it: a few tries
  std::string buf;
  ULONG tamanho = 16 * 1024;
  ULONG e = ERROR_BUFFER_OVERFLOW;
  for (int tentativa = 0; tentativa < 4 && e == ERROR_BUFFER_OVERFLOW; ++tentativa) {
    // On ERROR_BUFFER_OVERFLOW the call has put the size it needs into tamanho, so the next try
    // resizes to that.
    buf.resize(tamanho);
    e = ::GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &tamanho);
  }
  if (e != NO_ERROR) return r;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
      unsigned prefixo = u->OnLinkPrefixLength > 32 ? 32 : u->OnLinkPrefixLength;
      // Prefix 0 is handled apart because shifting 32 bits by 32 is undefined; prefix 24 shifts by
      // 8 and gives 0xFFFFFF00.
      uint32_t mascara = prefixo == 0 ? 0 : ~uint32_t(0) << (32 - prefixo);
      r.push_back({ip, mascara});
    }
  }
  return r;
}
