/*
 * Signs the open account out and deletes its folders from this computer, once the cloud is found
 * to hold what is here or the request waives that check. The handler copies the account's state,
 * asks sairApagarSoAqui whether data exists only here, runs the router's own sign-out, writes the
 * folders into "apagar.json" and has apagarPendentes delete them. Because the list is written
 * before the deletion starts, a folder that cannot go stays noted for a later call. Changes to the
 * list happen under apagarTrava, and a folder is checked both when it is listed and when it is
 * deleted.
 */
#include "data/sair_apagar.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "data/copias_pastas.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/arquivo.hpp"
#include "base/despertador.hpp"
#include "base/falhas.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "plataforma/recuperar.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "plataforma/sistema.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "base/tarefas.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// apagarLer and apagarGravar do not take this lock themselves: whoever changes the list holds it
// across both calls. apagarPendentes keeps it during the deletion too, so apagarEsquecerConta
// waits until that ends.
TravaOrdenada apagarTrava{posto::modulo, "apagarTrava"};

namespace {
constexpr const char* naPastaDeAntes =
    "Os dados desta conta ainda estão na pasta de antes das contas, que o Tavik não apaga sozinho. "
    "Saia da conta e apague a pasta do Tavik à mão, se for o caso.";

std::string arqApagar(const std::string& base) { return textoDoCaminho(caminhoFs(base) / "Contas" / "apagar.json"); }

// Absolute and without "." or ".." steps: the text that is checked is the text that is deleted.
std::string limpo(const std::string& pasta) {
  std::error_code ec;
  // When no absolute path can be made, the text is cleaned as it came instead of failing.
  fs::path a = fs::absolute(caminhoFs(pasta), ec);
  return limparCaminho(ec ? pasta : textoDoCaminho(a));
}

// The open account's folders: its data folder and its local backups in the documents folder.
std::vector<std::string> pastasDaConta(const PcEstado& e) {
  std::vector<std::string> r = {e.pasta};
  std::string docs = pastaDocsTavik(), sub = pcSubpastaDocs();
  // Both parts must be known: with an empty subfolder the path would be the documents folder
  // itself.
  if (!docs.empty() && !sub.empty()) r.push_back(textoDoCaminho(caminhoFs(docs) / caminhoFs(sub)));
  return r;
}

// The parameters are reason then message, while the struct holds code, message, reason.
SoAqui recusa(std::string motivo, std::string msg) { return {"so-aqui", std::move(msg), std::move(motivo)}; }

CnSituacao copiaNaNuvem() { return gancho::cnLer ? gancho::cnLer() : CnSituacao{}; }

// The last cloud copy, in a task of its own that may outlive the wait: another copy running
// only delays it.
void ultimaCopia() {
  if (!gancho::cnCopiar) return;
  // Shared with the task by value, so the event still exists if the copy ends after the wait below
  // gave up.
  auto fim = std::make_shared<Despertador>();
  bool iniciada = emSegundoPlano("sair e apagar: cópia", [fim](std::stop_token st) {
    for (int i = 0; i < 240; ++i) {
      // Only the "copy in progress" answer is retried. Success, another error or a stop request
      // ends the loop, and 240 tries with 500 ms pauses add up to 120 s of pauses, within the 180
      // s wait.
      auto r = gancho::cnCopiar();
      if (r || r.error().msg != cnCopiaEmAndamento || !dormir(st, 500ms)) break;
    }
    fim->acordar();
  });
  // A task that did not start would wake nobody. The outcome is not returned either: the caller
  // reads the cloud state again.
  if (iniciada) fim->esperar(180s);
}

void sairApagar(const Roteador& roteador, Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto j = jsonDecodificar(p.inicioDoCorpo(1024));
  bool confirmo = false, semCopia = false;
  // Both flags start false, so a body that leaves out "confirmo" is refused before anything is
  // touched.
  if (!j || !j->is_object() || !membroSemCaixa(*j, "confirmo", confirmo) ||
      !membroSemCaixa(*j, "semCopia", semCopia) || !confirmo)
    return textoResp(r, 400, "pedido inválido");

  // Taken before the sign-out: the account, base and folders used after it come from this copy and
  // not from the live state.
  PcEstado e = pcEstadoCopia();
  if (e.modo != 2 || e.conta.empty()) return jsonResp(r, 409, json{{"erro", textoSemConta}});
  // Both sides are cleaned so that two spellings of one folder compare equal. Refusing here keeps
  // the account signed in when its data is not in a folder of its own.
  if (limparCaminho(e.pasta) == limparCaminho(e.base)) return jsonResp(r, 409, json{{"erro", naPastaDeAntes}});

  // "semCopia" skips the cloud check and the pending-sync check alike.
  if (!semCopia) {
    if (SoAqui s = sairApagarSoAqui(); !s.codigo.empty())
      return jsonResp(r, 409, json{{"codigo", s.codigo}, {"motivo", s.motivo}, {"erro", s.msg}});
    if (gancho::scLigada && gancho::scLigada()) {
      int64_t n = gancho::scPendentes ? gancho::scPendentes() : 0;
      if (n > 0)
        return jsonResp(r, 409, json{{"codigo", "pendentes"}, {"n", n},
                                     {"erro", "Ainda há mudanças deste computador para subir à nuvem."}});
    }
  }
  // Collected before the sign-out because pcSubpastaDocs() takes no account: unlike e, it is not
  // tied to the state copied above.
  std::vector<std::string> pastas = pastasDaConta(e);

  // the plain sign-out, as the page would ask for it but without the guard
  httplib::Request q;
  q.method = "POST";
  q.path = "/conta/sair";
  q.body = "{}";
  q.set_header("Content-Type", "application/json");
  Pedido interno(q, nullptr);
  Resposta saiu;
  roteador.servir(interno, saiu);
  // A failed sign-out is passed on with its own status and body; nothing has been listed or
  // deleted yet.
  if (saiu.status != 200) {
    r.status = saiu.status;
    return r.set_content(saiu.body, "application/json");
  }

  apagarItem item{e.conta, {}, textoRFC3339(relogio::agoraSistema(), true)};
  for (const auto& pasta : pastas)
    if (apagarPastaValida(e.base, pasta)) item.pastas.push_back(limpo(pasta));
  {
    // This block must close before apagarPendentes is called, since that takes the same lock.
    std::lock_guard g(apagarTrava);
    auto lista = apagarLer(e.base);
    lista.push_back(std::move(item));
    apagarGravar(e.base, lista);
  }
  apagarPendentes(e.base);
  logar("sair e apagar: os dados da conta saíram deste computador (o que estava preso sai na próxima abertura)");

  auto resposta = jsonDecodificar(saiu.body);
  json v = resposta && resposta->is_object() ? *resposta : json{{"ok", true}};
  // True when the list still holds an entry, which may also be one left by an earlier sign-out of
  // another account.
  v["resta"] = !apagarLer(e.base).empty();
  jsonResp(r, 200, v);
}
}  // namespace

