/*
 * Answers the readers' questions about Windows from two environment variables. Registro::ler loads
 * the JSON fixture once into a tree of No, and the keys handed out are plain pointers into that
 * tree, each with a share in its ownership, so a key may outlive the Registro it came from. The
 * drive map is parsed again on each call of unidades and arquivoLocal. With neither variable set,
 * registry lookups find nothing and the drive list is empty, while POSIX paths still pass through.
 */
#include "imaging/plataforma_linux.hpp"

#include <cctype>
#include <map>

#include "base/config.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "imaging/caminho_windows.hpp"

namespace plataforma {

// The fixture's key: {"valores": {nome: texto}, "subchaves": [{"nome": ..., <key>}, ...]}.
struct ChaveRegistro::No {
  std::vector<std::pair<std::string, std::string>> valores;
  std::vector<std::pair<std::string, std::unique_ptr<No>>> subs;
};

namespace {

using No = ChaveRegistro::No;

// Builds the tree by recursion and does not reject bad input: a part of the wrong type is left
// out, and something that is no object becomes an empty key. The result is therefore never null.
std::unique_ptr<No> noDe(const json& j) {
  auto no = std::make_unique<No>();
  if (!j.is_object()) return no;
  if (auto v = j.find("valores"); v != j.end() && v->is_object())
    for (const auto& [k, x] : v->items())
      if (x.is_string()) no->valores.emplace_back(k, x.get<std::string>());
  if (auto s = j.find("subchaves"); s != j.end() && s->is_array())
    for (const auto& x : *s)
      if (x.is_object() && x.contains("nome") && x["nome"].is_string())
        no->subs.emplace_back(x["nome"].get<std::string>(), noDe(x));
  return no;
}

// The first match wins when names differ only in case. The pointer is borrowed from the tree and
// lives as long as it.
const No* filho(const No* no, std::string_view nome) {
  for (const auto& [n, f] : no->subs)
    if (iguaisSemCaixa(n, nome)) return f.get();
  return nullptr;
}

// The fixture's two roots, "HKEY_LOCAL_MACHINE" and "HKEY_CURRENT_USER".
struct Raizes {
  // A root the fixture lacks stays null, and Registro::abrir then finds nothing below it.
  std::unique_ptr<No> maquina, usuario;
};

}  // namespace

std::vector<std::string> ChaveRegistro::subchaves() const {
  std::vector<std::string> r;
  for (const auto& [n, f] : no_->subs) r.push_back(n);
  return r;
}

std::optional<ChaveRegistro> ChaveRegistro::abrir(std::string_view nome) const {
  const No* f = filho(no_, nome);
  if (!f) return std::nullopt;
  // The subkey shares the owner of the whole tree, not of its own node.
  return ChaveRegistro(dono_, f);
}

std::optional<std::string> ChaveRegistro::valor(std::string_view nome) const {
  for (const auto& [n, v] : no_->valores)
    if (iguaisSemCaixa(n, nome)) return v;
  return std::nullopt;
}

Registro Registro::ler() {
  Registro r;
  std::string arq = envOu("TAVIK_REGISTRO", "");
  if (arq.empty()) return r;  // this system has no registry of other programs
  auto j = lerJSONValor(arq);
  if (!j) return r;
  auto raizes = std::make_shared<Raizes>();
  if (j->is_object()) {
    if (auto m = j->find("HKEY_LOCAL_MACHINE"); m != j->end()) raizes->maquina = noDe(*m);
    if (auto u = j->find("HKEY_CURRENT_USER"); u != j->end()) raizes->usuario = noDe(*u);
  }
  // The type is erased here, but the shared pointer still destroys it as Raizes. abrir casts back
  // to that same type.
  r.dados_ = raizes;
  return r;
}

std::optional<ChaveRegistro> Registro::abrir(RaizRegistro raiz, std::string_view caminho) const {
  if (!dados_) return std::nullopt;
  const auto* rs = static_cast<const Raizes*>(dados_.get());
  const No* no = (raiz == RaizRegistro::maquina ? rs->maquina : rs->usuario).get();
  // Takes one name per round. Empty names from a leading, doubled or trailing backslash are
  // skipped, and an empty path gives the root itself.
  while (no && !caminho.empty()) {
    size_t k = caminho.find('\\');
    std::string_view nome = caminho.substr(0, k);
    if (!nome.empty()) no = filho(no, nome);
    caminho = k == std::string_view::npos ? std::string_view{} : caminho.substr(k + 1);
  }
  if (!no) return std::nullopt;
  return ChaveRegistro(dados_, no);
}

namespace {

// "TAVIK_UNIDADES": entries "C=/pasta,fixa" separated by ";" (types fixa, removivel, rede, cd,
// ram); nothing set means this system has no drive letters.
struct Mapa {
  char letra;
  std::string pasta;
  TipoUnidade tipo;
};

std::vector<Mapa> mapaUnidades() {
  std::vector<Mapa> r;
  std::string v = envOu("TAVIK_UNIDADES", "");
  size_t i = 0;
  while (i < v.size()) {
    size_t j = v.find(';', i);
    if (j == std::string::npos) j = v.size();
    std::string_view e(v.data() + i, j - i);
    i = j + 1;
    if (e.size() < 3 || e[1] != '=') continue;
    char l = char(std::toupper(static_cast<unsigned char>(e[0])));
    if (l < 'C' || l > 'Z') continue;
    std::string_view resto = e.substr(2), tipo;
    // The last comma splits, so a folder may hold commas if a type follows: "D=/a,b,rede" gives
    // "/a,b" and rede. Without any comma the type is desconhecida.
    if (size_t c = resto.rfind(','); c != std::string_view::npos) {
      tipo = resto.substr(c + 1);
      resto = resto.substr(0, c);
    }
    TipoUnidade t = tipo == "fixa"        ? TipoUnidade::fixa
                    : tipo == "removivel" ? TipoUnidade::removivel
                    : tipo == "rede"      ? TipoUnidade::rede
                    : tipo == "cd"        ? TipoUnidade::cd
                    : tipo == "ram"       ? TipoUnidade::ram
                                          : TipoUnidade::desconhecida;
    r.push_back({l, std::string(resto), t});
  }
  return r;
}

}  // namespace

std::optional<std::vector<Unidade>> unidades() {
  auto mapa = mapaUnidades();
  std::vector<Unidade> r;
  // Going by letter puts the drives in order whatever the order of the map, and the break lists a
  // repeated letter once, with its first entry's type.
  for (char l = 'C'; l <= 'Z'; ++l)
    for (const auto& m : mapa)
      if (m.letra == l) {
        r.push_back({l, m.tipo});
        break;
      }
  return r;
}

std::string arquivoLocal(std::string_view caminho) {
  if (ehPosix(caminho)) return winLimpar(caminho);
  // A separator must follow the colon, so "D:x", which is relative to the drive's current folder,
  // is refused.
  if (caminho.size() < 3 || caminho[1] != ':' || (caminho[2] != '\\' && caminho[2] != '/')) return "";
  char l = char(std::toupper(static_cast<unsigned char>(caminho[0])));
  for (const auto& m : mapaUnidades()) {
    if (m.letra != l || !ehPosix(m.pasta)) continue;
    // the rest, cleaned as a Windows path so that ".." cannot climb out of the drive
    std::string resto = winLimpar(caminho).substr(3);
    for (char& c : resto)
      if (c == '\\') c = '/';
    return resto.empty() ? winLimpar(m.pasta) : winJuntar(m.pasta, resto);
  }
  return "";
}

}  // namespace plataforma
