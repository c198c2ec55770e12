#include "plataforma/abrir.hpp"

#include "base/texto.hpp"

Resultado<void> conferirEndereco(const std::string& endereco) {
  auto dois = endereco.find(':');
  std::string e = dois == std::string::npos ? "" : minusculas(endereco.substr(0, dois));
  if (e != "https" && e != "http" && e != "whatsapp") return falha(TipoErro::entrada, "endereço não permitido");
  for (unsigned char c : endereco)
    if (c < 0x20 || c == 0x7F) return falha(TipoErro::entrada, "endereço não permitido");
  return {};
}