std::vector<apagarItem> apagarLer(const std::string& base) {
  std::vector<apagarItem> lista;
  auto j = lerJSONValor(arqApagar(base));
  if (!j || !j->is_array()) return lista;
  for (const auto& x : *j) {
    // Bad entries are skipped one by one, so the rest of the list survives. An entry without
    // folders is kept here and falls out at the next apagarPendentes, which has nothing left to
    // retry for it.
    if (!x.is_object()) continue;
    apagarItem item;
    membroTolerante(x, "conta", item.conta);
    membroTolerante(x, "em", item.em);
    if (auto ps = x.find("pastas"); ps != x.end() && ps->is_array())
      for (const auto& pasta : *ps)
        if (pasta.is_string()) item.pastas.push_back(pasta.get<std::string>());
    lista.push_back(std::move(item));
  }
  return lista;
}

void apagarGravar(const std::string& base, const std::vector<apagarItem>& lista) {
  std::string arq = arqApagar(base);
  if (lista.empty()) {
    std::error_code ec;
    fs::remove(caminhoFs(arq), ec);
    return;
  }
  ojson j = ojson::array();
  for (const auto& item : lista) j.push_back(ojson{{"conta", item.conta}, {"pastas", item.pastas}, {"em", item.em}});
  (void)criarPasta(textoDoCaminho(caminhoFs(arq).parent_path()));
  (void)escreverAtomico(arq, jsonIndentado(j, 1));
}

