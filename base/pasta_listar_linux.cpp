#include "base/pasta_listar.hpp"

#include <dirent.h>

std::optional<std::vector<std::pair<std::string, TipoEntrada>>> listarPasta(const std::string& pasta) {
  DIR* d = ::opendir(pasta.c_str());
  if (!d) return std::nullopt;
  std::vector<std::pair<std::string, TipoEntrada>> r;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // devices, pipes and sockets read as unknown: the caller's status query tells them apart
    TipoEntrada t = e->d_type == DT_DIR   ? TipoEntrada::pasta
                    : e->d_type == DT_REG ? TipoEntrada::arquivo
                    : e->d_type == DT_LNK ? TipoEntrada::ligacao
                                          : TipoEntrada::desconhecido;
    r.emplace_back(std::move(n), t);
  }
  ::closedir(d);
  return r;
}
