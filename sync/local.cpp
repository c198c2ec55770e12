/*
 * Applies local edits to the data and, when sync is on, turns each into a queued change with new
 * marks. The order guards against a stop halfway: the old values go to an intent file, then the
 * data is written, then marks and queue are saved, and only then is the intent removed. After a
 * restart, scRetomar compares the intent with the data and registers what the stop cut off. The
 * metadata tables and the queue are shared state, used under sincTrava.
 */
#include "sync/local.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/dados.hpp"
#include "data/json_exato.hpp"
#include "data/pasta_conta.hpp"
#include "sync/conflitos.hpp"
#include "sync/marcas.hpp"
#include "sync/partes.hpp"
#include "sync/sinc_estado.hpp"

namespace {
constexpr std::array<std::string_view, 4> configLocais = {"sopro", "nanopix", "alliage", "copias"};

std::string chaveDe(const std::string& k, const std::string& id) { return k + "/" + id; }

std::string arqIntencao() { return textoDoCaminho(caminhoFs(pastaDados()) / "Nuvem" / "sinc-intencao.json"); }

// Collection and id of a record key; the id may hold "/".
std::pair<std::string, std::string> partesDaChave(const std::string& t) {
  // Only the first "/" splits: "config/a/b" gives "config" and "a/b". A key without one gives an
  // empty id.
  auto barra = t.find('/');
  if (barra == std::string::npos) return {t, ""};
  return {t.substr(0, barra), t.substr(barra + 1)};
}

// Registers one change: new metadata and its queued change; a change that altered nothing is skipped.
void registrar(const Mudanca& mu, const ScAntes& antes, const ScNaoVistos& naoVistos, const std::string& computador) {
  const std::string t = chaveDe(mu.k, mu.id);
  const ScMeta velha = scLerMeta(scTabelas, t);
  const std::string m = velha.max();
  std::optional<std::string> anterior;
  if (auto a = antes.find(t); a != antes.end()) anterior = a->second;
  // another computer's version waits beside a set-aside change: what was here before is not known
  if (auto g = scGrandes.find(t); g != scGrandes.end() && g->second.fora) anterior.reset();

  // From here, n is this change's mark, later than the record's newest mark m; a collects the
  // marks each part had before the change, and nova the metadata that replaces the old.
  const std::string n = scMarcaDepois(computador, m);
  ScMapa a;
  ScMeta nova;
  // Registers the record as a whole: one mark for everything, no part marks, and the empty path
  // standing for all that was seen before.
  auto inteiro = [&] {
    a = {{"", m}};
    nova = {};
    nova.b = n;
  };
  if (jsonExato::vazioOuNulo(mu.v)) {
    inteiro();
    // A non-empty x is what tells a deletion from a live record, so a record that never had a mark
    // gets "0" instead of an empty text.
    nova.x = m.empty() ? "0" : m;
    // what each part held here when it was deleted: the receiver tells edits this deletion never saw
    if (auto partes = anterior ? scPartes(*anterior) : std::nullopt)
      for (const auto& [c, p] : *partes) a[c] = velha.marca(c);
    // The marked parts are added too, since one may have left the record earlier and be missing
    // from its last text.
    for (const auto& [c, marca] : velha.p) a[c] = marca;
  } else if ((anterior && anterior->empty()) || m.empty()) {
    // A record known not to exist, or one without marks, has no parts to compare with. When it had
    // been deleted, d keeps the newest mark of that deleted state, so the re-creation shows which
    // deletion it had seen.
    inteiro();
    if (!velha.x.empty()) nova.d = m;
  } else {
    auto partesNovas = scPartes(mu.v);
    std::optional<ScPartes> partesVelhas;
    if (anterior) partesVelhas = scPartes(*anterior);
    // When either text does not split into parts, no part can be compared and the whole record is
    // registered.
    if (!partesNovas || (anterior && !partesVelhas)) {
      inteiro();
    } else {
      // The paths that differ: parts added, altered or gone. A part that went gets the new mark as
      // well, so its removal can win a merge.
      std::set<std::string> mudaram;
      if (partesVelhas) {
        for (const auto& [c, p] : *partesNovas)
          if (auto v = partesVelhas->find(c); v == partesVelhas->end() || !(v->second == p)) mudaram.insert(c);
        for (const auto& [c, p] : *partesVelhas)
          if (!partesNovas->contains(c)) mudaram.insert(c);
      } else {
        // Without the earlier value nothing can be ruled out: every part now present and every
        // part that ever got a mark here counts as changed.
        for (const auto& [c, p] : *partesNovas) mudaram.insert(c);
        for (const auto& [c, marca] : velha.p) mudaram.insert(c);
      }
      bool conflitosMudaram =
          anterior && !scConflitosIguais(scConflitosDe(*anterior), scConflitosDe(mu.v));
      // Returns before anything is stored, so a save that changes nothing creates no mark and
      // leaves the queue as it is.
      if (mudaram.empty() && !conflitosMudaram) return;
      nova = velha;
      for (const auto& c : mudaram) {
        a[c] = velha.marca(c);
        nova.p[c] = n;
        if (partesVelhas) {
          auto v = partesVelhas->find(c);
          bool tinha = v != partesVelhas->end();
          // Keeps a summary of the part's value before this change, including whether it existed.
          // When that value is unknown, the old summary is erased below, as it would describe an
          // earlier state.
          nova.q[c] = scResumoParte(tinha ? v->second.t : 'v', tinha ? v->second.v : "", tinha);
        } else {
          nova.q.erase(c);
        }
      }
      // Only the conflicts differ: the record's own mark moves and the part marks stay.
      if (mudaram.empty()) nova.r = n;
    }
  }
  scGuardarMeta(scTabelas, t, nova);
  // the editor's copy lacked what came since it read the record: it saw only what came before
  if (auto nv = naoVistos.find(t); nv != naoVistos.end())
    for (auto& [c, marca] : a)
      if (nv->second.contains(c)) marca = scMarcaAbaixo(marca);
  // the marks from before the first unsent change stand, also for parts this change left alone;
  // an unsent whole registration saw only its empty path's mark, for every part
  if (auto q = scFila.find(t); q != scFila.end() && q->second.n > 0) {
    // Say an unsent edit saw part p at mark 1 and gave it mark 2. A second edit has a[p] = 2, a
    // mark the others never received, so the queued 1 is put back.
    if (q->second.a.contains("")) a.clear();
    for (const auto& [c, marca] : q->second.a) a[c] = marca;
  }
  // The new entry replaces the queued one: a record has a single entry, with its latest value and
  // the before-marks gathered above.
  scFila[t] = scMudDe(mu.k, mu.id, mu.v, a, scLerMeta(scTabelas, t));
}
}  // namespace

