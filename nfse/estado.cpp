/*
 * Keeps the NFS-e issue ledger as one JSON file per environment and builds an uncached service
 * client for diagnostics. abrirEstadoNFSe checks the file's shape and loads it into nfseEstado;
 * reservar, atualizarGravando and adotar then change the maps in memory and hand the whole state
 * to gravar, which replaces the file. They differ after a failed write: reservar undoes its
 * change, while the other two keep theirs in memory for a later write. sefinParaTeste reads only
 * the settings and the certificate and never touches the ledger.
 */
#include "nfse/estado.hpp"

#include <cmath>
#include <ctime>
#include <filesystem>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "signing/certificados.hpp"

namespace fs = std::filesystem;

namespace {
Erro ilegivel(const std::string& arq, const std::string& porque) {
  return Erro("registro das notas (" + arq + ") ilegível: " + porque);
}

// Only objects (or null) where the ledger keeps objects: a file of another shape is not guessed at.
bool mapaDeObjetos(const nlohmann::json& j) {
  // Null passes because abrirEstadoNFSe hands in null for a member the file doesn't have.
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  // A record that is null is accepted here and becomes an empty object once loaded.
  for (const auto& [k, v] : j.items())
    if (!v.is_object() && !v.is_null()) return false;
  return true;
}
}  // namespace

long long inteiroDoEstado(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    // Truncates toward zero: 12.9 gives 12 and -3.7 gives -3. The 9.2e18 bound sits just under the
    // long long limit, since casting a double beyond that limit is undefined; 1e19, infinity and
    // NaN give 0.
    double d = std::trunc(v.get<double>());
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<long long>(d) : 0;
  }
  return 0;
}

std::string agoraISO() {
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(relogio::agoraSistema().time_since_epoch()).count();
  // Division rounds toward zero, so an instant before 1970 needs one second less when a fraction
  // remains: -1 ms gives second -1 and, below, millisecond 999, which prints as 23:59:59.999 of
  // the day before.
  std::time_t s = std::time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm t{};
  gmtime_r(&s, &t);
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, int(((ms % 1000) + 1000) % 1000));
  return b;
}

Resultado<nfseEstado> abrirEstadoNFSe(const std::string& ambiente) {
  nfseEstado e;
  e.arq = textoDoCaminho(caminhoFs(pastaNFSe()) / caminhoFs("estado-" + ambiente + ".json"));
  auto bytes = lerArquivo(e.arq);
  if (!bytes) {
    // Only a missing file may start an empty ledger. Any other read failure is an error, because
    // going on with an empty ledger would restart the numbers at 1 and forget the notes already
    // recorded.
    if (bytes.error().tipo == TipoErro::naoExiste) return e;
    return std::unexpected(ilegivel(e.arq, bytes.error().msg));
  }
  auto j = jsonDecodificar(*bytes);
  if (!j || !j->is_object()) return std::unexpected(ilegivel(e.arq, "não é um objeto JSON"));
  const nlohmann::json nulo;
  auto membroOu = [&](const char* k) -> const nlohmann::json& {
    auto it = j->find(k);
    return it == j->end() ? nulo : *it;
  };
  const auto& prox = membroOu("proximoNumero");
  if (!prox.is_null() && !prox.is_number()) return std::unexpected(ilegivel(e.arq, "\"proximoNumero\" não é um número"));
  const auto& emissoes = membroOu("emissoes");
  const auto& encontradas = membroOu("encontradas");
  if (!mapaDeObjetos(emissoes) || !mapaDeObjetos(encontradas))
    return std::unexpected(ilegivel(e.arq, "\"emissoes\" e \"encontradas\" devem ser objetos de registros"));
  // A missing, null, zero or negative counter becomes 1; 42.0 is read as 42.
  e.proximoNumero = std::max(1LL, inteiroDoEstado(prox));
  if (emissoes.is_object()) e.emissoes = emissoes;
  if (encontradas.is_object()) e.encontradas = encontradas;
  // a record written as null reads back as an empty one
  for (auto* m : {&e.emissoes, &e.encontradas})
    for (auto& [k, v] : m->items())
      if (v.is_null()) v = nlohmann::json::object();
  return e;
}

