// A stand-in for Meta's Graph API as the WhatsApp sender meets it, for tests: HTTPS on 127.0.0.1
// with the certificate it is given, the Bearer token checked, text, template and document messages
// and PDF uploads checked as Meta checks them, and refusals in Meta's error object. The request log
// and fault injection are tavik-nuvem's test mode (service/teste.hpp), on the same paths.
//
//   meta-graph-falso --cert ARQ --chave ARQ --token TOKEN [--app ID --segredo S --waba ID --numero ID]
//
// The app's secret checks the app access token of "/debug_token"; the WhatsApp Business Account
// lists the number in "/{waba}/phone_numbers".
// Webhooks go as Meta posts them: to the callback of "/{app}/subscriptions", signed with the app's
// secret ("X-Hub-Signature-256"), one at a time in order, a refused one tried again with back-off
// (five tries). Each accepted message gets the statuses of "/teste/estados" (by default "sent",
// "delivered", "read") with their pricing; a free text to a number that wrote nothing in 24 h is
// accepted and then gets "failed" with code 131047. Control paths: POST "/teste/entrada"
// {"mensagem", "nome", "vezes", "assinaturaErrada"} posts an incoming message of any type,
// POST "/teste/estado" {"id", "status", "recipient_id"} one status, GET "/teste/webhooks" the
// deliveries made ({"status", "tentativas"} each).
// Paths may begin with a Graph version ("/v23.0"). The first line on standard output is "meta-graph-falso ouvindo em https://127.0.0.1:<port>".
#include <httplib.h>
#include <signal.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <optional>
#include <string>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/resumo.hpp"
#include "service/teste.hpp"

namespace {
// The original Content-Type of a multipart request while its body is read: the library would parse
// such a body itself and keep none of its bytes, so it is read as plain bytes (see main).
constexpr const char* tipoOriginal = "X-Falso-Content-Type";

// Feeds message, media, template and upload ids, verification challenges and trace ids alike, so a
// number is not reused across those kinds. It is atomic because the server answers requests on
// several threads.
std::atomic<long long> sequencia{0};

// Status and code are separate: the HTTP status goes on the response, the Graph code into the
// body, as in 401 with code 190. Being void, it lets a handler refuse and leave in one statement,
// "return erroMeta(...)".
void erroMeta(httplib::Response& r, int status, int codigo, const std::string& msg, const std::string& detalhes = "",
              const std::string& tipo = "OAuthException") {
  json e = {{"message", msg}, {"type", tipo}, {"code", codigo}, {"error_subcode", 2494010},
            {"fbtrace_id", "AbCdEfGhIjK" + std::to_string(++sequencia)}};
  if (!detalhes.empty()) e["error_data"] = {{"details", detalhes}};
  r.status = status;
  r.set_content(json{{"error", e}}.dump(), "application/json");
}

// A value that is not an object, such as what json::parse gives here for malformed text, reads as
// "". Handlers can therefore look up fields before knowing whether the body parsed, and the
// required-field checks do the refusing.
std::string texto(const json& j, const char* k) {
  std::string v;
  return j.is_object() && membro(j, k, v) ? v : "";
}

// Meta checks each kind of message for its own object.
std::string problemaDaMensagem(const json& m) {
  // The checks run in this order and the first failure is the one reported. An empty result means
  // the message is acceptable.
  if (texto(m, "messaging_product") != "whatsapp") return "messaging_product must be whatsapp";
  if (texto(m, "to").empty()) return "to is required";
  std::string tipo = texto(m, "type");
  // The message's "type" is also the name of the member holding its content: {"type": "text",
  // "text": {"body": "oi"}} reads m["text"]. When that member is absent the value is null, so the
  // checks below see empty fields and refuse.
  const json& o = m.is_object() && m.contains(tipo) ? m[tipo] : json();
  if (tipo == "text") return texto(o, "body").empty() ? "text.body is required" : "";
  if (tipo == "template") {
    if (texto(o, "name").empty()) return "template.name is required";
    return o.contains("language") && !texto(o["language"], "code").empty() ? "" : "template.language.code is required";
  }
  if (tipo == "document") return texto(o, "id").empty() && texto(o, "link").empty() ? "document.id is required" : "";
  return "unsupported message type";
}

// The highest placeholder number of a template body.
size_t variaveis(const std::string& t) {
  // It takes the highest number, not a count of placeholders: "{{1}} and {{3}}" gives 3, "{{2}}
  // {{2}}" gives 2, and a text without any gives 0. Names between the braces do not match.
  static const std::regex marca(R"(\{\{([0-9]+)\}\})");
  size_t n = 0;
  for (std::sregex_iterator it(t.begin(), t.end(), marca), fim; it != fim; ++it)
    n = std::max<size_t>(n, std::stoul((*it)[1].str()));
  return n;
}

// Header names are the map's keys, so a header repeated within one part keeps its last value.
struct Parte {
  std::map<std::string, std::string> cabecalhos;  // names in lower case
  std::string corpo;
};

// The parts of a multipart/form-data body; nothing when it is not well formed.
std::optional<std::vector<Parte>> partes(const std::string& corpo, const std::string& tipo) {
  auto b = tipo.find("boundary=");
  // Everything after "boundary=" to the end of the header counts as the boundary, so that
  // parameter has to come last and without quotes. The 9 is the length of "boundary=".
  if (!tipo.starts_with("multipart/form-data") || b == std::string::npos) return std::nullopt;
  std::string fronteira = "--" + tipo.substr(b + 9);
  std::vector<Parte> r;
  size_t i = corpo.find(fronteira);
  // The body must open with the delimiter itself; text before the first part is refused.
  if (i != 0) return std::nullopt;
  for (;;) {
    // On each pass i stands at the start of a delimiter. What follows it decides: "--" closes the
    // body and returns the parts, a line break opens another part, and anything else makes the
    // body malformed.
    i += fronteira.size();
    if (corpo.compare(i, 2, "--") == 0) return r;
    if (corpo.compare(i, 2, "\r\n") != 0) return std::nullopt;
    i += 2;
    size_t fimCab = corpo.find("\r\n\r\n", i);
    // The line break before a delimiter belongs to the delimiter, so searching for both together
    // keeps it out of the part's content.
    size_t prox = corpo.find("\r\n" + fronteira, i);
    if (fimCab == std::string::npos || prox == std::string::npos || fimCab > prox) return std::nullopt;
    Parte p;
    for (size_t l = i; l < fimCab;) {
      size_t fim = corpo.find("\r\n", l);
      if (fim == std::string::npos || fim > fimCab) fim = fimCab;
      std::string linha = corpo.substr(l, fim - l);
      auto dois = linha.find(':');
      if (dois == std::string::npos) return std::nullopt;
      std::string nome = linha.substr(0, dois);
      // Lower-casing lets later lookups use "content-type" however the client wrote it. The cast
      // is needed because tolower is undefined for the negative values a plain char may hold.
      for (char& c : nome) c = char(std::tolower(static_cast<unsigned char>(c)));
      p.cabecalhos[nome] = linha.substr(linha.find_first_not_of(' ', dois + 1));
      l = fim + 2;
    }
    // The 4 is the blank line that ends the headers: with fimCab at 100 and prox at 109, the
    // content starts at 104 and is 5 bytes long.
    p.corpo = corpo.substr(fimCab + 4, prox - fimCab - 4);
    r.push_back(std::move(p));
    // Skips only the line break, leaving i on the delimiter as it was on the first pass; the top
    // of the loop then steps over it.
    i = prox + 2;
  }
}

// Meta's webhook sender: one body at a time, in order, to the subscribed callback.
class Webhooks {
 public:
  // The sending thread runs from construction, before a callback is known. Bodies queued in that
  // time are taken off the queue and recorded as not attempted, not held back for a later
  // subscription.
  Webhooks(std::string segredo, std::string numero, std::string waba)
      : segredo_(std::move(segredo)), numero_(std::move(numero)), waba_(std::move(waba)), fio_([this] { laco(); }) {}
  ~Webhooks() {
    {
      // The flag changes under the mutex so that the thread cannot test it, miss the notification
      // and then sleep for good. Bodies still queued are dropped, and join waits for a request
      // already under way to finish or time out.
      std::lock_guard g(m_);
      fim_ = true;
    }
    cv_.notify_all();
    fio_.join();
  }
  // Takes effect from the next body taken off the queue; one already being tried keeps the
  // callback it started with. Checking that the callback answers is left to the subscriptions
  // route, which calls this last.
  void assinar(const std::string& callback) {
    std::lock_guard g(m_);
    callback_ = callback;
  }
  // A change of the number with these members ("messages", "statuses", "contacts").
  void enviar(const json& valor, bool assinaturaErrada = false) {
    // Works on a copy because the envelope's own members are added to it; the caller's value stays
    // as it was and can be sent again.
    json v = valor;
    v["messaging_product"] = "whatsapp";
    v["metadata"] = {{"display_phone_number", numero_}, {"phone_number_id", numero_}};
    json corpo = {{"object", "whatsapp_business_account"},
                  {"entry", {{{"id", waba_}, {"changes", {{{"field", "messages"}, {"value", v}}}}}}}};
    {
      std::lock_guard g(m_);
      // Serialised once, here, so every attempt posts the same bytes and the signature is computed
      // over exactly what is sent.
      fila_.push_back({corpo.dump(), assinaturaErrada});
    }
    cv_.notify_all();
  }
  json entregas() {
    // Returns a copy made under the lock, since the sending thread appends to the list while
    // handlers read it.
    std::lock_guard g(m_);
    return entregas_;
  }

