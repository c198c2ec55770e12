/*
 * Tests a text against case-insensitive patterns, either one stop word alone or a refusal phrase.
 */
#include "whatsapp/whatsapp_pede_sair.hpp"

#include <re2/re2.h>

bool waPedeSair(std::string_view texto) {
  static const RE2 a(R"((?i)^\s*(parar|pare|sair|stop|descadastrar)\s*[.!]*\s*$)");
  static const RE2 b(R"((?i)n[ãa]o\s+quero\s+mais\s+receber)");
  static const RE2 c(
      R"((?i)(n[ãa]o\s+quero\s+receber|\b(parar|pare|parem)\s+de\s+(me\s+)?(mandar|enviar|receber)|n[ãa]o\s+(me\s+)?(mande|mandem|envie|enviem)\s+mais))");
  static const RE2 d(R"((?i)mensage|lembrete|aviso|whats|zap)");
  re2::StringPiece t(texto.data(), texto.size());
  // "Parar!" is enough by itself; "pare de mandar" also needs a word like "lembrete" or "zap".
  return RE2::PartialMatch(t, a) || RE2::PartialMatch(t, b) || (RE2::PartialMatch(t, c) && RE2::PartialMatch(t, d));
}
