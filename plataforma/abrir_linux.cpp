/*
 * Hands folders and addresses to the desktop through a detached xdg-open, so a caller of abrirURL
 * learns that the address was refused or the start failed, not whether anything opened; the folder
 * functions drop even that.
 */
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
}  // namespace

void abrirPasta(const std::string& caminho) { (void)iniciarDesligado({"xdg-open", semOpcao(caminho)}); }

void mostrarArquivo(const std::string& caminho) {
  abrirPasta(std::filesystem::path(caminho).parent_path().string());
}

Resultado<void> abrirURL(const std::string& endereco) {
  if (auto r = conferirEndereco(endereco); !r) return r;
  return iniciarDesligado({"xdg-open", endereco});
}

bool temProtocolo(const std::string& esquema) {
  if (esquema.empty() || !std::all_of(esquema.begin(), esquema.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      }))
    return false;
  // A query can succeed and print nothing when no handler is registered, so the trimmed output
  // must hold something too.
  auto r = executar({"xdg-mime", "query", "default", "x-scheme-handler/" + esquema});
  return r && !aparar(*r).empty();
}

bool temWhatsAppApp() { return temProtocolo("whatsapp"); }
