#include "sync/foto.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include <filesystem>
#include <tuple>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/resumo.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/pasta_conta.hpp"
#include "sync/avisos.hpp"
#include "sync/marcas.hpp"
#include "sync/registro_igual.hpp"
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

// Puts the sealed parts in order on a thread of its own while the next ones are still being
// made, so that the upload runs beside the making instead of after it. It never makes the maker
// wait (the maker holds sincTrava); a part's memory goes back once it is sent.
class EnvioDePartes {
 public:
  EnvioDePartes(std::stop_token ctx, const cnSegredos& seg, const std::string& id)
      : ctx(std::move(ctx)), id(id),
        cab{{"X-Tavik-Sinc", "1"}, {"X-Tavik-Prova", seg.prova}, {"Content-Type", "application/octet-stream"}},
        envio([this] { enviar(); }) {}
  // Stops after the request under way: what was put stays put.
  ~EnvioDePartes() {
    {
      std::lock_guard g(trava);
      fechado = desistir = true;
    }
    chegou.notify_one();
  }

  void mais(std::string selado) {
    {
      std::lock_guard g(trava);
      if (!erro) fila.push_back(std::move(selado));  // after a failure nothing more goes
    }
    chegou.notify_one();
  }
  // Waits for every part given to be put; the first failure otherwise.
  Resultado<void> fim() {
    {
      std::lock_guard g(trava);
      fechado = true;
    }
    chegou.notify_one();
    envio.join();
    if (erro) return std::unexpected(*erro);
    return {};
  }

 private:
  void enviar() {
    for (long long n = 0;; ++n) {
      std::string selado;
      {
        std::unique_lock g(trava);
        chegou.wait(g, [&] { return !fila.empty() || fechado; });
        if (fila.empty() || desistir) return;
        selado = std::move(fila.front());
        fila.pop_front();
      }
      auto r = scPedirCom(ctx, "PUT", "/api/sinc/foto/" + id + "/" + std::to_string(n), selado, cab,
                          std::chrono::seconds(300), nullptr);
      if (!r) {
        std::lock_guard g(trava);
        erro = r.error();
        fila.clear();
        return;
      }
    }
  }

  const std::stop_token ctx;
  const std::string id;
  const std::map<std::string, std::string> cab;
  std::mutex trava;  // held alone, around the queue
  std::condition_variable chegou;
  std::deque<std::string> fila;
  bool fechado = false, desistir = false;
  std::optional<Erro> erro;
  std::jthread envio;  // last: it starts once the rest exists, and is joined before it goes
};

// The content cut into parts of scTamanhoParteFoto bytes as it is written, each full part sealed
// and handed to the upload at once: the content never exists whole in memory, one part's buffer
// is reused.
class PartesSeladas {
 public:
  PartesSeladas(const cnSegredos& seg, const std::string& id, EnvioDePartes& envio) : seg(seg), id(id), envio(envio) {
    atual.reserve(scTamanhoParteFoto);
  }

  void operator+=(std::string_view s) {
    while (!s.empty()) {
      const size_t cabe = std::min(s.size(), scTamanhoParteFoto - atual.size());
      atual.append(s.substr(0, cabe));
      s.remove_prefix(cabe);
      if (atual.size() == scTamanhoParteFoto) selar();
    }
  }
  void operator+=(char c) { *this += std::string_view(&c, 1); }

  // The number of parts; the first error of sealing when one failed.
  Resultado<long long> fechar() {
    if (!atual.empty() || partes == 0) selar();
    if (erro) return std::unexpected(*erro);
    return partes;
  }

 private:
  void selar() {
    if (!erro) {
      auto s = seg.cifrar(atual, rotulo::fotoParte(id, partes));
      if (s) {
        envio.mais(std::move(*s));
        ++partes;
      } else {
        erro = s.error();
      }
    }
    atual.clear();
  }

  const cnSegredos& seg;
  const std::string& id;
  EnvioDePartes& envio;
  std::string atual;
  long long partes = 0;
  std::optional<Erro> erro;
};

// The content as the makers write it: {"seq", "registros", "marcas", "arquivos", "metas"}, the
// records' bytes as they are stored, written straight from the store into sealed parts handed to
// the upload; the number of parts. The caller holds sincTrava and loaded the state.
Resultado<long long> conteudoSelado(Banco& banco, std::vector<std::string>& blocos, const cnSegredos& seg,
                                    const std::string& id, EnvioDePartes& envio) {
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
  PartesSeladas t(seg, id, envio);
  t += "{\"seq\":";
  t += std::to_string(scEstado.seq);
  t += ",\"registros\":{";
  {
    std::lock_guard g(banco.trava);
    // an empty snapshot would delete every record on the computers that apply it
    if (auto r = bancoCarregar(banco); !r)
      return falha("não consegui ler os dados da clínica para a foto da sincronização (" + r.error().msg + ")");
    // every collection, in the order of their names, the missing ones empty
    std::array<std::string_view, colecoesDados.size()> nomes = colecoesDados;
    std::ranges::sort(nomes);
    bool primeiraCol = true;
    for (std::string_view k : nomes) {
      if (!primeiraCol) t += ',';
      t += jsonExato::citar(k);
      t += ":{";
      primeiraCol = false;
      bool primeiro = true;
      if (auto col = banco.colecoes.find(std::string(k)); col != banco.colecoes.end())
        for (const auto& [rid, v] : col->second) {
          if (scConfigLocal(k, rid)) continue;
          if (!primeiro) t += ',';
          t += jsonExato::citar(rid);
          t += ':';
          t += v;
          primeiro = false;
        }
      t += '}';
    }
  }
  t += "},\"marcas\":";
  t += jsonCompacto(marcas);
  t += ",\"arquivos\":";
  t += jsonCompacto(arquivos);
  if (!metas.empty()) {
    t += ",\"metas\":";
    t += jsonCompacto(metas);
  }
  t += '}';
  return t.fechar();
}

