/*
 * Asks the system for the host name and home folder, trying HOME before the password database.
 */
#include "base/computador.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

std::string nomeDoComputador() {
  char h[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so the text always ends.
  if (::gethostname(h, sizeof h - 1) != 0) return "";
  return h;
}

std::string pastaPessoal() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* p = ::getpwuid(::getuid()); p && p->pw_dir) return p->pw_dir;
  return "";
}
