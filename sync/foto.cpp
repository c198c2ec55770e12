#include "sync/foto.hpp"

#include <nlohmann/json.hpp>

#include <map>

#include "base/json.hpp"
#include "base/relogio.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/rotulos.hpp"
#include "data/dados.hpp"
#include "data/json_exato.hpp"
#include "sync/aplicar.hpp"
#include "sync/local.hpp"
#include "sync/lote.hpp"
#include "sync/sinc_estado.hpp"
#include "sync/troca.hpp"

namespace {
constexpr std::string_view msgEstragadaAdulterada =
    "a foto da sincronização veio estragada ou adulterada; parei para não trazer nada errado";
constexpr std::string_view msgEstragada = "a foto da sincronização veio estragada";

// The content as the makers write it: {"seq", "registros", "marcas", "arquivos", "metas"}, the
// records' bytes as they are stored. The caller holds sincTrava and loaded the state.
std::string conteudo(Banco& banco, std::vector<std::string>& blocos) {
  std::string t = "{\"seq\":" + std::to_string(scEstado.seq) + ",\"registros\":{";
  bool primeiraCol = true;
  for (const auto& [k, col] : bancoCopia(banco)) {
    t += (primeiraCol ? "" : ",") + jsonExato::citar(k) + ":{";
    primeiraCol = false;
    bool primeiro = true;
    for (const auto& [id, v] : col) {
      if (scConfigLocal(k, id)) continue;
      t += (primeiro ? "" : ",") + jsonExato::citar(id) + ":" + v;
      primeiro = false;
    }
    t += "}";
  }
  json marcas = json::object(), arquivos = json::object(), metas = json::object();
  for (const auto& [k, m] : scTabelas.marcas)
    if (!k.starts_with("_arq/")) marcas[k] = m;
  for (const auto& [c, a] : scArquivos) {
    if (a.h.empty()) continue;
    ScArq so = a;  // "m" and "falta" belong to this computer
    so.m = 0;
    so.falta = false;
    arquivos[c] = scArqJSON(so);
    for (const auto& b : a.b) blocos.push_back(b.i);
  }
  for (const auto& [k, m] : scTabelas.meta) metas[k] = scMetaJSON(m);
  t += "},\"marcas\":" + jsonCompacto(marcas) + ",\"arquivos\":" + jsonCompacto(arquivos);
  if (!metas.empty()) t += ",\"metas\":" + jsonCompacto(metas);
  return t + "}";
}

// The snapshot as the change records it amounts to, or nothing when it is not a snapshot of
// journal number seq.
std::optional<std::vector<ScMud>> mudancasDe(std::string_view texto, long long seq) {
  auto topo = jsonExato::membros(texto, true);
  if (!topo) return std::nullopt;
  auto m = jsonExato::porNome(std::move(*topo));
  auto seqLido = jsonDecodificar(m["seq"]);
  if (!seqLido || !seqLido->is_number_integer() || seqLido->get<long long>() != seq) return std::nullopt;
  std::map<std::string, Colecao> registros;
  if (auto r = m.find("registros"); r != m.end()) {
    auto cols = jsonExato::membros(r->second, true);
    if (!cols) return std::nullopt;
    for (auto& c : *cols) {
      auto regs = jsonExato::membros(c.valor, true);
      if (!regs) return std::nullopt;
      for (auto& x : *regs) registros[c.nome][x.nome] = std::move(x.valor);
    }
  }
  auto objeto = [&](const char* nome) -> std::optional<json> {
    auto it = m.find(nome);
    if (it == m.end()) return json::object();
    auto j = jsonDecodificar(it->second);
    if (!j || !j->is_object()) return std::nullopt;
    return j;
  };
  auto marcas = objeto("marcas"), arquivos = objeto("arquivos"), metas = objeto("metas");
  if (!marcas || !arquivos || !metas) return std::nullopt;

  std::vector<ScMud> lista;
  for (const auto& [chave, marca] : marcas->items()) {
    const size_t barra = chave.find('/');
    if (barra == std::string::npos || !marca.is_string() || chave.substr(0, barra) == "_arq") continue;
    ScMud mud;
    mud.k = chave.substr(0, barra);
    mud.id = chave.substr(barra + 1);
    mud.h = marca.get<std::string>();
    mud.v = "null";  // a mark without a record: deleted
    if (auto c = registros.find(mud.k); c != registros.end())
      if (auto x = c->second.find(mud.id); x != c->second.end()) mud.v = x->second;
    if (auto me = metas->find(chave); me != metas->end() && me->is_object()) {
      const ScMeta meta = scMetaDe(*me);
      mud.n = 1;
      mud.b = meta.b;
      mud.p = meta.p;
      mud.q = meta.q;
      mud.r = meta.r;
      mud.d = meta.d;
      if (!meta.x.empty()) mud.a = {{"", meta.x}};
    }
    lista.push_back(std::move(mud));
  }
  for (const auto& [caminho, e] : arquivos->items()) {
    if (!e.is_object()) return std::nullopt;
    ScMud mud;
    mud.k = "_arq";
    mud.id = caminho;
    membroTolerante(e, "h", mud.h);
    bool x = false;
    membroTolerante(e, "x", x);
    if (x) {
      mud.v = "null";
    } else {
      json v = {{"b", e.contains("b") ? e["b"] : json::array()}, {"t", e.contains("t") ? e["t"] : json(0)}};
      mud.v = jsonCompacto(v);
    }
    lista.push_back(std::move(mud));
  }
  return lista;
}
}  // namespace

