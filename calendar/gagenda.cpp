/*
 * Loads the account's "gagenda.json" into a gaConfig and writes it back, opening the sealed tokens
 * on the way in and sealing new ones on the way out. gaMudar holds gaArquivoTrava over the whole
 * read, change and write, so two changes cannot overwrite each other; gaLer and gaGravar take no
 * lock themselves. A damaged file is told apart from a missing one, so that it can be set aside
 * before a save. The random ids, the digests and this computer's own id are made here too.
 */
#include "calendar/gagenda.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "base/base64.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/segredos.hpp"

TravaOrdenada gaArquivoTrava{posto::arquivo, "gaArquivoTrava"};

namespace {
std::string arquivo(const std::string& pasta) { return pasta + "/gagenda.json"; }

// A sealed token that does not open gives an empty token while its sealed text stays in tokenCif.
// Since selar skips empty tokens, the next save writes that sealed text back unchanged.
std::string abrir(const std::string& cif) {
  if (cif.empty()) return "";
  auto t = abrirSegredo(cif);
  return t ? *t : "";
}

gaProf profDe(const json& j) {
  gaProf p;
  membroTolerante(j, "tokenCif", p.tokenCif);
  for (auto [k, d] : {std::pair{"cal", &p.cal}, {"email", &p.email}, {"desde", &p.desde},
                      {"detalhe", &p.detalhe}, {"detalheEm", &p.detalheEm}, {"detalhePor", &p.detalhePor},
                      {"erro", &p.erro}, {"ultima", &p.ultima}})
    membroTolerante(j, k, *d);
  membroTolerante(j, "apagar", p.apagar);
  membroTolerante(j, "podeTirar", p.podeTirar);
  membroTolerante(j, "listado", p.listado);
  membroTolerante(j, "ocup", p.ocup);
  membroTolerante(j, "bloqueio", p.bloqueio);
  membroTolerante(j, "faltam", p.faltam);
  if (auto e = j.find("enviados"); e != j.end() && e->is_object())
    for (const auto& [id, v] : e->items()) {
      // An entry that is not an object is left out of the map, and so disappears from the file at
      // the next save.
      if (!v.is_object()) continue;
      gaEnviado x;
      membroTolerante(v, "h", x.h);
      membroTolerante(v, "d", x.d);
      p.enviados[id] = x;
    }
  // Has to come after tokenCif is read, since the opened token is derived from it.
  p.token = abrir(p.tokenCif);
  return p;
}

// The file is rebuilt from the struct at each save, so a key that is not both read in profDe and
// written here is lost the next time gaMudar saves. The opened token is left out on purpose: only
// tokenCif goes to disk.
ojson profJSON(const gaProf& p) {
  ojson j = ojson::object();
  campoSeHouver(j, "tokenCif", p.tokenCif);
  campoSeHouver(j, "cal", p.cal);
  campoSeHouver(j, "email", p.email);
  campoSeHouver(j, "desde", p.desde);
  campoSeHouver(j, "detalhe", p.detalhe);
  campoSeHouver(j, "detalheEm", p.detalheEm);
  campoSeHouver(j, "detalhePor", p.detalhePor);
  campoSeHouver(j, "apagar", p.apagar);
  campoSeHouver(j, "erro", p.erro);
  campoSeHouver(j, "bloqueio", p.bloqueio);
  campoSeHouver(j, "podeTirar", p.podeTirar);
  if (!p.enviados.empty()) {
    ojson e = ojson::object();
    for (const auto& [id, v] : p.enviados) e[id] = ojson{{"h", v.h}, {"d", v.d}};
    j["enviados"] = e;
  }
  campoSeHouver(j, "listado", p.listado);
  campoSeHouver(j, "ultima", p.ultima);
  campoSeHouver(j, "ocup", p.ocup);
  campoSeHouver(j, "faltam", p.faltam);
  return j;
}

ojson restoJSON(const gaResto& r) {
  ojson j = ojson::object();
  campoSeHouver(j, "tokenCif", r.tokenCif);
  // Written without a condition because lerArquivo drops a leftover that has no calendar.
  j["cal"] = r.cal;
  campoSeHouver(j, "email", r.email);
  campoSeHouver(j, "prof", r.prof);
  campoSeHouver(j, "migrou", r.migrou);
  return j;
}

// The record and whether the file exists but does not decode.
gaConfig lerArquivo(const std::string& pasta, bool& estragado) {
  gaConfig c;
  estragado = false;
  auto v = lerJSONValor(arquivo(pasta));
  if (!v) {
    // A missing file is a valid empty record; any other read error marks the file as damaged,
    // which makes gaMudar set it aside before writing.
    estragado = v.error().tipo != TipoErro::naoExiste;
    return c;
  }
  if (!v->is_object()) {
    // Valid JSON of another kind, such as an array, counts as damaged too. Below this point a
    // malformed entry is just skipped and does not mark the whole file.
    estragado = true;
    return c;
  }
  if (auto p = v->find("profs"); p != v->end() && p->is_object())
    for (const auto& [id, b] : p->items())
      if (b.is_object()) c.profs[id] = profDe(b);
  if (auto l = v->find("restos"); l != v->end() && l->is_array())
    for (const auto& x : *l) {
      if (!x.is_object()) continue;
      gaResto r;
      for (auto [k, d] : {std::pair{"tokenCif", &r.tokenCif}, {"cal", &r.cal}, {"email", &r.email},
                          {"prof", &r.prof}, {"migrou", &r.migrou}})
        membroTolerante(x, k, *d);
      // Without a calendar id there is nothing to delete from Google, so the entry is dropped.
      if (r.cal.empty()) continue;
      r.token = abrir(r.tokenCif);
      c.restos.push_back(std::move(r));
    }
  if (auto d = v->find("desligarPend"); d != v->end() && d->is_object())
    for (const auto& [id, b] : d->items())
      if (b.is_boolean()) c.desligarPend[id] = b.get<bool>();
  return c;
}

Resultado<void> selar(std::string& cif, const std::string& token) {
  // Existing sealed text wins: a new token placed beside an old tokenCif would not be stored, so
  // whoever replaces a token must clear tokenCif first.
  if (token.empty() || !cif.empty()) return {};
  if (falhaInjetada("gagenda-selar")) return falha("falha injetada ao proteger o acesso do Google");
  auto s = guardarSegredo(token);
  if (!s) return std::unexpected(s.error());
  cif = std::move(*s);
  return {};
}

// A file that does not decode keeps what it holds under another name instead of being overwritten.
void deixarDeLado(const std::string& pasta) {
  // The milliseconds in the name keep a later damaged file from replacing one set aside earlier.
  std::string nome = arquivo(pasta) + ".estragado-" + std::to_string(relogio::milis());
  if (std::rename(arquivo(pasta).c_str(), nome.c_str()) == 0)
    logar("google agenda: gagenda.json ilegível guardado como {}", nome);
}
}  // namespace

