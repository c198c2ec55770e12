/*
 * Joins zone, start day and items, in the order given, into one text and shortens its digest.
 */
#include "calendar/gagenda_servico_versao.hpp"

#include "base/resumo.hpp"

std::string gaVerServico(const std::string& fuso, const std::string& de, const std::vector<gaSrvItem>& itens) {
  std::string t = fuso + "\n" + de + "\n";
  for (const auto& i : itens) t += i.id + "\t" + i.tipo + "\t" + i.ini + "\t" + i.fim + "\t" + i.txt + "\n";
  return hexSHA256(t).substr(0, 24);
}
