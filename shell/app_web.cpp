#include "shell/app_web.hpp"

#include <openssl/rand.h>


#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/servir_arquivo.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "shell/instalar_modelo.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"

namespace {
// What is made once per file of the page and kept while the process runs: the files are part of
// the program, and so is the nonce.
template <class T>
class CachePorCaminho {
 public:
  std::optional<T> achar(const std::string& caminho) {
    std::shared_lock l(trava_);
    auto it = mapa_.find(caminho);
    if (it == mapa_.end()) return std::nullopt;
    return it->second;
  }
  void guardar(const std::string& caminho, const T& valor) {
    std::unique_lock l(trava_);
    mapa_[caminho] = valor;
  }

 private:
  std::shared_mutex trava_;
  std::unordered_map<std::string, T> mapa_;
};

CachePorCaminho<std::string>& cacheEtag() {
  static CachePorCaminho<std::string> c;
  return c;
}

// A page with its nonce, made at its first request: a copy per request of a page of megabytes
// left the memory of the server's threads growing with every window opened.
using Pagina = std::shared_ptr<const std::string>;
CachePorCaminho<Pagina>& cachePaginas() {
  static CachePorCaminho<Pagina> c;
  return c;
}

std::string extensaoDe(const std::string& caminho) {
  size_t barra = caminho.rfind('/');
  size_t ponto = caminho.rfind('.');
  if (ponto == std::string::npos || (barra != std::string::npos && ponto < barra)) return "";
  return caminho.substr(ponto);
}

// Types outside the binding table for the few such files the page carries.
std::string_view tipoExtra(std::string_view ext) {
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".onnx") return "application/octet-stream";
  return "";
}

// A vendor address that could break out of the policy's source lists gives no origin.
std::string origemDaNuvem(std::string_view endereco) {
  size_t sep = endereco.find("://");
  if (sep == std::string_view::npos) return "";
  std::string esquema = minusculas(endereco.substr(0, sep));
  if (esquema != "https" && esquema != "http") return "";
  std::string_view resto = endereco.substr(sep + 3);
  resto = resto.substr(0, resto.find_first_of("/?#"));
  if (size_t arroba = resto.rfind('@'); arroba != std::string_view::npos) resto = resto.substr(arroba + 1);
  if (resto.empty()) return "";
  for (unsigned char c : resto)
    if (c <= ' ' || c == ';' || c == ',' || c == '\'' || c == '"' || c == 0x7f) return "";
  return " " + esquema + "://" + std::string(resto);
}

bool ehEspaco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A white-space character, "src", optional white space and "=" anywhere in the tag.
bool temSrc(std::string_view tag) {
  for (size_t i = 0; i + 4 <= tag.size(); ++i) {
    if (!ehEspaco(tag[i]) || !iguaisSemCaixa(tag.substr(i + 1, 3), "src")) continue;
    size_t j = i + 4;
    while (j < tag.size() && ehEspaco(tag[j])) ++j;
    if (j < tag.size() && tag[j] == '=') return true;
  }
  return false;
}

void cabecalhosDaPagina(Resposta& r) {
  r.set_header("Cache-Control", "no-cache");
  r.set_header("X-Frame-Options", "SAMEORIGIN");
  r.set_header("Content-Security-Policy", politicaPagina());
  if (isolar()) {
    r.set_header("Cross-Origin-Opener-Policy", "same-origin");
    r.set_header("Cross-Origin-Embedder-Policy", "credentialless");
  }
}
}  // namespace

std::optional<std::string_view> ArvoreApp::ler(const std::string& caminho) const {
  auto it = arquivos_.find(caminho);
  if (it == arquivos_.end()) return std::nullopt;
  return it->second;
}

Resultado<std::string> iniciarNonce() {
  static const Resultado<std::string> nonce = []() -> Resultado<std::string> {
    std::array<unsigned char, 18> b{};
    if (RAND_bytes(b.data(), int(b.size())) != 1) return falha("a fonte aleatória do sistema falhou");
    return hexMinusculo(b.data(), b.size());
  }();
  return nonce;
}

const std::string& nonceScript() {
  static const std::string nonce = iniciarNonce().value_or("");
  return nonce;
}

