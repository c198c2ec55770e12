/*
 * Turns stored bytes into a JSON object and reads its text members, giving empty results for
 * anything else.
 */
#include "whatsapp/whatsapp_ler.hpp"

std::optional<json> waLerReg(std::string_view bytes) {
  auto j = jsonDecodificar(bytes);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

std::string waTxt(const json& r, std::string_view chave) {
  const json* m = membroSemCaixa(r, chave);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}
