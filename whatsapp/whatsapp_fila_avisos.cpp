/*
 * Keeps the current warning for each failing operation in a map keyed by list and operation, such
 * as "fila-gravar". The senders add an entry on failure and remove it on success, and the screen
 * reads what remains. The map's lock covers only the map.
 */
#include "whatsapp/whatsapp_fila_avisos.hpp"

#include <array>
#include <optional>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "plataforma/relatorios.hpp"

namespace {
std::mutex avisosTrava;
std::map<std::string, std::string> avisos;

// A file error reads "op path: cause" (a link error "op path path: cause").
std::optional<std::string> causaDeArquivo(const std::string& msg) {
  static constexpr std::array ops = {"open ", "read ", "write ", "sync ", "close ", "rename ", "link ",
                                     "stat ", "mkdir ", "remove ", "chmod ", "lstat "};
  for (std::string_view op : ops) {
    // The slash must follow directly, so a sentence that merely begins with one of these words is
    // left alone.
    if (!msg.starts_with(op) || msg.size() <= op.size() || msg[op.size()] != '/') continue;
    // Searches from the end, so a colon inside the path is not taken for the start of the cause:
    // "write /a: b/c: disk full" gives "disk full".
    auto p = msg.rfind(": ");
    if (p == std::string::npos || p < op.size()) return std::nullopt;
    return msg.substr(p + 2);
  }
  return std::nullopt;
}
}  // namespace

std::string erroSemCaminho(const Erro& erro) {
  // Goes from the outer error inwards and stops at the first one that reads as a file error;
  // otherwise the full text is used.
  for (const Erro* e = &erro; e; e = e->causa.get())
    if (auto c = causaDeArquivo(e->msg)) return *c;
  return erro.texto();
}

void wfAvisar(const std::string& chave, const std::string& texto, const Erro& erro) {
  bool novo;
  {
    std::lock_guard g(avisosTrava);
    novo = !avisos.contains(chave);
    avisos[chave] = texto;
  }
  // The lock is already released here, so logging and reporting do not hold up the other users of
  // the map.
  if (!novo) return;
  logLinha(texto);
  relatar(std::string(relTipoPrograma), "envio automático pelo WhatsApp", chave + ": " + erro.texto(), "", "");
}

// The operation serves both as part of the key and as the verb in the sentence, so it must be a
// Portuguese infinitive.
void wfFalhou(const std::string& op, const Erro& erro) {
  wfAvisar("fila-" + op,
           "O WhatsApp automático aos pacientes está parado: o Tavik não consegue " + op +
               " a lista de envios na pasta de dados (" + erroSemCaminho(erro) +
               "). Confira o espaço livre no disco. Nada sai repetido: quando a gravação voltar, os envios continuam "
               "sozinhos.",
           erro);
}

// wfProcessar clears only the read warning after a good read, and both after a good save. Once
// erased, the next failure counts as new and is reported again.
void wfAvisoOk(const std::string& prefixo, bool ambos) {
  std::lock_guard g(avisosTrava);
  avisos.erase(prefixo + "-ler");
  if (ambos) avisos.erase(prefixo + "-gravar");
}

std::vector<std::string> wfAvisosTela() {
  std::lock_guard g(avisosTrava);
  std::vector<std::string> r;
  for (const char* p : {"fila", "agenda"}) {
    auto g = avisos.find(std::string(p) + "-gravar");
    auto l = avisos.find(std::string(p) + "-ler");
    if (g != avisos.end())
      r.push_back(g->second);
    else if (l != avisos.end())
      r.push_back(l->second);
  }
  return r;
}