 private:
  std::string assinatura(const std::string& chave, const std::string& corpo) {
    // HMAC-SHA256 of the raw body keyed with the app secret: 32 bytes, so 64 hexadecimal digits
    // after "sha256=". A receiver has to verify the bytes as they arrived, because parsing and
    // writing the JSON again could change them.
    unsigned char mac[32];
    size_t n = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, chave.data(), chave.size(),
              reinterpret_cast<const unsigned char*>(corpo.data()), corpo.size(), mac, sizeof mac, &n);
    return "sha256=" + hexMinusculo(mac, n);
  }
  void laco() {
    std::unique_lock g(m_);
    for (;;) {
      cv_.wait(g, [&] { return fim_ || !fila_.empty(); });
      // Tested before the queue, so shutting down wins over work still waiting.
      if (fim_) return;
      // A copy, not a reference: the next line destroys the queue's element.
      auto [corpo, errada] = fila_.front();
      fila_.pop_front();
      std::string callback = callback_;
      // The lock is let go for the whole HTTP exchange. Otherwise a slow callback would hold up
      // enviar, assinar and entregas, and with them the handlers that call them.
      g.unlock();
      // These values stay when no usable callback is set: status 0 after 0 attempts.
      json entrega = {{"status", 0}, {"tentativas", 0}};
      static const std::regex partes(R"((https?://[^/]+)(/.*))");
      std::smatch m;
      if (std::regex_match(callback, m, partes)) {
        httplib::Client cli(m[1].str());
        cli.set_connection_timeout(5);
        cli.set_read_timeout(10);
        // A wrong signature comes from a different key, so the header is well formed and only its
        // verification fails.
        httplib::Headers h = {{"X-Hub-Signature-256", assinatura(errada ? segredo_ + "-errado" : segredo_, corpo)}};
        for (int i = 0; i < 5; ++i) {
          entrega["tentativas"] = i + 1;
          auto r = cli.Post(m[2].str(), h, corpo, "application/json");
          // Status 0 stands for no HTTP answer at all, such as a refused connection or a timeout.
          entrega["status"] = r ? r->status : 0;
          // Only 200 ends the attempts; another success status such as 204 is tried again like a
          // failure.
          if (r && r->status == 200) break;
          std::unique_lock espera(m_);
          // The pauses double: 100, 200, 400, 800 and 1600 ms, the last one after the fifth
          // attempt. The predicate looks at fim_ alone, so a newly queued body does not cut a
          // pause short, while shutdown does. The lock taken for the wait ends with the iteration,
          // which is what allows g to be locked again below.
          if (cv_.wait_for(espera, std::chrono::milliseconds(100 << i), [&] { return fim_; })) return;
        }
      }
      g.lock();
      // Recorded only once the attempts are over, with the last status, so a body still being
      // retried is not yet in the list. After five failures the body is given up and the next one
      // goes.
      entregas_.push_back(entrega);
    }
  }
  const std::string segredo_, numero_, waba_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, bool>> fila_;
  std::string callback_;
  json entregas_ = json::array();
  bool fim_ = false;
  // Declared last on purpose: members are initialised in declaration order, and the thread uses
  // the mutex, the queue and the flag as soon as it starts.
  std::thread fio_;
};

