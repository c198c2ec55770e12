/*
 * Answers a request with a file's bytes, or with a bare status when the client's conditions settle
 * it. Size and modification time, read as the file is opened, form the validators, set before the
 * tests so that 304 and 412 carry them too. If-Match is tested before If-None-Match, and If-Range
 * last, as it only decides between a part and the whole.
 */
#include "data/tomografias_servir.hpp"

#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "base/arquivo_sistema.hpp"

namespace {
std::string aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Whether a list of entity tags ("*" or tags separated by commas) holds ours; the weak
// comparison ignores the "W/" prefix, the strong one refuses weak tags.
bool listaTem(const std::string& lista, const std::string& etag, bool fraca) {
  if (aparar(lista) == "*") return true;
  size_t i = 0;
  while (i <= lista.size()) {
    size_t f = lista.find(',', i);
    if (f == std::string::npos) f = lista.size();
    std::string t = aparar(std::string_view(lista).substr(i, f - i));
    bool eFraca = t.starts_with("W/");
    if (eFraca) t = t.substr(2);
    // W/"5-a" matches our "5-a" for If-None-Match, but not for If-Match.
    if (t == etag && (fraca || !eFraca)) return true;
    i = f + 1;
  }
  return false;
}

void semCorpo(Pedido& p, Resposta& r, int status) {
  semFaixa(p);
  r.status = status;
}
}  // namespace

bool servirArquivo(Resposta& r, Pedido& p, const std::string& caminho) {
  auto arq = abrirParaEnviar(caminho);
  if (!arq) return false;
  const struct stat& st = arq->st;

  uint64_t tam = uint64_t(st.st_size);
  int64_t nanos = modificadoNs(st);
  // Nanoseconds tell apart two writes within one second, which Last-Modified cannot: 4096 bytes
  // modified 1 s after the epoch give "1000-3b9aca00".
  std::string etag = fmt::format("\"{:x}-{:x}\"", tam, nanos);
  time_t mod = st.st_mtime;
  r.set_header("Last-Modified", dataHttp(mod));
  r.set_header("ETag", etag);

  bool leitura = p.metodo() == "GET" || p.metodo() == "HEAD";
  if (p.temCabecalho("If-Match")) {
    if (!listaTem(p.cabecalho("If-Match"), etag, false)) return semCorpo(p, r, 412), true;
  } else if (auto d = lerDataHttp(p.cabecalho("If-Unmodified-Since")); d && mod > *d) {
    return semCorpo(p, r, 412), true;
  }
  // A tag header, when present, overrules the date one. A match means 304 for GET and HEAD, but
  // 412 for other methods.
  if (p.temCabecalho("If-None-Match")) {
    if (listaTem(p.cabecalho("If-None-Match"), etag, true)) return semCorpo(p, r, leitura ? 304 : 412), true;
  } else if (auto d = lerDataHttp(p.cabecalho("If-Modified-Since")); leitura && d && mod <= *d) {
    return semCorpo(p, r, 304), true;
  }

  if (p.temCabecalho("If-Range")) {
    std::string se = aparar(p.cabecalho("If-Range"));
    bool vale = se.starts_with("\"") ? se == etag : lerDataHttp(se) == std::optional<time_t>(mod);
    if (!vale) semFaixa(p);  // the file changed: all of it
  }
  r.set_header("Accept-Ranges", "bytes");
  arquivoResp(p, r, *arq, "application/octet-stream");
  return true;
}