// The snapshot's content, its records with their own bytes.
struct Conteudo {
  std::map<std::string, Colecao> registros;
  json marcas, arquivos, metas;
  const std::string* registro(const std::string& k, const std::string& id) const {
    auto c = registros.find(k);
    if (c == registros.end()) return nullptr;
    auto x = c->second.find(id);
    return x == c->second.end() ? nullptr : &x->second;
  }
  std::string marca(const std::string& chave) const {
    auto m = marcas.find(chave);
    return m != marcas.end() && m->is_string() ? m->get<std::string>() : std::string();
  }
};

// Nothing when the text is not the content of a snapshot of journal number seq.
std::optional<Conteudo> conteudoDe(std::string_view texto, long long seq) {
  auto topo = jsonExato::membros(texto, true);
  if (!topo) return std::nullopt;
  auto m = jsonExato::porNome(std::move(*topo));
  auto seqLido = jsonDecodificar(m["seq"]);
  if (!seqLido || !seqLido->is_number_integer() || seqLido->get<long long>() != seq) return std::nullopt;
  Conteudo c;
  if (auto r = m.find("registros"); r != m.end()) {
    auto cols = jsonExato::membros(r->second, true);
    if (!cols) return std::nullopt;
    for (auto& col : *cols) {
      auto regs = jsonExato::membros(col.valor, true);
      if (!regs) return std::nullopt;
      for (auto& x : *regs) c.registros[col.nome][x.nome] = std::move(x.valor);
    }
  }
  auto objeto = [&](const char* nome, json& destino) {
    auto it = m.find(nome);
    if (it == m.end()) return (destino = json::object(), true);
    auto j = jsonDecodificar(it->second);
    if (!j || !j->is_object()) return false;
    destino = std::move(*j);
    return true;
  };
  if (!objeto("marcas", c.marcas) || !objeto("arquivos", c.arquivos) || !objeto("metas", c.metas)) return std::nullopt;
  for (const auto& [caminho, e] : c.arquivos.items())
    if (!e.is_object()) return std::nullopt;
  return c;
}

