/*
 * Fills the caller's buffers from readdir, with each kind taken from d_type.
 */
#include "base/pasta_listar.hpp"

#include <dirent.h>

#include <cstring>

bool listarPasta(const std::string& pasta, EntradasDaPasta& e) {
  e.nomes.clear();
  e.itens.clear();
  DIR* d = ::opendir(pasta.c_str());
  if (!d) return false;
  while (dirent* x = ::readdir(d)) {
    std::string_view n = x->d_name;
    if (n == "." || n == "..") continue;
    // devices, pipes and sockets read as unknown: the caller's status query tells them apart
    TipoEntrada t = x->d_type == DT_DIR   ? TipoEntrada::pasta
                    : x->d_type == DT_REG ? TipoEntrada::arquivo
                    : x->d_type == DT_LNK ? TipoEntrada::ligacao
                                          : TipoEntrada::desconhecido;
    // The start is the length of nomes before the append, so this comes first: after "ab" and
    // "cde" the next name starts at 5.
    e.itens.push_back({std::uint32_t(e.nomes.size()), std::uint32_t(n.size()), t});
    e.nomes += n;
  }
  ::closedir(d);
  return true;
}