std::string gaSorteio(size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), int(n)) != 1) {
    std::random_device rd;  // the system's random source too, when OpenSSL's fails
    for (char& c : b) c = char(rd());
  }
  return base64URLCodificar(b);
}

void gaSHA256(std::string_view texto, unsigned char (&d)[32]) {
  // fetched once: a fetch per digest costs more than the digest of a short text
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned n = 0;
  // If the fetch gave nothing, EVP_sha256() supplies the algorithm instead. The fetched one is
  // kept for the life of the process and is not freed here.
  EVP_Digest(texto.data(), texto.size(), d, &n, md ? md : EVP_sha256(), nullptr);
}

// The text is hashed exactly as given, so a caller that wants one tag whatever the capitals must
// lower-case it first, as gaAnotarNaConfig does.
std::string gaResumo(const std::string& texto) {
  unsigned char d[32];
  gaSHA256(texto, d);
  return hexMinusculo(d, 12);
}

std::string gaComputador() {
  std::string arq = pastaBase() + "/gagenda-computador.id";
  if (auto t = lerArquivo(arq)) {
    std::string id = aparado(*t);
    if (id.size() >= 8) return id;
  }
  // 12 bytes become 16 Base64url characters, which passes the minimum of 8 when the file is read
  // again. If the write fails the id is still returned, but it is not there for a later call to
  // find.
  std::string id = gaSorteio(12);
  if (auto r = escreverAtomico(arq, id); !r) logar("google agenda: identificador do computador: {}", r.error().msg);
  return id;
}

