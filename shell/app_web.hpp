#pragma once
// Serving the embedded web application on the catch-all route "/".
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/servir_arquivo.hpp"

// The embedded file tree: paths relative to app/ ("index.html", "ia/unrar.wasm") to bytes that
// live as long as the process.
class ArvoreApp {
 public:
  void adicionar(std::string caminho, std::string_view dados) { arquivos_[std::move(caminho)] = dados; }
  std::optional<std::string_view> ler(const std::string& caminho) const;

 private:
  std::unordered_map<std::string, std::string_view> arquivos_;
};

// The tree compiled into the program (only the program links it, never the tests).
const ArvoreApp& arvoreEmbutida();

// The script nonce of this process: 36 lower-case hexadecimal characters from 18 random bytes.
// The first call makes it; start-up calls it early so a failing random source stops the start.
Resultado<std::string> iniciarNonce();
const std::string& nonceScript();

// The Content-Security-Policy of the page, built anew on every call.
std::string politicaPagina();

// The HTML text with the nonce attribute added to each inline script tag.
std::string comNonce(std::string_view html);

// The handler of "/": the file, 304 or 404.
void servir(Pedido& p, Resposta& r, const ArvoreApp& arvore, const std::string& base);

// Registers "/" with the tree and the system base folder.
void appRotas(Roteador& r, const ArvoreApp& arvore, const std::string& base);
