/*
 * Gives route handlers their view of a request, helpers that fill the reply, and the router that
 * picks a handler by method and path. A request enters through Roteador::servir, which redirects
 * an unclean path, asks escolher for the route, and answers 404 or 405 itself or calls the
 * handler. The body helpers mostly hand cpp-httplib a provider that runs after the handler has
 * returned, so what it reads must be owned by the provider or outlive it. Range handling changes
 * the request's own range list, which the server reads again when it sends the body.
 */
#include "base/http.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <iterator>
#include <cstdlib>
#include <tuple>

#include "base/log.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/descritor.hpp"

// Values put in place by definirCabecalho win, then removed names hide what the client sent, and
// only then is the request asked. temCabecalho follows the same order and tells an empty header
// from an absent one, which both give "" here.
std::string Pedido::cabecalho(const std::string& nome) const {
  if (auto it = extras_.find(nome); it != extras_.end()) return it->second;
  if (tirados_.contains(semCaixa(nome))) return "";
  return req_.get_header_value(nome.c_str());
}

bool Pedido::temCabecalho(const std::string& nome) const {
  return extras_.contains(nome) || (!tirados_.contains(semCaixa(nome)) && req_.has_header(nome.c_str()));
}

std::string Pedido::parametro(const std::string& nome) const {
  return req_.get_param_value(nome.c_str());
}

// Only the first call reads. A later one returns true without calling receptor, so corpo after
// inicioDoCorpo would give an empty string; corpoCompleto still tells how the first read ended.
bool Pedido::receber(const std::function<bool(const char*, size_t)>& receptor) {
  if (lido_) return true;
  lido_ = true;
  // Without a reader the server has already placed the body in req_.body, and it is passed on as a
  // single piece.
  if (!leitor_) {
    completo_ = req_.body.empty() || receptor(req_.body.data(), req_.body.size());
    return completo_;
  }
  completo_ = (*leitor_)([&](const char* d, size_t n) { return receptor(d, n); });
  return completo_;
}

Resultado<std::string> Pedido::corpo(size_t limite) {
  std::string dados;
  // the declared length, when it is within the limit, is room taken once instead of regrowing
  if (size_t declarado = 0; req_.has_header("Content-Length")) {
    std::string v = req_.get_header_value("Content-Length");
    auto [fim, ec] = std::from_chars(v.data(), v.data() + v.size(), declarado);
    // Only a length that parses to its last character counts. The reservation stops at 256 MiB
    // even under a larger limit, so a header alone cannot claim more memory; a longer body grows
    // the string as it arrives.
    if (ec == std::errc() && fim == v.data() + v.size() && declarado <= limite)
      dados.reserve(std::min<size_t>(declarado, size_t(256) << 20));
  }
  bool grande = false;
  bool ok = receber([&](const char* d, size_t n) {
    if (dados.size() + n > limite) {
      grande = true;
      return false;
    }
    dados.append(d, n);
    return true;
  });
  // Tested before ok, because stopping at the limit also makes receber return false and would be
  // reported as an incomplete body.
  if (grande) return falha(TipoErro::entrada, "pedido grande demais");
  if (!ok) return falha(TipoErro::entrada, "pedido incompleto");
  return dados;
}

std::string Pedido::inicioDoCorpo(size_t limite) {
  std::string inicio;
  receber([&](const char* d, size_t n) {
    // With a limit of 10 and pieces of 6 and 8 bytes, the second adds 4 and stops the read. Pieces
    // of 6 and 4 both fit, so a body of exactly the limit still counts as complete.
    bool cabe = inicio.size() + n <= limite;
    inicio.append(d, std::min(n, limite - inicio.size()));
    return cabe;
  });
  return inicio;
}

void textoResp(Resposta& r, int status, std::string_view texto) {
  r.status = status;
  std::string corpo(texto);
  corpo += '\n';
  r.set_content(corpo, "text/plain; charset=utf-8");
}

