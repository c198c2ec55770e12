/*
 * Logs requests and injects scripted faults into them, and serves the paths that drive both. A
 * request passes through antes(), which logs it and may answer or cut it, then the handler, which
 * can add its body through anotarCorpo(), then depois(), which records the status and carries out
 * late delays and cuts. Two thread-local values link these steps, so they must run on one thread.
 * The log, the rules and the journal knobs are shared between threads under trava_, which is
 * released before any sleep.
 */
#include "service/teste.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"

namespace {
// The log entry of the request this thread serves, so the handler's read can add its body.
thread_local long long registroAtual = 0;
// "atrasoDepois" of the rule that caught this thread's request: held once the work is done.
thread_local long long atrasoDepoisAtual = 0;

// Socket addresses hold the port in network order, hence ntohs. The -1 of any other family equals
// no real port.
int portaDe(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Closes the request's connection under the server's feet: the client sees it end with no answer.
void cortar(const httplib::Request& q) {
  // A TLS connection gives its socket directly; a plain one has to be found among the process's
  // open descriptors.
  if (q.ssl) {
    ::shutdown(SSL_get_fd(q.ssl), SHUT_RDWR);
    return;
  }
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    // Skips the standard streams, and also "." and "..", which atoi turns into 0.
    if (fd <= 2) continue;
    sockaddr_storage local{}, par{};
    socklen_t nl = sizeof local, np = sizeof par;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &nl) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&par), &np) != 0)
      continue;
    // Both ports must match: connections accepted by one listener share the local port, so that
    // alone could cut another client. The socket is shut down, not closed, because the server
    // still owns the descriptor.
    if (portaDe(local) == q.local_port && portaDe(par) == q.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  ::closedir(d);
}

// "/api/" catches "/api/x" but not "/api"; "/api/x" without the final slash catches only itself.
bool casa(const std::string& regra, const std::string& caminho) {
  return regra == caminho || (regra.ends_with('/') && caminho.starts_with(regra));
}

// A fault rule with a member of the wrong type is refused whole: a test never runs half a rule.
bool regraValida(const json& j, std::string& caminho, long long& vezes) {
  // Most of these locals only give membro the type to check; just caminho and vezes go back to the
  // caller.
  std::string metodo, corpo, computador;
  long long atraso = 0, tamanho = 0, atrasoDepois = 0;
  bool cortar = false, perder = false, lerCorpo = false;
  int status = 0;
  // Only the container is checked here: header values that are not strings pass and are skipped by
  // antes().
  auto cab = j.is_object() ? j.find("cabecalhos") : j.end();
  return j.is_object() && membro(j, "caminho", caminho) && membro(j, "vezes", vezes) &&
         membro(j, "metodo", metodo) && membro(j, "computador", computador) && membro(j, "atraso", atraso) && membro(j, "atrasoDepois", atrasoDepois) &&
         membro(j, "cortar", cortar) && membro(j, "lerCorpo", lerCorpo) &&
         membro(j, "perder", perder) && membro(j, "tamanho", tamanho) && membro(j, "status", status) &&
         membro(j, "corpo", corpo) && (cab == j.end() || cab->is_null() || cab->is_object());
}
}  // namespace

