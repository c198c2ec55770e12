/*
 * Renames a folder left under the old name to the new one beside it, for the base folder and then
 * for the documents folder.
 */
#include "plataforma/sistema.hpp"

#include <filesystem>

#include "base/arquivo.hpp"
#include "base/log.hpp"

namespace fs = std::filesystem;

namespace {
void renomearLegado(const fs::path& alvo, bool registrar, std::string* usar) {
  std::error_code ec;
  // An existing target wins: the old folder is then left as it is, with no merging.
  if (fs::exists(alvo, ec)) return;
  fs::path legado = alvo.parent_path() / "Orvane";
  if (!fs::is_directory(legado, ec)) return;
  fs::rename(legado, alvo, ec);
  if (ec && registrar) {
    logar("migração dos dados: {}", ec.message());
    // After a failed rename the data is still in the old folder, so that is the one to use.
    if (usar) *usar = textoDoCaminho(legado);
  }
}
}  // namespace

std::string migrarNome(const std::string& base) {
  std::string usar = base;
  renomearLegado(caminhoFs(base), true, &usar);
  std::string docs = pastaDocsTavik();
  if (!docs.empty()) renomearLegado(caminhoFs(docs), false, nullptr);
  return usar;
}