Resultado<void> scFazerFoto(const std::shared_ptr<const cnSegredos>& seg) {
  std::string texto;
  std::vector<std::string> blocos;
  long long seq = 0;
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (scPastaMudou()) return std::unexpected(errScPastaMudou());
    if (!scFila.empty()) return {};  // a snapshot stands for a journal that holds everything here
    auto banco = bancoAberto();
    if (!banco) return falha("os dados da clínica não estão abertos");
    seq = scEstado.seq;
    texto = conteudo(*banco, blocos);
  }
  auto id = scIdLote();
  if (!id) return std::unexpected(id.error());
  const long long partes = std::max<long long>(1, (long long)((texto.size() + scTamanhoParteFoto - 1) / scTamanhoParteFoto));
  const std::map<std::string, std::string> cab = {
      {"X-Tavik-Sinc", "1"}, {"X-Tavik-Prova", seg->prova}, {"Content-Type", "application/octet-stream"}};
  for (long long n = 0; n < partes; ++n) {
    auto selado = seg->cifrar(std::string_view(texto).substr(size_t(n) * scTamanhoParteFoto, scTamanhoParteFoto),
                              rotulo::fotoParte(*id, n));
    if (!selado) return std::unexpected(selado.error());
    auto r = scPedir("PUT", "/api/sinc/foto/" + *id + "/" + std::to_string(n), *selado, cab,
                     std::chrono::seconds(300), nullptr);
    if (!r) return std::unexpected(r.error());
  }
  json corpo = {{"blocos", blocos}, {"partes", partes}, {"seq", seq}};
  json resposta;
  auto r = scPedir("POST", "/api/sinc/foto/" + *id, jsonCompacto(corpo),
                   {{"X-Tavik-Sinc", "1"}, {"X-Tavik-Prova", seg->prova}, {"Content-Type", "application/json"}},
                   std::chrono::seconds(120), &resposta);
  if (!r) {
    const cnErro* e = erroComo<cnErro>(r.error());
    if (e && e->status == 409) return {};  // the service keeps another one; a later round may try again
    return std::unexpected(r.error());
  }
  std::lock_guard g(sincTrava);
  scCarregar();
  if (scPastaMudou()) return std::unexpected(errScPastaMudou());
  scEstado.fotoSeq = seq;
  scEstado.fotoEm = textoRFC3339(relogio::agoraSistema(), false);
  (void)scGravarEstado();
  return {};
}

Resultado<long long> scAplicarFoto(const std::shared_ptr<const cnSegredos>& seg, const std::string& id,
                                   long long partes, long long seq) {
  // the id and the count go into request paths
  if (id.size() != 20 || id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
                             std::string::npos ||
      partes < 1 || seq < 0)
    return falha("resposta inválida do serviço");
  std::string texto;
  for (long long n = 0; n < partes; ++n) {
    auto selado = scPedir("GET", "/api/sinc/foto/" + id + "/" + std::to_string(n), std::nullopt, {},
                          std::chrono::seconds(300), nullptr);
    if (!selado) return std::unexpected(selado.error());
    auto aberto = seg->decifrar(*selado, rotulo::fotoParte(id, n));
    if (!aberto) return falha(std::string(msgEstragadaAdulterada));
    texto += *aberto;
  }
  auto lista = mudancasDe(texto, seq);
  if (!lista) return falha(std::string(msgEstragada));

  std::lock_guard g(sincTrava);
  scCarregar();
  if (scPastaMudou()) return std::unexpected(errScPastaMudou());
  auto escritos = scAplicarDeForaDe(*lista, true);
  if (!escritos) return std::unexpected(escritos.error());
  scEstado.seq = seq;
  scEstado.fotoSeq = seq;
  scEstado.vistos.clear();
  (void)scGravarTudo();
  return *escritos;
}