// The snapshot as the change records it amounts to.
std::vector<ScMud> mudancasDe(const Conteudo& c) {
  std::vector<ScMud> lista;
  for (const auto& [chave, marca] : c.marcas.items()) {
    const size_t barra = chave.find('/');
    if (barra == std::string::npos || !marca.is_string() || chave.substr(0, barra) == "_arq") continue;
    ScMud mud;
    mud.k = chave.substr(0, barra);
    mud.id = chave.substr(barra + 1);
    mud.h = marca.get<std::string>();
    const std::string* v = c.registro(mud.k, mud.id);
    mud.v = v ? *v : "null";  // a mark without a record: deleted
    if (auto me = c.metas.find(chave); me != c.metas.end() && me->is_object()) {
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
  for (const auto& [caminho, e] : c.arquivos.items()) {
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

// "tr-" and 16 hexadecimal digits of SHA-256 over what identifies the replaced version.
std::string idTrocado(const std::string& k, const std::string& id, std::string_view resto) {
  std::string dados = k + "/" + id;
  dados += resto;
  return "tr-" + hexSHA256(dados).substr(0, 16);
}

// Before a joining snapshot is applied: the local records never registered here that it
// replaces go to a "sinc-trocados-" file with their own bytes and are reported as conflicts. A
// file that cannot be written stops the join before anything is replaced.
Resultado<void> guardarTrocados(Banco& banco, const Conteudo& foto) {
  std::vector<std::pair<std::string, std::string>> trocados;  // (k, id) of the set-aside records
  std::string texto = "[";
  std::vector<std::tuple<std::string, std::string, ScConflito>> avisos;
  for (const auto& [k, col] : bancoCopia(banco))
    for (const auto& [id, v] : col) {
      const std::string chave = k + "/" + id;
      if (scConfigLocal(k, id) || scTabelas.marcas.contains(chave)) continue;
      const std::string marca = foto.marca(chave);
      if (marca.empty()) continue;
      ScConflito c;
      c.venceu = scMarcaHora(marca);
      if (const std::string* fv = foto.registro(k, id)) {
        if (scMesmoRegistro(*fv, v)) continue;
        c.id = idTrocado(k, id, std::string(1, '\0') + v);
        c.valor = v;
        texto += std::string(trocados.empty() ? "\n" : ",\n") + "  {\"id\": " + jsonExato::citar(id) +
                 ", \"k\": " + jsonExato::citar(k) + ", \"v\": " + v + "}";
        trocados.emplace_back(k, id);
      } else {
        c.id = idTrocado(k, id, std::string("\0excluido\0", 10) + marca);
        c.valor = "null";
        c.excluido = true;
      }
      avisos.emplace_back(k, id, std::move(c));
    }
  if (!trocados.empty()) {
    const DataHora d = agora();
    const std::string arq =
        textoDoCaminho(caminhoFs(pastaDados()) / "Nuvem" /
         fmt::format("sinc-trocados-{:04}-{:02}-{:02}-{:02}{:02}{:02}.json", d.ano, d.mes, d.dia, d.hora, d.minuto,
                     d.segundo));
    auto w = falhaInjetada("sinc-trocados") ? falha("falha de teste em sinc-trocados")
                                            : gravarJSONTexto(arq, texto + "\n]\n");
    if (!w)
      return falha("não consegui guardar os registros daqui que a nuvem troca (" + w.error().msg +
                   "); nada foi trocado");
  }
  for (auto& [k, id, c] : avisos) scAvisar(k, id, {c});
  if (!trocados.empty())
    logar("sincronização: {} registro(s) deste computador sem marca foram trocados pela versão da nuvem; a versão "
          "daqui ficou em sinc-trocados",
          trocados.size());
  return {};
}

// After a joining snapshot was applied: what this computer holds beyond it is queued.
void juntarComFoto(Banco& banco, const Conteudo& foto) {
  const std::string computador = cnLer().computador;
  std::vector<Mudanca> novos;
  ScAntes antes;
  const auto local = bancoCopia(banco);
  for (const auto& [k, col] : local)
    for (const auto& [id, v] : col) {
      const std::string chave = k + "/" + id;
      if (scConfigLocal(k, id) || scFila.contains(chave)) continue;
      if (const std::string* fv = foto.registro(k, id); fv && scMesmoRegistro(*fv, v)) continue;
      if (scTabelas.marcas.contains(chave)) {
        scReemitir(chave, k, id, v, computador, "");
      } else {
        novos.push_back({k, id, v});
        antes[chave] = "";
      }
    }
  for (const auto& [k, col] : foto.registros)
    for (const auto& [id, v] : col) {
      const std::string chave = k + "/" + id;
      if (scConfigLocal(k, id) || scFila.contains(chave)) continue;
      if (auto c = local.find(k); c != local.end() && c->second.contains(id)) continue;
      auto aqui = scTabelas.marcas.find(chave);
      if (aqui == scTabelas.marcas.end() || !(aqui->second > foto.marca(chave))) continue;
      const ScMeta meta = scLerMeta(scTabelas, chave);  // deleted here after the snapshot
      scFila[chave] = scMudDe(k, id, "null", {{"", meta.x}}, meta);
    }
  if (!novos.empty()) (void)scRegistrarAntes(novos, antes);
  scAcordar.acordar();
}
}  // namespace

Resultado<void> scFazerFoto(const std::shared_ptr<const cnSegredos>& seg) {
  std::vector<std::string> blocos;
  long long seq = 0, partes = 0;
  auto id = scIdLote();
  if (!id) return std::unexpected(id.error());
  // out of the lock's scope: a failed making leaves it, and sincTrava, before the upload is joined
  std::optional<EnvioDePartes> envio;
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (scPastaMudou()) return std::unexpected(errScPastaMudou());
    if (!scFila.empty()) return {};  // a snapshot stands for a journal that holds everything here
    auto banco = bancoAberto();
    if (!banco) return falha("os dados da clínica não estão abertos");
    seq = scEstado.seq;
    envio.emplace(scPassada.parar, *seg, *id);
    auto s = conteudoSelado(*banco, blocos, *seg, *id, *envio);
    if (!s) return std::unexpected(s.error());
    partes = *s;
  }
  if (auto r = envio->fim(); !r) return std::unexpected(r.error());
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
                                   long long partes, long long seq, bool entrar) {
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
  auto foto = conteudoDe(texto, seq);
  if (!foto) return falha(std::string(msgEstragada));

  std::lock_guard g(sincTrava);
  scCarregar();
  if (scPastaMudou()) return std::unexpected(errScPastaMudou());
  auto banco = bancoAberto();
  if (!banco) return falha("os dados da clínica não estão abertos");
  if (entrar)
    if (auto r = guardarTrocados(*banco, *foto); !r) return std::unexpected(r.error());
  auto escritos = scAplicarDeForaDe(mudancasDe(*foto), true);
  if (!escritos) return std::unexpected(escritos.error());
  if (entrar) juntarComFoto(*banco, *foto);
  scEstado.seq = seq;
  scEstado.fotoSeq = seq;
  scEstado.vistos.clear();
  (void)scGravarTudo();
  return *escritos;
}