bool scConfigLocal(std::string_view k, std::string_view id) {
  return k == "config" && std::find(configLocais.begin(), configLocais.end(), id) != configLocais.end();
}

// A record that is not stored still gets an entry, with "". An empty map for a non-empty list
// therefore means that the data did not load, which scRetomar detects by comparing sizes.
ScAntes scLerRegistros(Banco& b, const std::vector<Mudanca>& mudancas) {
  ScAntes r;
  std::lock_guard g(b.trava);
  if (!bancoCarregar(b)) return r;
  for (const auto& mu : mudancas) {
    std::string v;
    if (auto c = b.colecoes.find(mu.k); c != b.colecoes.end())
      if (auto x = c->second.find(mu.id); x != c->second.end()) v = x->second;
    r[chaveDe(mu.k, mu.id)] = std::move(v);
  }
  return r;
}

// Applies to patients only, and not to deletions. The change's text is rewritten only when the
// union holds something it lacks; otherwise its bytes stay as they came.
void scManterConflitos(std::vector<Mudanca>& mudancas, const ScAntes& antes) {
  for (auto& mu : mudancas) {
    if (mu.k != "patients" || jsonExato::vazioOuNulo(mu.v)) continue;
    auto a = antes.find(chaveDe(mu.k, mu.id));
    if (a == antes.end() || a->second.empty()) continue;
    ScConflitos guardados = scConflitosDe(a->second);
    if (guardados.empty()) continue;
    ScConflitos novos = scConflitosDe(mu.v);
    ScConflitos uniao = scUnirConflitos(guardados, novos);
    if (!scConflitosIguais(uniao, novos)) mu.v = scComConflitos(mu.v, uniao);
  }
}

// Copies the marks of m into the change. A deletion gets the text "null" and no d, since d belongs
// to a re-creation; n starts at 1, and the code here takes n above 0 as not yet sent.
ScMud scMudDe(const std::string& k, const std::string& id, const std::string& v, const ScMapa& a, const ScMeta& m) {
  ScMud r;
  r.k = k;
  r.id = id;
  r.v = jsonExato::vazioOuNulo(v) ? "null" : v;
  r.h = m.max();
  r.n = 1;
  r.b = m.b;
  r.r = m.r;
  r.p = m.p;
  r.q = m.q;
  r.a = a;
  if (!jsonExato::vazioOuNulo(v)) r.d = m.d;
  return r;
}