std::string politicaPagina() {
  std::string origem = gancho::nuvemServidor ? origemDaNuvem(gancho::nuvemServidor()) : "";
  return "default-src 'self'; frame-ancestors 'self'; script-src 'self' 'nonce-" + nonceScript() +
         "' blob: 'unsafe-eval' 'wasm-unsafe-eval'; script-src-attr 'none'; "
         "object-src 'none'; worker-src 'self' blob:; connect-src "
         "'self' blob: data:" +
         origem + "; img-src 'self' data: blob:" + origem + "; media-src 'self' data: blob:" + origem +
         "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; frame-src 'self' blob: data:; "
         "base-uri 'none'; form-action 'self'";
}

std::string comNonce(std::string_view html) {
  const std::string troca = "<script nonce=\"" + nonceScript() + "\"";
  std::string saida;
  saida.reserve(html.size() + 64);
  size_t i = 0;
  for (;;) {
    size_t achado = std::string_view::npos;
    for (size_t k = html.find('<', i); k != std::string_view::npos; k = html.find('<', k + 1))
      if (iguaisSemCaixa(html.substr(k, 7), "<script")) {
        achado = k;
        break;
      }
    if (achado == std::string_view::npos) break;
    // the tag ends at once with ">", or after white space and anything but ">"
    size_t fim = std::string_view::npos;
    size_t depois = achado + 7;
    if (depois < html.size() && html[depois] == '>') {
      fim = depois;
    } else if (depois < html.size() && ehEspaco(html[depois])) {
      fim = html.find('>', depois);
    }
    if (fim == std::string_view::npos) {
      saida.append(html.substr(i, depois - i));
      i = depois;
      continue;
    }
    std::string_view tag = html.substr(achado, fim + 1 - achado);
    saida.append(html.substr(i, achado - i));
    if (temSrc(tag)) {
      saida.append(tag);
    } else {
      saida.append(troca);
      saida.append(tag.substr(7));
    }
    i = fim + 1;
  }
  saida.append(html.substr(i));
  return saida;
}

void servir(Pedido& p, Resposta& r, const ArvoreApp& arvore, const std::string& base) {
  std::string caminho = caminhoLimpo(p.caminho());
  if (caminho == "/") caminho = "/index.html";
  caminho.erase(0, 1);

  cabecalhosDaPagina(r);
  std::string ext = extensaoDe(caminho);
  std::string_view tipo = tipoDoApp(ext);
  if (tipo.empty()) tipo = tipoExtra(ext);
  if (!tipo.empty()) r.set_header("Content-Type", std::string(tipo));

  if (servirModeloDoDisco(p, r, caminho, base)) return;

  auto dados = arvore.ler(caminho);
  if (!dados) return textoResp(r, 404, "404 page not found");

  std::string etag;
  if (auto e = cacheEtag().achar(caminho)) {
    etag = *e;
  } else {
    std::string hexa = hexSHA256(*dados).substr(0, 20);  // the first 10 bytes
    if (ext == ".html") hexa += "-" + nonceScript().substr(0, 8);
    etag = "\"" + hexa + "\"";
    cacheEtag().guardar(caminho, etag);
  }
  r.set_header("ETag", etag);
  if (p.cabecalho("If-None-Match") == etag) {
    r.status = 304;
    return;
  }
  std::string tipoTexto = tipo.empty() ? "application/octet-stream" : std::string(tipo);
  r.headers.erase("Content-Type");  // the body sets it again
  if (ext == ".html") {
    // a range of the page is cut from the text with its nonce, the one that goes out
    Pagina pagina = cachePaginas().achar(caminho).value_or(nullptr);
    if (!pagina) {
      pagina = std::make_shared<const std::string>(comNonce(*dados));
      cachePaginas().guardar(caminho, pagina);
    }
    if (!faixaAjustada(p, r, pagina->size())) return;
    r.status = p.bruto().ranges.empty() ? 200 : 206;
    return r.set_content_provider(pagina->size(), tipoTexto.c_str(),
                                  [pagina](size_t desde, size_t tamanho, httplib::DataSink& saida) {
                                    return saida.write(pagina->data() + desde, tamanho);
                                  });
  }
  // the embedded bytes live for the whole process: written as they are, never copied
  memoriaResp(p, r, *dados, tipoTexto);
}

void appRotas(Roteador& r, const ArvoreApp& arvore, const std::string& base) {
  // the page's own files and the model pieces: the window loads them before it knows the secret
  r.registrar("/", [&arvore, base](Pedido& p, Resposta& res) { servir(p, res, arvore, base); },
              Acesso::aberta);
}