void bytesResp(Resposta& r, std::string corpo, const std::string& tipo) {
  // a body of unknown or zero length would go out chunked, and be compressed after all
  if (corpo.empty()) return r.set_content(corpo, tipo);
  // Shared ownership keeps the bytes alive in the provider after the handler returns, and lets the
  // provider be copied, as std::function requires.
  auto d = std::make_shared<const std::string>(std::move(corpo));
  r.set_content_provider(d->size(), tipo, [d](size_t desde, size_t tamanho, httplib::DataSink& saida) {
    return saida.write(d->data() + desde, tamanho);
  });
}

std::optional<ArquivoAberto> abrirParaEnviar(const std::string& caminho) {
  auto fd = std::make_shared<const Descritor>(abrirArquivo(caminho, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!*fd) return std::nullopt;
  ArquivoAberto a{fd, {}};
  // Looking at the open descriptor and not the path again makes the type and size belong to the
  // very file that will be sent.
  if (::fstat(fd->get(), &a.st) != 0 || !S_ISREG(a.st.st_mode)) return std::nullopt;
  return a;
}

void semFaixa(Pedido& p) { const_cast<httplib::Request&>(p.bruto()).ranges.clear(); }

bool faixaAjustada(Pedido& p, Resposta& r, uint64_t tam) {
  // the server applies the request's ranges to what the handler leaves: the request object is
  // the server's own, so a mended range is changed there
  auto& rs = const_cast<httplib::Request&>(p.bruto()).ranges;
  // No range, several ranges or an empty body all end as a whole answer, with the list cleared.
  if (rs.size() != 1 || tam == 0) {
    rs.clear();
    return true;
  }
  auto [ini, fim] = rs.front();
  // For a body of 1000 bytes, "bytes=-200" arrives as {-1, 200} and becomes 800 to 999; a suffix
  // of 5000 is cut to the whole body. A suffix of 0 puts the start at 1000, which the check below
  // refuses.
  if (ini < 0) {  // the last fim bytes
    ini = fim > 0 ? ssize_t(tam - std::min(tam, uint64_t(fim))) : ssize_t(tam);
    fim = ssize_t(tam - 1);
  } else if (fim < 0 || uint64_t(fim) >= tam) {
    fim = ssize_t(tam - 1);
  }
  if (uint64_t(ini) >= tam || fim < ini) {
    // The list is cleared so that the server does not cut the error text by the refused range.
    rs.clear();
    r.set_header("Content-Range", "bytes */" + std::to_string(tam));
    textoResp(r, 416, "faixa fora do arquivo");
    return false;
  }
  rs.front() = {ini, fim};
  return true;
}

namespace {
// Must run after faixaAjustada, which may have dropped the ranges: two asked ranges end as 200,
// not 206.
void statusDaFaixa(const Pedido& p, Resposta& r) { r.status = p.bruto().ranges.empty() ? 200 : 206; }
}  // namespace

void arquivoResp(Pedido& p, Resposta& r, const ArquivoAberto& a, const std::string& tipo) {
  if (!faixaAjustada(p, r, uint64_t(a.st.st_size))) return;
  statusDaFaixa(p, r);
  // a body of zero length would go out chunked
  if (a.st.st_size == 0) return r.set_content("", tipo);
  r.set_content_provider(size_t(a.st.st_size), tipo,
                         [fd = a.fd](size_t desde, size_t tamanho, httplib::DataSink& saida) {
                           char buf[1 << 16];
                           while (tamanho > 0) {
                             // pread takes its own offset, so copies of the ArquivoAberto sharing
                             // the descriptor do not move each other's position.
                             ssize_t n = ::pread(fd->get(), buf, std::min(tamanho, sizeof buf), off_t(desde));
                             if (n < 0 && errno == EINTR) continue;
                             // Zero bytes here means the file shrank after its size was taken; the
                             // announced length can no longer be met, so the transfer is given up.
                             if (n <= 0 || !saida.write(buf, size_t(n))) return false;
                             desde += size_t(n);
                             tamanho -= size_t(n);
                           }
                           return true;
                         });
}

void memoriaResp(Pedido& p, Resposta& r, std::string_view dados, const std::string& tipo) {
  if (!faixaAjustada(p, r, dados.size())) return;
  statusDaFaixa(p, r);
  // a body of zero length would go out chunked
  if (dados.empty()) return r.set_content("", tipo);
  // Only the view is captured, so the bytes behind it must not change or go away while the answer
  // is being sent.
  r.set_content_provider(dados.size(), tipo, [dados](size_t desde, size_t tamanho, httplib::DataSink& saida) {
    return saida.write(dados.data() + desde, tamanho);
  });
}

namespace {
// Splits "GET /x" into "GET" and "/x"; a pattern without a space gets an empty method, which
// escolher takes as any method.
std::pair<std::string, std::string> separar(const std::string& padrao) {
  auto esp = padrao.find(' ');
  if (esp == std::string::npos) return {"", padrao};
  return {padrao.substr(0, esp), padrao.substr(esp + 1)};
}

}  // namespace

std::string dataHttp(time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<time_t> lerDataHttp(const std::string& s) {
  // the one fixed form, "Sun, 06 Nov 1994 08:49:37 GMT", read by position: English names
  // whatever the process's locale
  static constexpr std::string_view dias[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view meses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string_view t = s;
  // The length is checked first, so the fixed positions read afterwards are inside the string.
  if (t.size() != 29 || t.substr(3, 2) != ", " || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' ||
      t[19] != ':' || t[22] != ':' || t.substr(25) != " GMT" ||
      std::find(std::begin(dias), std::end(dias), t.substr(0, 3)) == std::end(dias))
    return std::nullopt;
  auto mes = std::find(std::begin(meses), std::end(meses), t.substr(8, 3));
  if (mes == std::end(meses)) return std::nullopt;
  // A non-digit gives -1, which every range check below refuses; for the year it becomes -1901.
  auto numero = [&](size_t i, size_t n) -> int {
    int v = 0;
    for (size_t k = i; k < i + n; ++k) {
      if (t[k] < '0' || t[k] > '9') return -1;
      v = v * 10 + (t[k] - '0');
    }
    return v;
  };
  std::tm tm{};
  tm.tm_mday = numero(5, 2);
  tm.tm_mon = int(mes - std::begin(meses));
  tm.tm_year = numero(12, 4) - 1900;
  tm.tm_hour = numero(17, 2);
  tm.tm_min = numero(20, 2);
  tm.tm_sec = numero(23, 2);
  // Second 60 is let through for leap seconds.
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_year < 0 || tm.tm_hour < 0 || tm.tm_hour > 23 ||
      tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60)
    return std::nullopt;
  return ::timegm(&tm);
}

std::string caminhoLimpo(const std::string& caminho) {
  std::vector<std::string> partes;
  size_t i = 0;
  // The bound includes the size itself, where the last segment may be empty and is skipped.
  // "/a//b/../c/" leaves a and c, giving "/a/c".
  while (i <= caminho.size()) {
    size_t f = caminho.find('/', i);
    if (f == std::string::npos) f = caminho.size();
    std::string s = caminho.substr(i, f - i);
    if (s == "..") {
      // A ".." with nothing before it is dropped, so the result never climbs above "/".
      if (!partes.empty()) partes.pop_back();
    } else if (!s.empty() && s != ".") {
      partes.push_back(std::move(s));
    }
    i = f + 1;
  }
  std::string r;
  for (auto& p : partes) r += "/" + p;
  return r.empty() ? "/" : r;
}

void Roteador::registrar(const std::string& padrao, Manipulador m, Acesso acesso) {
  if (indice_.contains(padrao)) {
    logar("rotas: padrão registrado duas vezes: {}", padrao);
    std::abort();
  }
  auto [metodo, caminho] = separar(padrao);
  indice_[padrao] = rotas_.size();
  // Escolha points into rotas_, and adding a route may move its elements, so registration must not
  // overlap with serving.
  rotas_.push_back({metodo, caminho, std::move(m), acesso});
}

bool Roteador::tem(const std::string& padrao) const { return indice_.contains(padrao); }

std::vector<Roteador::Registro> Roteador::registros() const {
  std::vector<Registro> r;
  for (const auto& rota : rotas_)
    r.push_back({rota.metodo.empty() ? rota.caminho : rota.metodo + " " + rota.caminho, rota.acesso});
  return r;
}

Roteador::Escolha Roteador::escolher(const std::string& metodoPedido, const std::string& caminho) const {
  // HEAD is matched as GET, so a GET route also serves it.
  std::string metodo = metodoPedido == "HEAD" ? "GET" : metodoPedido;
  Escolha e;
  size_t melhorTam = 0;
  bool melhorExato = false, melhorMetodo = false;
  // the most specific path that matched under another method only
  size_t tamOutroMetodo = 0;
  for (const auto& rota : rotas_) {
    bool sub = rota.caminho.ends_with('/');
    bool exato = rota.caminho == caminho;
    // A pattern ending in "/" matches by prefix: "/a/" takes "/a/b" but not "/a".
    if (!exato && !(sub && caminho.starts_with(rota.caminho))) continue;
    if (!rota.metodo.empty() && rota.metodo != metodo) {
      tamOutroMetodo = std::max(tamOutroMetodo, rota.caminho.size());
      if (!e.permitidos.empty()) e.permitidos += ", ";
      e.permitidos += rota.metodo;
      continue;
    }
    bool comMetodo = !rota.metodo.empty();
    // longer paths are more specific; an exact path beats a subtree of the same text;
    // at the same path a method pattern beats one without
    auto chave = std::tuple(rota.caminho.size(), exato, comMetodo);
    if (!e.rota || chave > std::tuple(melhorTam, melhorExato, melhorMetodo)) {
      e.rota = &rota;
      melhorTam = rota.caminho.size();
      melhorExato = exato;
      melhorMetodo = comMetodo;
    }
  }
  // A longer path under another method beats a shorter match. With "GET /a/" and "/" registered,
  // POST "/a/x" gets 405 with "GET", not the "/" handler. On equal length the found route stays:
  // with "GET /x" and "/x", POST goes to "/x".
  if (tamOutroMetodo > 0 && (!e.rota || tamOutroMetodo > melhorTam)) e.rota = nullptr;
  else e.permitidos.clear();
  return e;
}

namespace {
// The path as the router serves it: cleaned, a subtree path keeping its trailing slash.
std::string caminhoServido(const std::string& caminho) {
  std::string l = caminhoLimpo(caminho);
  // caminhoLimpo drops the trailing slash that tells a subtree from an exact path, so it is put
  // back, except on the root, which would become "//".
  if (l != "/" && caminho.ends_with('/')) l += '/';
  return l;
}
}  // namespace

Acesso Roteador::acesso(const Pedido& p) const {
  // Cleans and chooses exactly as servir does; if the two differed, access would be judged on one
  // route and another would run.
  Escolha e = escolher(p.metodo(), caminhoServido(p.caminho()));
  return e.rota ? e.rota->acesso : Acesso::segredo;
}

void Roteador::servir(Pedido& p, Resposta& r) const {
  const std::string& caminho = p.caminho();
  // Redirecting before the choice means handlers run only on clean paths: "/a//b/" is sent to
  // "/a/b/".
  if (std::string l = caminhoServido(caminho); l != caminho) {
    r.status = 301;
    r.set_header("Location", l);
    return;
  }
  Escolha e = escolher(p.metodo(), caminho);
  // Methods are left in permitidos only when escolher gave no route, so this must come before the
  // 404 test, which would otherwise take these requests too.
  if (!e.permitidos.empty()) {
    r.set_header("Allow", e.permitidos);
    textoResp(r, 405, "método");
    return;
  }
  if (!e.rota) {
    textoResp(r, 404, "404 page not found");
    return;
  }
  e.rota->m(p, r);
}