// The damaged flag is dropped here, so a damaged file and a missing one look alike to the caller;
// gaMudar calls lerArquivo directly to tell them apart.
gaConfig gaLer(const std::string& pasta) {
  bool estragado = false;
  return lerArquivo(pasta, estragado);
}

// The caller holds gaArquivoTrava, as both callers here do. c is not const because sealing stores
// the new tokenCif in it.
Resultado<void> gaGravar(const std::string& pasta, gaConfig& c) {
  if (c.profs.empty() && c.restos.empty() && c.desligarPend.empty()) {
    std::error_code ec;
    // Removing a file that is not there sets no error, so saving an empty record twice succeeds
    // both times.
    std::filesystem::remove(caminhoFs(arquivo(pasta)), ec);
    if (ec) return falha("não consegui apagar gagenda.json: " + ec.message());
    return {};
  }
  // All tokens are sealed before anything is written, so a sealing failure returns with the file
  // untouched.
  for (auto& [_, p] : c.profs)
    if (auto r = selar(p.tokenCif, p.token); !r) return r;
  for (auto& x : c.restos)
    if (auto r = selar(x.tokenCif, x.token); !r) return r;
  ojson j = ojson::object();
  if (!c.profs.empty()) {
    ojson ps = ojson::object();
    for (const auto& [id, p] : c.profs) ps[id] = profJSON(p);
    j["profs"] = ps;
  }
  if (!c.restos.empty()) {
    ojson rs = ojson::array();
    for (const auto& x : c.restos) rs.push_back(restoJSON(x));
    j["restos"] = rs;
  }
  if (!c.desligarPend.empty()) {
    ojson d = ojson::object();
    for (const auto& [id, v] : c.desligarPend) d[id] = v;
    j["desligarPend"] = d;
  }
  return escreverAtomico(arquivo(pasta), jsonIndentado(j) + "\n");
}

Resultado<void> gaMudar(const std::string& pasta, const std::function<bool(gaConfig&)>& mudar) {
  std::lock_guard g(gaArquivoTrava);
  bool estragado = false;
  gaConfig c = lerArquivo(pasta, estragado);
  // When nothing changed, even a damaged file stays where it is.
  if (!mudar(c)) return {};
  // Must come before gaGravar, which would replace the damaged file or, for an empty record,
  // delete it.
  if (estragado) deixarDeLado(pasta);
  return gaGravar(pasta, c);
}

void gaApagarAcesso(const std::string& pasta) {
  // An empty folder would turn the path into "/gagenda.json" at the root of the disk.
  if (pasta.empty()) return;
  std::lock_guard g(gaArquivoTrava);
  std::error_code ec;
  std::filesystem::remove(caminhoFs(arquivo(pasta)), ec);
  if (!ec) return;
  logar("google agenda: não consegui apagar o acesso guardado: {}", ec.message());
  // The file could not be deleted, so it is rewritten without its tokens. The lock is already
  // held, hence gaLer and gaGravar instead of gaMudar, which would take it again.
  gaConfig c = gaLer(pasta);
  // Both must be cleared: tokenCif is what gets written, and a token left beside an empty tokenCif
  // would be sealed again by the save.
  for (auto& [_, p] : c.profs) p.token.clear(), p.tokenCif.clear();
  c.restos.clear();
  if (auto r = gaGravar(pasta, c); !r) logar("google agenda: nem tirar os tokens: {}", r.error().msg);
}
