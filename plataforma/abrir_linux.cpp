#include "plataforma/abrir.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "plataforma/processo.hpp"
#include "base/texto.hpp"

namespace {
// xdg-open takes a leading "-" as an option of its own
std::string semOpcao(const std::string& caminho) {
  return caminho.starts_with('-') ? "./" + caminho : caminho;
}

std::string esquemaDe(const std::string& endereco) {
  auto dois = endereco.find(':');
  if (dois == std::string::npos) return "";
  return minusculas(endereco.substr(0, dois));
}
}  // namespace

void abrirPasta(const std::string& caminho) { (void)iniciarDesligado({"xdg-open", semOpcao(caminho)}); }

void mostrarArquivo(const std::string& caminho) {
  abrirPasta(std::filesystem::path(caminho).parent_path().string());
}

Resultado<void> abrirURL(const std::string& endereco) {
  std::string e = esquemaDe(endereco);
  if (e != "https" && e != "http" && e != "whatsapp")
    return falha(TipoErro::entrada, "endereço não permitido");
  for (unsigned char c : endereco)
    if (c < 0x20 || c == 0x7F) return falha(TipoErro::entrada, "endereço não permitido");
  return iniciarDesligado({"xdg-open", endereco});
}

bool temProtocolo(const std::string& esquema) {
  if (esquema.empty() || !std::all_of(esquema.begin(), esquema.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      }))
    return false;
  auto r = executar({"xdg-mime", "query", "default", "x-scheme-handler/" + esquema});
  return r && !aparar(*r).empty();
}

bool temWhatsAppApp() { return temProtocolo("whatsapp"); }