void Testes::registrar(Roteador& rot) {
  rot.registrar("/teste/pedidos", [this](Pedido& p, Resposta& r) {
    if (p.metodo() == "DELETE") {
      esquecerPedidos();
      return jsonResp(r, 200, json{{"ok", true}});
    }
    jsonResp(r, 200, pedidos(p.parametro("caminho")));
  }, Acesso::aberta);
  rot.registrar("/teste/relogio", [this](Pedido& p, Resposta& r) {
    if (p.metodo() == "DELETE") {
      relogio::definir(nullptr);
      return jsonResp(r, 200, json{{"ok", true}});
    }
    auto c = p.corpo(4096);
    if (c) anotarCorpo(*c);
    auto j = c ? jsonDecodificar(*c) : std::nullopt;
    std::string texto;
    auto t = j && j->is_object() && membro(*j, "agora", texto) ? lerRFC3339(texto) : std::nullopt;
    if (!t) return jsonResp(r, 400, json{{"erro", "falta \"agora\" em RFC 3339"}});
    // The closure holds the parsed instant by value, so every reading gives the same time until
    // another definir.
    relogio::definir([t = *t] { return t; });
    jsonResp(r, 200, json{{"ok", true}});
  }, Acesso::aberta);
  rot.registrar("/teste/falhas", [this](Pedido& p, Resposta& r) {
    if (p.metodo() == "DELETE") {
      semFalhas();
      return jsonResp(r, 200, json{{"ok", true}});
    }
    auto c = p.corpo(65536);
    if (c) anotarCorpo(*c);
    auto j = c ? jsonDecodificar(*c) : std::nullopt;
    if (!j) return jsonResp(r, 400, json{{"erro", "O corpo do pedido não é JSON válido."}});
    if (std::string e = definirFalha(*j); !e.empty()) return jsonResp(r, 400, json{{"erro", e}});
    jsonResp(r, 200, json{{"ok", true}});
  }, Acesso::aberta);
  rot.registrar("/teste/diario", [this](Pedido& p, Resposta& r) {
    if (p.metodo() == "DELETE") {
      std::lock_guard g(trava_);
      diario_.clear();
      return jsonResp(r, 200, json{{"ok", true}});
    }
    auto c = p.corpo(65536);
    if (c) anotarCorpo(*c);
    auto j = c ? jsonDecodificar(*c) : std::nullopt;
    if (!j || !j->is_object()) return jsonResp(r, 400, json{{"erro", "botões do diário malformados"}});
    // Filled apart and swapped in only once every knob is valid, so a refused body leaves the old
    // set working. The swap replaces the whole set: {"pagina": 2} followed by {"esconder": 5}
    // leaves "pagina" at 0.
    std::map<std::string, long long> botoes;
    for (const auto& [k, v] : j->items()) {
      if (k != "pagina" && k != "esconder" && k != "virar" && k != "outro" && k != "apagarAte" &&
          k != "manterChaves")
        return jsonResp(r, 400, json{{"erro", "botão do diário desconhecido: " + k}});
      if (!v.is_number_integer()) return jsonResp(r, 400, json{{"erro", "botão do diário sem número: " + k}});
      botoes[k] = v.get<long long>();
    }
    std::lock_guard g(trava_);
    diario_ = std::move(botoes);
    jsonResp(r, 200, json{{"ok", true}});
  }, Acesso::aberta);
}

long long Testes::diario(const std::string& botao) {
  std::lock_guard g(trava_);
  auto it = diario_.find(botao);
  return it == diario_.end() ? 0 : it->second;
}

json Testes::pedidos(const std::string& so) {
  json l = json::array();
  std::lock_guard g(trava_);
  for (const auto& x : pedidos_)
    if (so.empty() || x["caminho"] == so) l.push_back(x);
  return l;
}

void Testes::esquecerPedidos() {
  std::lock_guard g(trava_);
  // numero_ keeps counting, so a request still running cannot write into a later entry that took
  // its number.
  pedidos_.clear();
}

std::string Testes::definirFalha(const json& regra) {
  std::string caminho;
  long long vezes = 0;
  if (!regraValida(regra, caminho, vezes)) return "regra de falha malformada";
  if (caminho.empty()) return "falta o caminho da falha";
  std::lock_guard g(trava_);
  // One rule per path: a second one for the same path replaces the first and its remaining count,
  // even when their "metodo" differs.
  falhas_[caminho] = {regra, vezes};
  return "";
}

bool Testes::falhar(const json& regra) { return definirFalha(regra).empty(); }

void Testes::semFalhas() {
  std::lock_guard g(trava_);
  falhas_.clear();
}

