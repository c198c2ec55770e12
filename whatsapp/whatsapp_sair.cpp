/*
 * Carries out a sender's request for no more automatic messages. waSair turns the sender into a
 * phone key, collects the patients holding that number, asks waNumColega whether it is also a
 * colleague's, lists it through waNumSairGuardar and then marks the patients. The confirmation
 * comes last and depends on what those steps changed, so a repeated request changes nothing there
 * and gets no second reply. The data lock is held just for the searches and released before the
 * record changes.
 */
#include "whatsapp/whatsapp_sair.hpp"

#include <cstdio>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "base/relogio.hpp"
#include "data/dados.hpp"
#include "base/telefone.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_enc.hpp"
#include "whatsapp/whatsapp_ler.hpp"
#include "whatsapp/whatsapp_lgpd.hpp"
#include "whatsapp/whatsapp_mandar.hpp"
#include "whatsapp/whatsapp_registro.hpp"

namespace {
std::string agoraMinuto() {
  DataHora d = agora();
  char s[32];
  std::snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d", d.ano, d.mes, d.dia, d.hora, d.minuto);
  return s;
}
}  // namespace

// False can also mean that the data did not load: the patients are then skipped and only the cards
// decide.
bool waNumColega(const std::string& chave) {
  {
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    if (bancoCarregar(*b))
      if (auto ps = b->colecoes.find("patients"); ps != b->colecoes.end())
        for (const auto& [id, bruto] : ps->second)
          if (auto p = waPacNumDe(bruto); p && p->colega(chave)) return true;
  }
  // the cards' own lock is taken only after the data lock is released
  if (chave.size() < 10 || !encGancho::encLer) return false;
  for (const json& cartao : encGancho::encLer())
    if (cartao.is_object() && chaveTel(waTxt(cartao, "tel")) == chave) return true;
  return false;
}

bool waNumSairGuardar(const std::string& chave, std::string_view recebido, const std::string& por,
                      const std::string& quem) {
  return waAlterarReg("config", "waSemAuto", true, [&](ojson& r) {
    // The first request wins: an entry already there keeps its time, origin and role, and false
    // tells the caller that nothing is new.
    if (r.contains("nums") && r["nums"].is_object() && r["nums"].contains(chave)) return false;
    if (!r.contains("nums") || !r["nums"].is_object()) r["nums"] = ojson::object();
    std::string digitos;
    for (char c : recebido)
      if (c >= '0' && c <= '9') digitos += c;
    ojson e = {{"em", agoraMinuto()}, {"por", por}, {"tel", digitos}};
    if (!quem.empty()) e["quem"] = quem;
    r["nums"][chave] = e;
    r["id"] = "waSemAuto";
    return true;
  });
}

void waSair(const std::string& de, const std::string& msgId, const waConfig& c) {
  std::string chave = chaveTel(de);
  if (chave.size() < 10) return;
  std::vector<std::string> pids;
  {
    // The ids are copied out so that this block can end first: waNumColega takes the same lock
    // itself.
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    if (bancoCarregar(*b))
      if (auto ps = b->colecoes.find("patients"); ps != b->colecoes.end())
        for (const auto& [id, bruto] : ps->second)
          if (auto p = waPacNumDe(bruto); p && p->temNumero(chave)) pids.push_back(id);
  }
  bool colega = waNumColega(chave);
  std::string quem = !pids.empty() && colega ? "paciente e colega" : !pids.empty() ? "paciente" : colega ? "colega" : "";
  bool listado = waNumSairGuardar(chave, de, "whatsapp", quem);
  if (encGancho::encAceiteDesfazer) encGancho::encAceiteDesfazer(chave, "whatsapp");
  std::string agoraTxt = agoraMinuto();
  int marcados = 0;
  for (const std::string& id : pids)
    if (waAlterarReg("patients", id, false, [&](ojson& r) {
          // A patient already opted out is not counted in marcados and keeps the earlier date,
          // with no second entry in the history.
          if (auto it = r.find("waSemAuto"); it != r.end() && waSemAutoLigado(json(*it))) return false;
          r["waSemAuto"] = true;
          r["waSemAutoEm"] = agoraTxt;
          r["waSemAutoPor"] = "whatsapp";
          if (!r.contains("registro") || !r["registro"].is_array()) r["registro"] = ojson::array();
          r["registro"].push_back({{"t", agoraTxt},
                                   {"c", "Mensagens automáticas pelo WhatsApp"},
                                   {"de", "recebe"},
                                   {"para", "não recebe (pediu pelo WhatsApp)"}});
          return true;
        }))
      ++marcados;
  // The message is flagged even when no patient or colleague matched its sender.
  if (!msgId.empty()) waAlterarReg("wa", msgId, true, [](ojson& r) {
    r["optout"] = true;
    return true;
  });
  if (c.SemResposta || c.central()) return;
  waEnvio e;
  e.para = de;
  e.tipo = "resposta";
  // One reply goes out however many patients were marked, and the patient text wins when the
  // number is also a colleague's. With two patients, one of them already opted out, marcados is 1
  // and the patient text is sent.
  if (marcados > 0) {
    e.texto =
        "Tudo bem. A clínica não vai mais mandar mensagens automáticas (confirmações, lembretes e avisos) para "
        "este número. Se quiser voltar a receber, é só avisar a clínica.";
    e.pid = pids.front();
  } else if (listado && colega) {
    e.texto =
        "Tudo bem. A clínica não vai mais mandar avisos automáticos dos encaminhamentos para este número. Se quiser "
        "voltar a receber, é só avisar a clínica.";
  } else {
    // A number that is neither a patient's nor a colleague's was listed above, but gets no reply.
    return;
  }
  // A failed reply is only logged; the opt-out steps have already run by now.
  if (auto r = waMandar(c, e); !r) logar("whatsapp: resposta ao pedido para não receber: {}", r.error().msg);
}