Resultado<void> scRegistrarAntes(const std::vector<Mudanca>& mudancas, const ScAntes& antes,
                                 const ScNaoVistos& naoVistos) {
  if (mudancas.empty()) return {};
  const std::string computador = cnLer().computador;
  for (const auto& mu : mudancas) {
    // Records without an id and those that belong to this computer alone do not enter the queue.
    if (mu.id.empty() || scConfigLocal(mu.k, mu.id)) continue;
    registrar(mu, antes, naoVistos, computador);
  }
  auto r = scGravarRegistros();
  // Wakes the loop even if the save failed, because the changes are in the queue in memory.
  scAcordar.acordar();
  return r;
}

ScMapa scAntesDaExclusao(const std::string& chave, const std::string& x) {
  if (auto q = scFila.find(chave); q != scFila.end() && q->second.n > 0 && scMudApaga(q->second)) return q->second.a;
  return {{"", x}};
}

void scReemitir(const std::string& chave, const std::string& k, const std::string& id, const std::string& v,
                const std::string& computador, const std::string& depois) {
  ScMeta meta = scLerMeta(scTabelas, chave);
  const std::string m = meta.max();
  // Moves only the record's mark: the part marks stay, so sending it again does not pass for a new
  // edit of every part. An empty depois leaves only the record's own newest mark to exceed.
  meta.r = scMarcaDepois(computador, std::max(m, depois));
  scGuardarMeta(scTabelas, chave, meta);
  ScMapa a;
  if (!jsonExato::vazioOuNulo(v)) {
    // A live record keeps the before-marks of its unsent change, or none when nothing is waiting.
    if (auto q = scFila.find(chave); q != scFila.end() && q->second.n > 0) a = q->second.a;
  } else {
    a = scAntesDaExclusao(chave, meta.x);
  }
  scFila[chave] = scMudDe(k, id, v, a, scLerMeta(scTabelas, chave));
}

Resultado<void> scIntencaoGravar(const ScAntes& antes) {
  // {"antes": {record key: the record, or null when it did not exist}}, the records' bytes kept
  std::string t = "{\"antes\":{";
  bool primeiro = true;
  for (const auto& [chave, v] : antes) {
    // The record's text goes in as it is, not decoded and written again, so it can later be
    // compared byte for byte. A record that did not exist is written as null:
    // {"antes":{"patients/7":null}}.
    t += (primeiro ? "" : ",") + jsonExato::citar(chave) + ":" + (v.empty() ? std::string("null") : v);
    primeiro = false;
  }
  t += "}}\n";
  if (falhaInjetada("sinc-intencao")) return falha("falha de teste em sinc-intencao");
  if (auto r = criarPasta(textoDoCaminho(caminhoFs(arqIntencao()).parent_path())); !r) return r;
  auto r = escreverAtomico(arqIntencao(), t);
  if (!r)
    return falha(fmt::format("não consegui preparar a sincronização desta mudança ({}); nada foi mudado",
                             r.error().texto()));
  return {};
}

void scIntencaoApagar() {
  std::error_code ec;
  // With the error code, a file that is already gone does not throw.
  std::filesystem::remove(caminhoFs(arqIntencao()), ec);
}

