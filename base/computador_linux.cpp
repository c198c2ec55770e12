#include "base/computador.hpp"

#include <unistd.h>

#include <climits>

std::string nomeDoComputador() {
  char h[HOST_NAME_MAX + 1] = {};
  if (::gethostname(h, sizeof h - 1) != 0) return "";
  return h;
}