// With base "/b", "/b/Contas/x" passes. "/b/Contas/x/y" fails because its parent is named "x", and
// "/b/Contas/../z" fails because it cleans to "/b/z".
bool apagarPastaValida(const std::string& base, const std::string& pasta) {
  if (pasta.empty() || base.empty()) return false;
  fs::path p = caminhoFs(limpo(pasta));
  std::string nome = textoDoCaminho(p.filename());
  if (minusculas(nome) == "(sem conta)" || nome == "Contas") return false;
  fs::path pai = p.parent_path();
  if (pai.filename() != "Contas") return false;
  // letter case tells folders apart on this system: the parent must be the very same text
  std::string docs = pastaDocsTavik();
  // An empty root is skipped: it would give a relative "Contas", which limpo would resolve against
  // the current directory.
  for (const std::string& raiz : {base, docs})
    if (!raiz.empty() && textoDoCaminho(pai) == limpo(textoDoCaminho(caminhoFs(raiz) / "Contas"))) return true;
  return false;
}

bool apagarPasta(const std::string& pasta) {
  std::error_code ec;
  // The status is that of the path itself, not of a link's target. A folder already gone counts as
  // done, so its entry leaves the list.
  auto tipo = fs::symlink_status(caminhoFs(pasta), ec).type();
  if (tipo == fs::file_type::not_found) return true;
  // only a folder tree is ours to delete; a link goes as a link, never what it points to
  if (tipo != fs::file_type::directory && tipo != fs::file_type::symlink) return true;
  // a development build can keep the folder, as a file held open by another program would
  if (falhaInjetada("apagarPasta")) return false;
  fs::remove_all(caminhoFs(pasta), ec);
  if (!ec) return true;
  // take what can go now; the rest waits for the next start
  if (tipo == fs::file_type::directory) {
    std::error_code el;
    // Each child gets its own error code, so one that is held open does not keep its siblings from
    // being deleted.
    for (fs::directory_iterator it(caminhoFs(pasta), el), fim; !el && it != fim; it.increment(el)) {
      std::error_code ei;
      fs::remove_all(it->path(), ei);
    }
  }
  std::error_code ef;
  // Checked first because fs::remove returns false for a missing path, which would keep a finished
  // folder on the list.
  if (fs::symlink_status(caminhoFs(pasta), ef).type() == fs::file_type::not_found) return true;
  // Works only if the loop emptied the folder; otherwise false keeps it listed.
  return fs::remove(caminhoFs(pasta), ef);
}

void apagarPendentes(const std::string& base) {
  std::lock_guard g(apagarTrava);
  auto lista = apagarLer(base);
  if (lista.empty()) return;
  // With no account open, the one that still has a token counts as in use; an open account
  // replaces it below.
  std::string emUso = gancho::contaComToken ? gancho::contaComToken() : "";
  PcEstado e = pcEstadoCopia();
  std::vector<std::string> abertas;
  if (e.modo == 2) {
    emUso = e.conta;
    // Cleaned the same way as the targets, because the two are compared as text.
    for (const auto& pasta : pastasDaConta(e)) abertas.push_back(limpo(pasta));
  }

  std::vector<apagarItem> ficam;
  for (auto& item : lista) {
    // The whole entry is dropped, not postponed. The empty test keeps an entry without an account
    // from matching when no account is in use.
    if (!item.conta.empty() && item.conta == emUso) {
      logar("sair e apagar: a conta entrou de novo neste computador; o que faltava apagar fica");
      continue;
    }
    // the list is a file anyone could have edited: each folder is checked again, and the open
    // account's folders are never deleted whatever entry names them
    std::vector<std::string> restam;
    for (const auto& pasta : item.pastas) {
      // A folder that fails the check is neither deleted nor kept for later.
      if (!apagarPastaValida(base, pasta)) continue;
      std::string alvo = limpo(pasta);
      if (std::find(abertas.begin(), abertas.end(), alvo) != abertas.end()) continue;
      if (!apagarPasta(alvo)) restam.push_back(alvo);
    }
    // Only the folders that resisted are carried over, with the original time: of two folders with
    // one held open, the new entry lists one.
    if (!restam.empty()) ficam.push_back({item.conta, std::move(restam), item.em});
  }
  apagarGravar(base, ficam);
}