bool scRetomar() {
  auto bytes = lerArquivo(arqIntencao());
  std::error_code ec;
  const bool temFila = std::filesystem::exists(caminhoFs(arqScFila()), ec);
  // A missing intent is the normal case; any other read failure leaves unknown what must be
  // recovered, so nothing is decided now.
  if (ec || (!bytes && bytes.error().tipo != TipoErro::naoExiste)) {
    logar("sincronização: não consegui ler a pasta Nuvem ({}); tento de novo na próxima volta",
          ec ? ec.message() : bytes.error().texto());
    return false;
  }
  // A missing queue means a loss only if there are marks; without marks nothing was ever
  // registered here.
  const bool faltaFila = !temFila && !scTabelas.marcas.empty();
  if (!bytes && !faltaFila) return true;
  if (!scLigadaTravado()) {
    // With sync off there is no queue to complete, so the intent has no more use.
    if (bytes) scIntencaoApagar();
    return true;
  }
  std::shared_ptr<Banco> b = bancoAberto();
  if (!b) return false;
  std::vector<Mudanca> mudancas;
  ScAntes antes;
  if (bytes) {
    std::vector<jsonExato::Membro> regs;
    if (auto topo = jsonExato::membros(*bytes, true))
      for (auto& m : *topo)
        if (m.nome == "antes")
          if (auto r = jsonExato::membros(m.valor, true)) regs = std::move(*r);
    std::vector<Mudanca> lidos;
    for (auto& r : regs) {
      auto [k, id] = partesDaChave(r.nome);
      lidos.push_back({k, id, ""});
      antes[r.nome] = jsonExato::vazioOuNulo(r.valor) ? "" : r.valor;
    }
    ScAntes agora = scLerRegistros(*b, lidos);
    if (agora.size() < antes.size()) return false;  // the data does not load: the intent waits
    for (const auto& mu : lidos) {
      const std::string t = chaveDe(mu.k, mu.id);
      const std::string& atual = agora[t];
      if (atual == antes[t]) continue;  // the data write never happened
      auto q = scFila.find(t);
      // the store keeps records compact; the queue keeps them as they were applied
      const bool jaNaFila = q != scFila.end() && (jsonExato::vazioOuNulo(atual)
                                                      ? scMudApaga(q->second)
                                                      : q->second.v == atual || jsonExato::mesmoJSON(q->second.v, atual));
      if (jaNaFila) {
        // the queue was saved; the marks may not have been
        scGuardarMeta(scTabelas, t, scMetaDaMudanca(q->second));
        continue;
      }
      // Registered with the value now stored and, through antes, the value from before the edit:
      // what the interrupted registration would have compared.
      mudancas.push_back({mu.k, mu.id, atual.empty() ? "null" : atual});
    }
    if (!mudancas.empty())
      logar("sincronização: {} mudança(s) gravadas nos dados antes de uma parada registradas agora",
            mudancas.size());
  }
  if (faltaFila) {
    // the queue file was set aside as damaged: what this computer changed last is sent again
    const std::string computador = cnLer().computador;
    std::vector<std::string> daqui;
    // Picks the records whose newest mark came from this computer; those last changed elsewhere
    // did not need this queue. Keys under "_arq/" are left out.
    for (const auto& [t, marca] : scTabelas.marcas)
      if (!t.starts_with("_arq/") && !computador.empty() &&
          scComputadorDaMarca(scLerMeta(scTabelas, t).max()) == computador)
        daqui.push_back(t);
    std::vector<Mudanca> lidos;
    for (const auto& t : daqui) {
      auto [k, id] = partesDaChave(t);
      lidos.push_back({k, id, ""});
    }
    ScAntes agora = scLerRegistros(*b, lidos);
    if (agora.size() < daqui.size()) return false;
    for (const auto& mu : lidos) {
      const std::string t = chaveDe(mu.k, mu.id);
      // A record no longer stored reads as "", so it is queued again as a deletion.
      scReemitir(t, mu.k, mu.id, agora[t], computador, "");
    }
    if (!daqui.empty())
      logar("sincronização: a fila deste computador sumiu; {} registro(s) mudados aqui entram nela de novo",
            daqui.size());
  }
  // Saves even with no change to register, because the loops above may have restored marks or
  // refilled the queue. If the save fails the intent stays, and a later call compares it again.
  auto r = mudancas.empty() ? scGravarRegistros() : scRegistrarAntes(mudancas, antes);
  if (r) scIntencaoApagar();
  return true;
}

Resultado<int64_t> aplicarMudancasLocaisTravadoDe(Banco& b, const std::vector<Mudanca>& mudancas, int64_t salvoEm,
                                                  const std::string& origem, const ScNaoVistos& naoVistos) {
  scCarregar();
  // unknown whether sync is on: a change written now might never be registered
  if (!scCarregada()) return std::unexpected(errScIlegivel());
  const bool registrarLigado = scLigadaTravado();
  // A copy, since scManterConflitos may rewrite some values before they are applied and
  // registered.
  std::vector<Mudanca> aplicar = mudancas;
  ScAntes antes;
  // The old values are also read with sync off if it left metadata or a kept state behind, so that
  // conflicts stored earlier survive the edit.
  if (registrarLigado || !scTabelas.meta.empty() || scTemDesligada()) {
    antes = scLerRegistros(b, aplicar);
    scManterConflitos(aplicar, antes);
  }
  // Must come before the data write: afterwards the old values are gone. A failure here returns
  // with the data untouched.
  if (registrarLigado)
    if (auto r = scIntencaoGravar(antes); !r) return std::unexpected(r.error());
  auto rev = aplicarMudancasDe(b, aplicar, salvoEm, origem);
  if (!registrarLigado) return rev;
  // The data write failed, so there is nothing to register and the intent goes.
  if (!rev) {
    scIntencaoApagar();
    return rev;
  }
  (void)falhaInjetada("sinc-depois-dados");
  // If saving the registration fails, the intent stays for scRetomar. The caller still gets the
  // data's revision, as the edit itself was applied.
  if (scRegistrarAntes(aplicar, antes, naoVistos)) scIntencaoApagar();
  return rev;
}