// On true, depois() has already run here. On false, the entry keeps status 0 until the caller runs
// depois() on this thread.
bool Testes::antes(const httplib::Request& q, httplib::Response& r, bool& perder,
                   const std::function<std::optional<std::string>()>& lerCorpo) {
  // A copy, because the rule may be erased or replaced by another thread once the lock is
  // released.
  json regra;
  {
    std::lock_guard g(trava_);
    json cab = json::object();
    // A header sent more than once keeps only the last value visited.
    for (const auto& [k, v] : q.headers) cab[k] = v;
    std::string consulta = q.target.find('?') == std::string::npos ? "" : q.target.substr(q.target.find('?') + 1);
    pedidos_.push_back(json{{"n", ++numero_}, {"em", relogio::milis()}, {"metodo", q.method},
                            {"caminho", q.path}, {"consulta", consulta}, {"cabecalhos", cab},
                            {"corpo", ""}, {"status", 0}});
    if (pedidos_.size() > 5000) pedidos_.pop_front();
    registroAtual = numero_;
    // The control paths are logged but exempt from faults, so a rule on "/" cannot block its own
    // removal.
    if (!q.path.starts_with("/teste/")) {
      // The first match in key order wins, not the most specific: "/api/" is tried before
      // "/api/x". A rule whose method or computer differs lets the search go on.
      for (auto it = falhas_.begin(); it != falhas_.end(); ++it) {
        if (!casa(it->first, q.path)) continue;
        std::string metodo;
        (void)membro(it->second.regra, "metodo", metodo);  // checked by regraValida
        if (!metodo.empty() && metodo != q.method) continue;
        std::string computador;
        (void)membro(it->second.regra, "computador", computador);
        if (!computador.empty() && computador != q.get_header_value("X-Tavik-Computador")) continue;
        regra = it->second.regra;
        // With "vezes" 2, the first match leaves 1 and the second erases the rule. A count of 0 is
        // not decremented, so that rule stays.
        if (it->second.restam > 0 && --it->second.restam == 0) falhas_.erase(it);
        break;
      }
    }
  }
  atrasoDepoisAtual = 0;
  if (regra.is_null()) return false;
  (void)membro(regra, "atrasoDepois", atrasoDepoisAtual);
  // every member below was checked by regraValida when the rule came in
  long long atraso = 0;
  (void)membro(regra, "atraso", atraso);
  if (atraso > 0) std::this_thread::sleep_for(std::chrono::milliseconds(atraso));
  bool corta = false;
  (void)membro(regra, "cortar", corta);
  (void)membro(regra, "perder", perder);
  // Precedence is "cortar", then "tamanho", then "status"; a rule with none of them lets the
  // handler work.
  if (corta) {
    cortar(q);
    depois(q, r, false);
    return true;
  }
  long long tamanho = 0;
  (void)membro(regra, "tamanho", tamanho);
  if (tamanho > 0) {
    r.status = 200;
    // The two quotes count towards the size: 10 gives eight "x". Sizes 1 and 2 both give an empty
    // JSON string of two bytes.
    r.set_content("\"" + std::string(size_t(std::max(tamanho - 2, 0LL)), 'x') + "\"", "application/json");
    depois(q, r, false);
    return true;
  }
  int status = 0;
  (void)membro(regra, "status", status);
  if (status > 0) {
    bool ler = false;
    (void)membro(regra, "lerCorpo", ler);
    if (ler && lerCorpo)
      if (auto c = lerCorpo()) anotarCorpo(*c);
    r.status = status;
    std::string corpo = jsonCompacto(json{{"erro", "falha injetada"}});
    (void)membro(regra, "corpo", corpo);
    r.set_content(corpo, "application/json; charset=utf-8");
    r.set_header("X-Tavik-Falha", "1");  // as written: the library must not fill an empty body
    if (auto it = regra.find("cabecalhos"); it != regra.end() && it->is_object())
      for (const auto& [k, v] : it->items())
        if (v.is_string()) r.set_header(k, v.get<std::string>());
    depois(q, r, false);
    return true;
  }
  return false;
}

json* Testes::registro() {
  // Searched from the newest, where a running request usually is. The pointer holds only under
  // trava_, as other threads may drop entries.
  for (auto it = pedidos_.rbegin(); it != pedidos_.rend(); ++it)
    if ((*it)["n"] == registroAtual) return &*it;
  return nullptr;  // left the log: 5000 came after it
}

void Testes::anotarCorpo(const std::string& corpo) {
  std::lock_guard g(trava_);
  json* e = registro();
  if (!e) return;
  (*e)["corpo"] = corpo;
  if (utf8Valido(corpo)) return;
  // JSON carries no raw bytes: a binary body also goes whole in Base64
  std::string b64(4 * ((corpo.size() + 2) / 3), '\0');
  // Each started group of three bytes takes four characters, so 4 bytes give 8. The NUL that
  // EVP_EncodeBlock appends falls on the string's own terminator.
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), reinterpret_cast<const unsigned char*>(corpo.data()),
                  int(corpo.size()));
  (*e)["corpo64"] = b64;
}

void Testes::depois(const httplib::Request& q, const httplib::Response& r, bool perder) {
  {
    std::lock_guard g(trava_);
    // A lost answer is logged as 0, whatever the handler set. The entry may be gone, as after
    // DELETE "/teste/pedidos".
    if (json* e = registro()) (*e)["status"] = perder ? 0 : r.status;
    registroAtual = 0;
  }
  if (atrasoDepoisAtual > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::exchange(atrasoDepoisAtual, 0)));
  if (perder) cortar(q);
}
