#pragma once
// What the sensor programs' routes answer alike: the image list of "imagens" and the form of a
// file key.
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/resposta.hpp"

namespace lista_imagens {
inline std::string idTexto(const std::string& id) { return id; }
inline std::string idTexto(long long id) { return std::to_string(id); }
}  // namespace lista_imagens

// The index's images taken since "desde" (those without a time always) and of the patient "pac",
// with the patients they name; "todos=1" lists every patient.
template <class Indice, class ImgJson, class PacJson>
void responderImagens(Pedido& p, Resposta& r, const Indice& x, ImgJson imgJson, PacJson pacJson) {
  using lista_imagens::idTexto;
  bool temDesde = p.temParametro("desde"), temPac = p.temParametro("pac");
  std::string desde = p.parametro("desde"), pac = p.parametro("pac");
  ojson pacs = ojson::object(), imgs = ojson::array();
  for (const auto& i : x.imgs) {
    if (temDesde && !i.Quando.empty() && i.Quando < desde) continue;
    std::string id = idTexto(i.Pac);
    if (temPac && id != pac) continue;
    imgs.push_back(imgJson(i));
    if (!pacs.contains(id))
      if (auto it = x.pacs.find(i.Pac); it != x.pacs.end()) pacs[id] = pacJson(it->second);
  }
  if (p.parametro("todos") == "1") {
    pacs = ojson::object();
    for (const auto& [id, pc] : x.pacs) pacs[idTexto(id)] = pacJson(pc);
  }
  jsonResp(r, 200, ojson{{"pacientes", pacs}, {"imagens", imgs}});
}

// The program's prefix ("np:", or none) and 20 lowercase hexadecimal digits.
inline bool chaveImagemValida(std::string_view chave, std::string_view prefixo) {
  if (chave.size() != prefixo.size() + 20 || !chave.starts_with(prefixo)) return false;
  for (char x : chave.substr(prefixo.size()))
    if (!((x >= '0' && x <= '9') || (x >= 'a' && x <= 'f'))) return false;
  return true;
}