void apagarEsquecerConta(const std::string& base, const std::string& conta) {
  // An empty account would otherwise match entries whose "conta" was missing from the file.
  if (conta.empty()) return;
  std::lock_guard g(apagarTrava);
  auto lista = apagarLer(base);
  if (std::erase_if(lista, [&](const apagarItem& i) { return i.conta == conta; }) == 0) return;
  logar("sair e apagar: a conta entrou de novo neste computador; a anotação de apagar dela foi descartada");
  apagarGravar(base, lista);
}

// Can block for up to 180 s while the last copy runs. With sync on but no cloud copy it returns
// empty, and the handler then looks at the pending sync count itself.
SoAqui sairApagarSoAqui() {
  CnSituacao st = copiaNaNuvem();
  bool sinc = gancho::scLigada && gancho::scLigada();
  if (!st.ligada && !sinc)
    return recusa("sem-copia",
                  "Esta conta não tem cópia na nuvem nem sincronização: os dados dela só existem neste "
                  "computador (e nas cópias que você guardou). Ligue a cópia na nuvem em Configurações "
                  "antes de apagar, ou use Sair sem apagar.");
  // a station's data lives on its base, and the reception's copy is not the clinic's record
  if (!st.ligada || (gancho::papel && gancho::papel() == "estacao") ||
      (gancho::redePapelLocal && gancho::redePapelLocal() == "recepcao"))
    return {};
  if (!st.parada.empty())
    return recusa("parada",
                  "A cópia na nuvem desta conta está parada porque outro computador é o base: o que está "
                  "neste computador nunca foi para a nuvem. Resolva isso na cópia na nuvem (Configurações) "
                  "antes de apagar, ou use Sair sem apagar.");

  ultimaCopia();
  // The earlier state is stale after the wait: the copy may have stopped, been turned off or
  // failed meanwhile.
  st = copiaNaNuvem();
  // Read before the current signature is asked for below, so data that changes in between makes
  // the two differ and leads to a refusal.
  std::string copiada = gancho::cnAssinaturaCopiada ? gancho::cnAssinaturaCopiada() : "";
  if (!st.ligada || !st.parada.empty())
    return recusa("parada",
                  "A cópia na nuvem desta conta parou: o que está neste computador pode não ter ido para a "
                  "nuvem. Resolva isso na cópia na nuvem (Configurações) antes de apagar, ou use Sair sem "
                  "apagar.");
  if (!st.erro.empty())
    return recusa("erro", "A cópia na nuvem não conseguiu terminar (" + st.erro +
                              "): o que mudou neste computador desde a última cópia não está na nuvem. "
                              "Resolva o problema (cota, internet ou permissão da conta) e tente de novo, "
                              "ou use Sair sem apagar.");
  // A missing hook or an empty signature counts as not up to date.
  if (!copiada.empty() && gancho::cnAssinatura && copiada == gancho::cnAssinatura()) return {};
  return recusa("desatualizada",
                "A cópia na nuvem não está em dia: ainda há mudanças deste computador que não foram para a "
                "nuvem. Espere a cópia terminar e tente de novo, ou use Sair sem apagar.");
}

void sairApagarRotas(Roteador& r) {
  // The router is held by reference because the handler sends the inner sign-out through it.
  r.registrar("/conta/sair-apagar", [&r](Pedido& p, Resposta& res) { sairApagar(r, p, res); });
}
