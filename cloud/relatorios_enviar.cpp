/*
 * Sends queued error reports in two batches, the current account's with its token and the rest
 * without one, then drops the answered ones from the queue. The queue is copied under relTrava and
 * read again after the network calls, so the lock is not held across them and reports queued
 * meanwhile are kept.
 */
#include "cloud/relatorios_enviar.hpp"

#include <mutex>
#include <set>

#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "base/log.hpp"
#include "plataforma/relatorios.hpp"
#include "base/relogio.hpp"
#include "base/trava_ordenada.hpp"

bool contaSemRelatorios() {
  std::lock_guard g(contaTrava);
  return contaLer().semRelatorios;
}

std::string contaComToken() {
  std::lock_guard g(contaTrava);
  contaCfg c = contaLer();
  return c.tokenCifrado.empty() ? "" : c.conta;
}

void relatoriosEnviar() {
  if (!relatoriosLigados()) return;
  // one pass at a time; a second caller works on what the first one left
  static TravaOrdenada envioTrava{posto::modulo, "envioTrava"};
  std::lock_guard envio(envioTrava);
  if (!relatoriosLigados()) return;

  std::vector<relItem> fila;
  {
    std::lock_guard g(relTrava);
    fila = relLer().fila;
  }
  if (fila.empty()) return;

  std::string token, conta;
  {
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    token = contaToken(c);
    conta = c.conta;
  }

  ojson comToken = ojson::array(), semToken = ojson::array();
  std::vector<std::string> idsCom, idsSem;
  // At most 25 reports go per pass; with 40 queued, 15 wait for a later trigger.
  for (size_t i = 0; i < fila.size() && i < 25; ++i) {
    // Without a token every report goes in the batch that names no account.
    bool daConta = !token.empty() && fila[i].conta == conta;
    (daConta ? comToken : semToken).push_back(relItemJSON(fila[i], false));
    (daConta ? idsCom : idsSem).push_back(fila[i].hash);
  }

  std::set<std::string> feitos;
  auto enviar = [&](const ojson& itens, const std::string& tk, const std::vector<std::string>& ids) {
    if (itens.empty()) return true;
    auto r = nuvemAPIGrande("POST", "/api/relatorios", tk, ojson{{"itens", itens}},
                            std::chrono::seconds(30), nullptr, 4u << 20);
    if (!r && erroComo<errSemRede>(r.error())) return false;  // nothing marked; next trigger retries
    if (!r) logar("relatórios recusados: {}", r.error().msg);
    // a refused report is not offered again either
    feitos.insert(ids.begin(), ids.end());
    return true;
  };
  // The second batch goes only if the first was empty or got an answer, even a refusal; without a
  // connection it would fail too.
  if (enviar(comToken, token, idsCom)) enviar(semToken, "", idsSem);
  if (feitos.empty()) return;

  std::lock_guard g(relTrava);
  relFila f = relLer();
  auto agora = relogio::agoraSistema();
  std::string quando = textoRFC3339(agora, true);
  for (const auto& h : feitos) f.enviados[h] = quando;
  std::erase_if(f.fila, [&](const relItem& i) { return feitos.contains(i.hash); });
  // Sent marks are dropped after seven days, as are those whose time cannot be read.
  std::erase_if(f.enviados, [&](const auto& e) {
    auto t = lerRFC3339(e.second);
    return !t || agora - *t > std::chrono::hours(24 * 7);
  });
  (void)relGravar(f);
}