Resultado<void> nfseEstado::gravar() const {
  if (falhaInjetada("nfse-estado")) return falha("falha injetada ao gravar o registro das notas");
  if (auto r = criarPasta(textoDoCaminho(caminhoFs(arq).parent_path())); !r) return r;
  // the three keys in this order; inside them the keys sorted
  nlohmann::ordered_json topo;
  topo["proximoNumero"] = proximoNumero;
  topo["emissoes"] = emissoes;
  if (!encontradas.empty()) topo["encontradas"] = encontradas;
  // The replace handler writes a substitution character for invalid UTF-8, where the default
  // handler would throw and the ledger would not be written.
  return escreverAtomico(arq, topo.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

Resultado<nlohmann::json> nfseEstado::reservar(const std::string& ref) {
  // A payment that already has a record gets it back unchanged, with no new number and no write,
  // so repeated calls keep the same DPS number.
  if (auto it = emissoes.find(ref); it != emissoes.end()) return *it;
  // The counter moves before the write so that the file holds both facts together: with
  // proximoNumero 7, the record takes nDPS 7 and the file says 8. If the write fails, memory
  // returns to 7 and the record goes, leaving the number free for the next call.
  nlohmann::json r = {{"nDPS", proximoNumero}, {"criadoEm", agoraISO()}};
  emissoes[ref] = r;
  ++proximoNumero;
  auto g = falhaInjetada("nfse-reserva") ? falha("falha injetada ao gravar a reserva") : gravar();
  if (!g) {
    --proximoNumero;
    emissoes.erase(ref);
    return std::unexpected(g.error());
  }
  return r;
}

std::pair<nlohmann::json, Resultado<void>> nfseEstado::atualizarGravando(const std::string& ref,
                                                                       const nlohmann::json& campos) {
  nlohmann::json& r = emissoes[ref];
  if (!r.is_object()) r = nlohmann::json::object();
  // The merge is one level deep: a field in campos replaces the old value whole, nested objects
  // included, and fields it doesn't name stay.
  for (const auto& [k, v] : campos.items()) r[k] = v;
  nlohmann::json copia = r;
  return {copia, gravar()};
}

std::optional<nlohmann::json> nfseEstado::adotar(const std::string& ref, const std::string& codigo) {
  auto it = encontradas.find(codigo);
  if (it == encontradas.end()) return std::nullopt;
  auto chaveDe = [](const nlohmann::json& reg) {
    auto c = reg.find("chave");
    return c != reg.end() && c->is_string() ? c->get<std::string>() : std::string();
  };
  // One note key may belong to one payment only, so all records are searched before the found note
  // is handed over.
  std::string chave = chaveDe(*it);
  for (const auto& [k, reg] : emissoes.items())
    if (chaveDe(reg) == chave) return std::nullopt;
  // The found note's own fields are copied last, so a criadoEm it carries wins over the current
  // time. The result replaces any record the payment had, and it is a separate copy because the
  // erase below invalidates the iterator.
  nlohmann::json r = {{"criadoEm", agoraISO()}};
  for (const auto& [k, v] : it->items()) r[k] = v;
  emissoes[ref] = r;
  encontradas.erase(it);
  (void)gravar();  // the next successful write carries it
  return r;
}

Resultado<SefinDeTeste> sefinParaTeste() {
  auto a = lerCfgArq();
  if (!a) return std::unexpected(a.error());
  // Fills in 0 on this local copy alone, so that a percentage not yet set doesn't hold up a
  // certificate test; the stored settings aren't changed.
  if (!a->tributacao.percentualTributosSN) a->tributacao.percentualTributosSN = 0;
  auto cfg = normalizarNFSe(*a);
  if (!cfg) return std::unexpected(cfg.error());
  nfseCert cert;
  if (cfg->certWin) {
    auto c = certNFSeDoWindows(*cfg->certWin);
    if (!c) return std::unexpected(c.error());
    if (auto m = nfseCertDaClinica(*cfg, c->docTipo, c->docNum)) return falha(*m);
    cert = *c;
  } else {
    auto b = lerArquivo(cfg->arqCert);
    if (!b) return falha("o arquivo do certificado A1 não foi encontrado; instale de novo em Configurações → Nota fiscal");
    auto c = lerCertificado(*b, cfg->senha);
    if (!c) return std::unexpected(c.error());
    cert = *c;
  }
  return SefinDeTeste{novoSefin(*cfg, cert), *cfg};
}