// Wall-clock Unix seconds, used for the timestamps in webhooks and for measuring the 24-hour and
// 5-minute limits.
long long agoraS() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Given form-data; name="file"; filename="a.pdf" it returns "file"; the 6 is the length of name="
// with its opening quote. A part without the header or the name gives "", which matches none of
// the names the upload route looks for.
std::string nomeDaParte(const Parte& p) {
  auto it = p.cabecalhos.find("content-disposition");
  if (it == p.cabecalhos.end()) return "";
  auto n = it->second.find("name=\"");
  if (n == std::string::npos) return "";
  return it->second.substr(n + 6, it->second.find('"', n + 6) - n - 6);
}
}  // namespace

int main(int argc, char** argv) {
  // Writing to a connection the other side has closed would otherwise end the process with a
  // signal; ignored, it becomes an ordinary write error.
  signal(SIGPIPE, SIG_IGN);
  std::map<std::string, std::string> o;
  // Options are read strictly in pairs, so a last argument without a value is skipped, and an
  // unknown option is stored without complaint.
  for (int i = 1; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
  if (o["--cert"].empty() || o["--chave"].empty() || o["--token"].empty()) {
    std::cerr << "uso: meta-graph-falso --cert ARQ --chave ARQ --token TOKEN\n";
    return 2;
  }
  // The last four may be absent. The routes that compare an id in the path with app or waba then
  // find no match, since their patterns need at least one digit.
  const std::string token = o["--token"], app = o["--app"], segredo = o["--segredo"], waba = o["--waba"],
                    numero = o["--numero"];
  Testes testes;
  // The handlers below hold references to these locals, so they are declared before the server and
  // outlive it.
  Webhooks webhooks(segredo, numero, waba);
  std::mutex conversasTrava;
  // conversasTrava guards this map and estados. Keys are compared as text: the "from" of an
  // incoming message has to be written exactly like the "to" of the reply.
  std::map<std::string, long long> escreveu;  // number → when it last wrote
  std::vector<std::string> estados = {"sent", "delivered", "read"};
  httplib::SSLServer srv(o["--cert"].c_str(), o["--chave"].c_str());
  if (!srv.is_valid()) {
    std::cerr << "meta-graph-falso: certificado inválido\n";
    return 1;
  }

  srv.set_pre_routing_handler([&](const httplib::Request& q, httplib::Response&) {
    std::string tipo = q.get_header_value("Content-Type");
    if (tipo.starts_with("multipart/")) {
      // the request object is the server's own, not a constant: renamed, the body arrives as bytes
      auto& pedido = const_cast<httplib::Request&>(q);
      // Headers may repeat, so emplace alone would add a second Content-Type beside the first. The
      // real value travels under the private name until the wrapper below puts it back.
      pedido.headers.erase("Content-Type");
      pedido.headers.emplace("Content-Type", "application/octet-stream");
      pedido.headers.emplace(tipoOriginal, tipo);
    }
    // Lets the normal routing go on; the handler has only changed the headers.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Every Graph path: logged and faulted once its body is read (an answer given before would leave
  // the body in the kept-alive connection).
  auto graph = [&](std::function<void(const httplib::Request&, httplib::Response&)> trabalho) {
    // trabalho is captured by value because graph's parameter is gone by the time a request
    // arrives; testes lives in main and is held by reference.
    return [&testes, trabalho](const httplib::Request& q, httplib::Response& r) {
      if (q.has_header(tipoOriginal)) {
        // the log shows the request as it came
        auto& pedido = const_cast<httplib::Request&>(q);
        std::string tipo = q.get_header_value(tipoOriginal);
        pedido.headers.erase("Content-Type");
        pedido.headers.erase(tipoOriginal);
        pedido.headers.emplace("Content-Type", tipo);
      }
      bool perder = false;
      // True means the request ends here, without running the route's own work. Otherwise perder
      // carries what was decided now over to depois.
      if (testes.antes(q, r, perder)) return;
      // An early return inside trabalho leaves only trabalho, so refused requests go through
      // depois as well.
      trabalho(q, r);
      if (r.status == -1) r.status = 200;  // what the library would send; the log shows it
      testes.depois(q, r, perder);
    };
  };

  // Guards modelos, envios and alcas together, because creating a template checks its header
  // against the upload handles.
  std::mutex modelosTrava;
  std::vector<json> modelos;
  std::map<std::string, size_t> envios;  // upload session → the length announced
  std::set<std::string> alcas;            // handles of finished uploads
  // Callers must already hold modelosTrava, which is not recursive and so cannot be taken again
  // here. Name and language together identify a template: {"name": "aviso", "language": "pt_BR",
  // "status": "APPROVED"} sent over a pending one changes its status and keeps its id and
  // category.
  auto guardarModelo = [&](json m) {
    for (auto& t : modelos)
      if (t["name"] == m["name"] && t["language"] == m["language"]) {
        for (auto& [k, v] : m.items()) t[k] = v;
        return;
      }
    m["id"] = std::to_string(500000 + ++sequencia);
    if (!m.contains("category")) m["category"] = "UTILITY";
    if (!m.contains("rejected_reason")) m["rejected_reason"] = "NONE";
    // how many values its body takes, when its text is known
    if (m.contains("texto")) m["variaveis"] = variaveis(m["texto"].get<std::string>());
    modelos.push_back(std::move(m));
  };
  // Serves both control paths: DELETE clears the log or the faults, the log's path otherwise
  // returns the requests filtered by "caminho", and the faults' path defines a fault from the
  // body.
  auto controle = [&](const httplib::Request& q, httplib::Response& r) {
    const bool log = q.path == "/teste/pedidos";
    json v = json{{"ok", true}};
    r.status = 200;
    if (q.method == "DELETE") {
      log ? testes.esquecerPedidos() : testes.semFalhas();
    } else if (log) {
      // Chosen by path alone, so a POST to the log lists it just as a GET does.
      v = testes.pedidos(q.get_param_value("caminho"));
    } else if (std::string e = testes.definirFalha(json::parse(q.body, nullptr, false)); !e.empty()) {
      r.status = 400;
      v = json{{"erro", e}};
    }
    r.set_content(jsonCompacto(v), "application/json");
  };
  for (const char* c : {"/teste/pedidos", "/teste/falhas"}) {
    srv.Get(c, controle);
    srv.Post(c, controle);
    srv.Delete(c, controle);
  }

  auto autorizado = [&](const httplib::Request& q, httplib::Response& r) {
    // Noted before the token is checked, so refused requests have their body noted too.
    testes.anotarCorpo(q.body);
    if (q.get_header_value("Authorization") == "Bearer " + token) return true;
    // The refusal is already written when this returns false; the caller only has to leave.
    erroMeta(r, 401, 190, "Invalid OAuth access token - Cannot parse access token");
    return false;
  };
  // The version prefix is optional: "/v23.0/123/messages" and "/123/messages" both capture 123.
  // The captured id is not compared with the configured number, so any numeric sender is accepted.
  srv.Post(R"((?:/v[0-9]+\.[0-9])?/([0-9]+)/messages)", graph([&](const httplib::Request& q, httplib::Response& r) {
    if (!autorizado(q, r)) return;
    // With exceptions turned off, malformed JSON gives a value that is no object; it is then
    // refused for its missing messaging_product.
    auto m = json::parse(q.body, nullptr, false);
    // a read mark: Meta answers it without a message
    if (m.is_object() && texto(m, "status") == "read") {
      if (texto(m, "messaging_product") != "whatsapp" || !texto(m, "message_id").starts_with("wamid."))
        return erroMeta(r, 400, 100, "(#100) Invalid parameter", "message_id is required");
      return r.set_content(json{{"success", true}}.dump(), "application/json");
    }
    if (std::string p = problemaDaMensagem(m); !p.empty())
      return erroMeta(r, 400, 100, "(#100) Invalid parameter", p);
    // a template goes only when approved in that language, with one value per variable
    if (texto(m, "type") == "template") {
      const json& t = m["template"];
      // Held to the end of this block, since achado points into the list and another request could
      // add to it and move its elements.
      std::lock_guard g(modelosTrava);
      const json* achado = nullptr;
      for (const auto& x : modelos)
        if (x["name"] == t["name"] && x["language"] == t["language"]["code"]) achado = &x;
      // An unknown template and one not yet approved get the same answer.
      if (!achado || (*achado)["status"] != "APPROVED")
        return erroMeta(r, 404, 132001, "(#132001) Template name does not exist in the translation");
      // Stays 0 when no body component brings parameters, which suits a template without
      // variables. With a body using {{1}} and {{2}}, sending one value gives 1 against 2 and the
      // refusal 132000. Component types are lower case here, upper case when a template is
      // created.
      size_t n = 0;
      for (const auto& c : t.contains("components") ? t["components"] : json::array())
        if (texto(c, "type") == "body" && c.contains("parameters")) n = c["parameters"].size();
      if (achado->contains("variaveis") && n != (*achado)["variaveis"].get<size_t>())
        return erroMeta(r, 400, 132000, "(#132000) Number of parameters does not match the expected number of params");
    }
    std::string wamid = "wamid.FALSO" + std::to_string(++sequencia), para = texto(m, "to");
    json resposta = {{"messaging_product", "whatsapp"},
                     {"contacts", json::array({{{"input", m["to"]}, {"wa_id", m["to"]}}})},
                     {"messages", json::array({{{"id", wamid}}})}};
    // The statuses are queued below while this answer is still to be sent, so the callback may
    // receive "sent" before the client has read the message id.
    r.set_content(resposta.dump(), "application/json");
    bool template_ = texto(m, "type") == "template";
    // Held while webhooks are queued, which takes the sender's own mutex inside this one. The
    // sender does not take conversasTrava, so the two cannot block each other.
    std::lock_guard g(conversasTrava);
    auto w = escreveu.find(para);
    json base = {{"id", wamid}, {"timestamp", std::to_string(agoraS())}, {"recipient_id", para}};
    // The limit applies to free text only; templates and documents skip it. A number last heard
    // from exactly 86400 seconds ago still passes, one second more fails.
    if (texto(m, "type") == "text" && (w == escreveu.end() || agoraS() - w->second > 86400)) {
      base["status"] = "failed";
      base["errors"] = {{{"code", 131047}, {"title", "Re-engagement message"},
                         {"message", "Re-engagement message"},
                         {"error_data", {{"details", "Message failed to send because more than 24 hours have passed"}}}}};
      // The HTTP answer stays a success; the failure is told only through the webhook, and the
      // return keeps the usual statuses from following it.
      webhooks.enviar({{"statuses", {base}}});
      return;
    }
    // Each status goes in a webhook of its own, and the single sending thread keeps them in the
    // order of the list. An empty list sends none.
    for (const auto& st : estados) {
      json s = base;
      s["status"] = st;
      // The category depends only on whether the message is a template, not on the category stored
      // with that template.
      s["pricing"] = {{"billable", true}, {"category", template_ ? "utility" : "service"}, {"pricing_model", "PMP"}};
      webhooks.enviar({{"statuses", {s}}});
    }
  }));
  srv.Post(R"((?:/v[0-9]+\.[0-9])?/([0-9]+)/media)", graph([&](const httplib::Request& q, httplib::Response& r) {
    if (!autorizado(q, r)) return;
    // The wrapper has already put the original Content-Type back, so the boundary can be read from
    // it here.
    auto ps = partes(q.body, q.get_header_value("Content-Type"));
    if (!ps) return erroMeta(r, 400, 100, "(#100) Invalid parameter", "multipart/form-data body expected");
    bool produto = false, arquivo = false;
    for (const auto& p : *ps) {
      std::string nome = nomeDaParte(p);
      if (nome == "messaging_product") produto = p.corpo == "whatsapp";
      // A file part without its own Content-Type does not count as a file. The type must equal
      // "application/pdf" exactly, with no parameters after it, and the content must not be empty.
      if (nome == "file" && p.cabecalhos.contains("content-type"))
        arquivo = p.cabecalhos.at("content-type") == "application/pdf" && !p.corpo.empty();
    }
    if (!produto) return erroMeta(r, 400, 100, "(#100) The parameter messaging_product is required.");
    if (!arquivo) return erroMeta(r, 400, 131053, "Media upload error", "file part with application/pdf expected");
    // The id is not stored, so a document message may name any non-empty id, whether or not it
    // came from here.
    r.set_content(json{{"id", std::to_string(900000000 + ++sequencia)}}.dump(), "application/json");
  }));

  // the token's inspection: the app access token in the query, never a Bearer header
  srv.Get(R"((?:/v[0-9]+\.[0-9])?/debug_token)", graph([&](const httplib::Request& q, httplib::Response& r) {
    if (q.has_header("Authorization"))
      return erroMeta(r, 400, 100, "(#100) debug_token takes the app access token in the query");
    // The app access token is the app id and the secret joined by a bar, as in "123|abc".
    if (app.empty() || q.get_param_value("access_token") != app + "|" + segredo)
      return erroMeta(r, 400, 190, "Invalid OAuth access token - Cannot parse access token");
    json escopos = json::array();
    for (const char* e : {"whatsapp_business_management", "whatsapp_business_messaging"})
      escopos.push_back({{"scope", e}, {"target_ids", json::array({waba})}});
    // A wrong input_token is not an error of the request: the answer is a success with is_valid
    // false.
    json d = {{"is_valid", q.get_param_value("input_token") == token}, {"app_id", app}, {"granular_scopes", escopos}};
    r.set_content(json{{"data", d}}.dump(), "application/json");
  }));
  srv.Get(R"((?:/v[0-9]+\.[0-9])?/([0-9]+)/phone_numbers)", graph([&](const httplib::Request& q, httplib::Response& r) {
    if (!autorizado(q, r)) return;
    json lista = json::array();
    // Another account gets an empty list, not a refusal.
    if (q.matches[1] == waba && !numero.empty()) lista.push_back({{"id", numero}});
    r.set_content(json{{"data", lista}}.dump(), "application/json");
  }));

  // Received media as Meta keeps them: the control path "/teste/midia" puts one in ({"id", "mime",
  // "corpo", "base64" (binary bytes, as a browser test has them) or "tamanho" (bytes made here),
  // "anunciado" (a "file_size" other than the body's), "redirecionar" (a URL the download is sent to)); its "url" lies on this host, needs the Bearer
  // token and stops working 5 minutes after it was given ("expirada" ends it at once).
  struct Midia {
    // The definition as it was posted, kept whole; the type, announced size, redirect and expiry
    // are read from it when the media is asked for.
    json def;
    std::string corpo;
  };
  std::mutex midiasTrava;
  std::map<std::string, Midia> midias;
  // Set after the routes are registered but before the server listens; the handler reads it by
  // reference when it builds a URL.
  int portaPropria = 0;
  // Not wrapped in graph, so setting up media is neither logged nor subject to injected faults.
  srv.Post("/teste/midia", [&](const httplib::Request& q, httplib::Response& r) {
    auto j = json::parse(q.body, nullptr, false);
    if (!j.is_object() || !j.contains("id")) return erroMeta(r, 400, 100, "{\"id\", ...} expected");
    Midia m{j, j.value("corpo", "")};
    if (j.contains("base64")) {
      auto b = j["base64"].is_string() ? base64Decodificar(j["base64"].get<std::string>()) : std::nullopt;
      if (!b) return erroMeta(r, 400, 100, "base64 inválido");
      // Replaces the text of "corpo" when both are given, while "tamanho" below appends to
      // whichever is there.
      m.corpo = *b;
    }
    if (j.contains("tamanho"))
      for (long long i = 0, n = j["tamanho"].get<long long>(); i < n; ++i) m.corpo += char((i * 31 + 7) % 251);
    std::lock_guard g(midiasTrava);
    midias[j["id"].get<std::string>()] = std::move(m);
    // Read back from the map because m has been moved from. An id already in use is overwritten.
    r.set_content(json{{"sha256", hexSHA256(midias[j["id"].get<std::string>()].corpo)}}.dump(), "application/json");
  });
  srv.Get(R"(/midia/([A-Za-z0-9]+))", graph([&](const httplib::Request& q, httplib::Response& r) {
    if (q.get_header_value("Authorization") != "Bearer " + token)
      return erroMeta(r, 401, 190, "Invalid OAuth access token - Cannot parse access token");
    std::lock_guard g(midiasTrava);
    auto it = midias.find(q.matches[1].str());
    // "t" is the second the URL was given out: with t=1000 it works up to 1300 and is refused from
    // 1301. A missing "t" reads as 0 and counts as expired.
    long long dada = std::atoll(q.get_param_value("t").c_str());
    if (it == midias.end() || it->second.def.value("expirada", false) || agoraS() - dada > 300)
      return erroMeta(r, 404, 100, "Unsupported get request. Object does not exist");
    if (std::string para = it->second.def.value("redirecionar", ""); !para.empty()) return r.set_redirect(para);
    // The library asks for the content after this handler has returned and released the lock, so
    // the provider shares ownership of its own copy; a change to the media meanwhile cannot
    // disturb the download.
    auto corpo = std::make_shared<std::string>(it->second.corpo);
    r.set_content_provider(corpo->size(), "application/octet-stream",
                           [corpo](size_t desde, size_t n, httplib::DataSink& s) { return s.write(corpo->data() + desde, n); });
  }));

  // The number as Meta shows it, or a media object.
  srv.Get(R"((?:/v[0-9]+\.[0-9])?/([0-9A-Za-z]+))", graph([&](const httplib::Request& q, httplib::Response& r) {
    if (!autorizado(q, r)) return;
    {
      std::lock_guard g(midiasTrava);
      if (auto it = midias.find(q.matches[1].str()); it != midias.end()) {
        const Midia& m = it->second;
        // Every lookup stamps the current time, so asking again for the same media gives a URL
        // with a fresh five minutes.
        std::string url = "https://127.0.0.1:" + std::to_string(portaPropria) + "/midia/" + it->first +
                          "?t=" + std::to_string(agoraS());
        return r.set_content(json{{"url", url}, {"mime_type", m.def.value("mime", "application/octet-stream")},
                                  {"sha256", hexSHA256(m.corpo)},
                                  {"file_size", m.def.value("anunciado", (long long)m.corpo.size())},
                                  {"id", it->first}, {"messaging_product", "whatsapp"}}.dump(),
                             "application/json");
      }
    }
    // Stored media have been looked for first, whatever their id looks like. Of the rest, an id
    // with letters is refused and a purely numeric one is answered as a phone number.
    if (q.matches[1].str().find_first_not_of("0123456789") != std::string::npos)
      return erroMeta(r, 400, 100, "Unsupported get request. Object with ID '" + q.matches[1].str() + "' does not exist");
    r.set_content(json{{"display_phone_number", "+55 11 98765-4321"}, {"verified_name", "Clínica Sorriso Leve"},
                       {"quality_rating", "GREEN"}, {"id", q.matches[1].str()}}.dump(),
                  "application/json");
  }));

  // Templates: Meta's list in pages, creation checked as Meta checks it; the control path
  // "/teste/modelos" puts templates in or changes their status ([{"name", "language", "status",
  // "category", "rejected_reason"}]).
  srv.Post("/teste/modelos", [&](const httplib::Request& q, httplib::Response& r) {
    auto l = json::parse(q.body, nullptr, false);
    if (!l.is_array()) return erroMeta(r, 400, 100, "a list of templates");
    std::lock_guard g(modelosTrava);
    // Updates or adds each entry, which is how a template left PENDING by the creation route
    // becomes APPROVED and can be sent.
    for (auto& m : l) guardarModelo(m);
    r.set_content(json{{"ok", true}}.dump(), "application/json");
  });
  srv.Get(R"((?:/v[0-9]+\.[0-9])?/([0-9]+)/message_templates)", graph([&](const httplib::Request& q, httplib::Response& r) {
    if (!autorizado(q, r)) return;
    if (q.matches[1] != waba) return erroMeta(r, 400, 100, "Unsupported get request.");
    size_t limite = q.has_param("limit") ? std::stoul(q.get_param_value("limit")) : 25;
    // The cursor is a position in the list. With 60 templates and a limit of 25, after=25 returns
    // positions 25 to 49 and the cursor 50; the page after that ends at 60 and has no "next".
    size_t de = q.has_param("after") ? std::stoul(q.get_param_value("after")) : 0;
    std::lock_guard g(modelosTrava);
    json d = json::array();
    for (size_t i = de; i < modelos.size() && i < de + limite; ++i) {
      json t;
      // Indexing a changeable json object creates a missing member as null, so this read can write
      // to the list and needs the lock.
      for (const char* k : {"name", "status", "language", "category", "rejected_reason", "id"}) t[k] = modelos[i][k];
      d.push_back(t);
    }
    size_t ate = std::min(modelos.size(), de + limite);
    json pag = {{"cursors", {{"before", std::to_string(de)}, {"after", std::to_string(ate)}}}};
    // Its presence tells the client that more follows; what this route reads back is the "after"
    // value.
    if (ate < modelos.size()) pag["next"] = "https://graph.facebook.com/next?after=" + std::to_string(ate);
    r.set_content(json{{"data", d}, {"paging", pag}}.dump(), "application/json");
  }));
  srv.Post(R"((?:/v[0-9]+\.[0-9])?/([0-9]+)/message_templates)", graph([&](const httplib::Request& q, httplib::Response& r) {
    if (!autorizado(q, r)) return;
    if (q.matches[1] != waba) return erroMeta(r, 400, 100, "Unsupported post request.");
    auto m = json::parse(q.body, nullptr, false);
    static const std::regex nomeValido("[a-z0-9_]{1,512}");
    std::string nome = texto(m, "name"), categoria = texto(m, "category"), idioma = texto(m, "language");
    // The whole name must match. A body that is not an object has an empty name and stops here.
    if (!std::regex_match(nome, nomeValido)) return erroMeta(r, 400, 100, "Invalid parameter", "name");
    if (categoria != "UTILITY" && categoria != "MARKETING" && categoria != "AUTHENTICATION")
      return erroMeta(r, 400, 100, "Invalid parameter", "category");
    if (idioma.empty()) return erroMeta(r, 400, 100, "Invalid parameter", "language");
    const json& comps = m.contains("components") ? m["components"] : json();
    bool corpo = false;
    std::string corpoTexto;
    // Held to the end of the handler: the handles, the duplicate check, the insertion and the
    // reading of the new id must see the same state.
    std::lock_guard g(modelosTrava);
    for (const auto& c : comps.is_array() ? comps : json::array()) {
      std::string tipo = texto(c, "type");
      if (tipo == "BODY") {
        std::string t = texto(c, "text");
        size_t n = variaveis(t);
        corpoTexto = t;
        const json* ex = c.contains("example") && c["example"].contains("body_text") ? &c["example"]["body_text"] : nullptr;
        // The samples are a list of lists, of which the first is checked: a body with {{1}} and
        // {{2}} needs [["a", "b"]]. As n is the highest number, {{1}} and {{3}} ask for three
        // samples.
        if (t.empty() || (n > 0 && (!ex || !ex->is_array() || ex->empty() || !(*ex)[0].is_array() || (*ex)[0].size() != n)))
          return erroMeta(r, 400, 100, "Invalid parameter", "body example must give one sample per variable");
        corpo = true;
      } else if (tipo == "HEADER") {
        // The handle must be one handed out by the upload route below, so a template with a
        // document header needs its sample uploaded first.
        const json* h = c.contains("example") && c["example"].contains("header_handle") ? &c["example"]["header_handle"] : nullptr;
        if (texto(c, "format") != "DOCUMENT" || !h || !h->is_array() || h->empty() || !(*h)[0].is_string() ||
            !alcas.contains((*h)[0].get<std::string>()))
          return erroMeta(r, 400, 100, "Invalid parameter", "header_handle of a finished upload expected");
      } else if (tipo == "BUTTONS") {
        for (const auto& b : c.contains("buttons") ? c["buttons"] : json::array())
          if (texto(b, "type") != "QUICK_REPLY" || texto(b, "text").empty() || texto(b, "text").size() > 100)
            return erroMeta(r, 400, 100, "Invalid parameter", "quick reply buttons");
      } else {
        return erroMeta(r, 400, 100, "Invalid parameter", "component type");
      }
    }
    if (!corpo) return erroMeta(r, 400, 100, "Invalid parameter", "a BODY component is required");
    // guardarModelo would merge into an existing template instead of refusing it, so the duplicate
    // has to be caught before the call.
    for (const auto& t : modelos)
      if (t["name"] == nome && t["language"] == idioma)
        return erroMeta(r, 400, 100, "Invalid parameter", "Message template already exists in this language");
    guardarModelo({{"name", nome}, {"language", idioma}, {"category", categoria}, {"status", "PENDING"}, {"texto", corpoTexto}});
    // The last element is the new template: the check above ruled out a merge, and the lock is
    // still held.
    r.set_content(json{{"id", modelos.back()["id"]}, {"status", "PENDING"}, {"category", categoria}}.dump(),
                  "application/json");
  }));
  // Meta's resumable upload: the session with the length to come, then the bytes under "OAuth".
  srv.Post(R"((?:/v[0-9]+\.[0-9])?/([0-9]+)/uploads)", graph([&](const httplib::Request& q, httplib::Response& r) {
    if (!autorizado(q, r)) return;
    if (q.matches[1] != app) return erroMeta(r, 400, 100, "Unsupported post request.");
    if (q.get_param_value("file_type") != "application/pdf" || q.get_param_value("file_name").empty())
      return erroMeta(r, 400, 100, "Invalid parameter", "file_name and file_type");
    std::lock_guard g(modelosTrava);
    // What follows "upload:" may hold only letters and digits, or the route that receives the
    // bytes would not match the id.
    std::string id = "upload:MTphdHRhY2htZW50" + std::to_string(++sequencia);
    envios[id] = std::stoul(q.get_param_value("file_length"));
    r.set_content(json{{"id", id}}.dump(), "application/json");
  }));
  srv.Post(R"((?:/v[0-9]+\.[0-9])?/(upload:[A-Za-z0-9]+))", graph([&](const httplib::Request& q, httplib::Response& r) {
    testes.anotarCorpo(q.body);
    // The scheme here is "OAuth", not "Bearer", so the shared authorisation check cannot be used.
    if (q.get_header_value("Authorization") != "OAuth " + token)
      return erroMeta(r, 401, 190, "Invalid OAuth access token - the upload takes OAuth");
    std::lock_guard g(modelosTrava);
    auto e = envios.find(q.matches[1].str());
    if (e == envios.end()) return erroMeta(r, 400, 100, "Invalid upload session");
    // The whole file has to come in one request from offset 0, with exactly the length announced
    // when the session was opened.
    if (q.get_header_value("file_offset") != "0" || q.has_header("Content-Type") || q.body.size() != e->second)
      return erroMeta(r, 400, 100, "Invalid parameter", "file_offset 0, no Content-Type, file_length bytes");
    std::string h = "4::aGFuZGxl" + std::to_string(++sequencia);
    // From now on a template header may name this handle. The session stays open, and sending the
    // bytes again gives another handle.
    alcas.insert(h);
    r.set_content(json{{"h", h}}.dump(), "application/json");
  }));
  // The app's webhook: like Meta, the callback must echo a challenge before it is taken.
  srv.Post(R"((?:/v[0-9]+\.[0-9])?/([0-9]+)/subscriptions)", graph([&](const httplib::Request& q, httplib::Response& r) {
    testes.anotarCorpo(q.body);
    if (q.has_header("Authorization")) return erroMeta(r, 400, 100, "subscriptions take the app access token");
    // This route takes the app access token as a parameter, in the same "app|secret" form as the
    // token inspection.
    if (q.matches[1] != app || q.get_param_value("access_token") != app + "|" + segredo)
      return erroMeta(r, 400, 190, "Invalid OAuth access token - Cannot parse access token");
    if (q.get_param_value("object") != "whatsapp_business_account" || q.get_param_value("fields").empty())
      return erroMeta(r, 400, 100, "Invalid parameter", "object and fields");
    std::string url = q.get_param_value("callback_url");
    static const std::regex partes(R"((https?://[^/]+)(/.*))");
    std::smatch m;
    if (!std::regex_match(url, m, partes)) return erroMeta(r, 400, 100, "Invalid parameter", "callback_url");
    std::string desafio = std::to_string(1000000000 + ++sequencia);
    httplib::Client cli(m[1].str());
    cli.set_connection_timeout(10);
    // The callback is called while the subscription request is still waiting, so its owner must be
    // able to answer one request during another. The verify token is encoded because it may
    // contain characters such as "&".
    auto v = cli.Get(m[2].str() + "?hub.mode=subscribe&hub.challenge=" + desafio +
                     "&hub.verify_token=" + httplib::detail::encode_query_param(q.get_param_value("verify_token")));
    if (!v || v->status != 200 || v->body != desafio)
      return erroMeta(r, 400, 2200, "(#2200) Callback verification failed with the following errors: HTTP Status Code = " +
                                        std::to_string(v ? v->status : 0));
    // Reached only after the challenge came back exactly; a failed verification leaves the earlier
    // callback in use.
    webhooks.assinar(url);
    r.set_content(json{{"success", true}}.dump(), "application/json");
  }));
  // Only acknowledges. Nothing is remembered, and webhooks go to the callback whether or not this
  // was called.
  srv.Post(R"((?:/v[0-9]+\.[0-9])?/([0-9]+)/subscribed_apps)", graph([&](const httplib::Request& q, httplib::Response& r) {
    if (!autorizado(q, r)) return;
    if (q.matches[1] != waba) return erroMeta(r, 400, 100, "Unsupported post request.");
    r.set_content(json{{"success", true}}.dump(), "application/json");
  }));

  srv.Post("/teste/estados", [&](const httplib::Request& q, httplib::Response& r) {
    auto j = json::parse(q.body, nullptr, false);
    std::lock_guard g(conversasTrava);
    // Replaces the list for messages sent from now on. A body without an "estados" array changes
    // nothing and is still answered as a success.
    if (j.is_object() && j.contains("estados") && j["estados"].is_array()) estados = j["estados"].get<std::vector<std::string>>();
    r.set_content(json{{"ok", true}}.dump(), "application/json");
  });
  srv.Post("/teste/entrada", [&](const httplib::Request& q, httplib::Response& r) {
    auto j = json::parse(q.body, nullptr, false);
    if (!j.is_object() || !j.contains("mensagem") || !j["mensagem"].is_object())
      return erroMeta(r, 400, 100, "{\"mensagem\": {...}} expected");
    json msg = j["mensagem"];
    if (!msg.contains("id")) msg["id"] = "wamid.ENTRADA" + std::to_string(++sequencia);
    if (!msg.contains("timestamp")) msg["timestamp"] = std::to_string(agoraS());
    std::string de = texto(msg, "from");
    {
      std::lock_guard g(conversasTrava);
      // Opens the 24-hour window for free text to this number, even when the webhook itself goes
      // out with a wrong signature.
      escreveu[de] = agoraS();
    }
    json valor = {{"messages", {msg}}};
    if (j.contains("nome")) valor["contacts"] = {{{"wa_id", de}, {"profile", {{"name", j["nome"]}}}}};
    int vezes = j.value("vezes", 1);
    // Each repetition is a delivery of its own with the same message id, so "vezes" 3 shows the
    // receiver one message three times and adds three entries to the deliveries.
    for (int i = 0; i < vezes; ++i) webhooks.enviar(valor, j.value("assinaturaErrada", false));
    r.set_content(json{{"id", msg["id"]}}.dump(), "application/json");
  });
  srv.Post("/teste/estado", [&](const httplib::Request& q, httplib::Response& r) {
    auto j = json::parse(q.body, nullptr, false);
    if (!j.is_object()) return erroMeta(r, 400, 100, "a status object");
    if (!j.contains("timestamp")) j["timestamp"] = std::to_string(agoraS());
    // The status is passed on as given, with only a missing timestamp filled in; its id need not
    // belong to a message sent here.
    webhooks.enviar({{"statuses", {j}}});
    r.set_content(json{{"ok", true}}.dump(), "application/json");
  });
  srv.Get("/teste/webhooks", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(webhooks.entregas().dump(), "application/json");
  });

  // The system picks a free port, so several instances can run side by side.
  int porta = srv.bind_to_any_port("127.0.0.1");
  portaPropria = porta;
  if (porta <= 0) {
    std::cerr << "meta-graph-falso: não consegui ouvir\n";
    return 1;
  }
  // Printed once the port is bound, so a test that waits for this line knows where to connect.
  // endl flushes it; through a pipe it could otherwise sit in the buffer while the next call
  // blocks.
  std::cout << "meta-graph-falso ouvindo em https://127.0.0.1:" << porta << std::endl;
  srv.listen_after_bind();
  return 0;
}
