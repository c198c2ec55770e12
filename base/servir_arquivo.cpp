/*
 * Answers a request for an already opened file, with a 304 when the client's copy is still
 * current, and supplies content types and the isolation switch.
 */
#include "base/servir_arquivo.hpp"

#include <utility>

#include "base/config.hpp"

bool isolar() {
  // Read once, at the first call; a later change of the variable has no effect.
  static const bool on = envOu("TAVIK_ISOLAR", "") != "0";
  return on;
}

std::string_view tipoDoApp(std::string_view ext) {
  static constexpr std::pair<std::string_view, std::string_view> tabela[] = {
      {".wasm", "application/wasm"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
  };
  for (auto& [e, t] : tabela)
    if (e == ext) return t;
  return "";
}

void servirArquivoComData(Pedido& p, Resposta& r, const ArquivoAberto& arq) {
  r.set_header("Last-Modified", dataHttp(arq.st.st_mtime));
  // Equality counts as unchanged, so a client that returns the Last-Modified date it was given
  // gets a 304 with no body.
  if (auto desde = lerDataHttp(p.cabecalho("If-Modified-Since")); desde && arq.st.st_mtime <= *desde) {
    r.status = 304;
    return;
  }
  std::string tipo = r.get_header_value("Content-Type");
  r.headers.erase("Content-Type");  // the provider sets it again
  arquivoResp(p, r, arq, tipo.empty() ? "application/octet-stream" : tipo);
}
