/*
 * Answers the local HTTP routes that link a clinic to the exam delivery service, register orders
 * and hand over the exams received. Each handler parses its input, then works on the settings and
 * the order list, which are read and written under envioTrava, with that lock released before a
 * call to the service. The linking route ends in ligar, which stores settings only after the
 * service has accepted their token. An order goes to the service first and into the local list
 * second, and its state there then drives what the status, finish and cancel routes do. Routes
 * that take an order id pass through comId, since the id becomes a folder name.
 */
#include "links/envio_rotas.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/http.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/resumo.hpp"
#include "base/soquete_sistema.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/rotulos.hpp"
#include "data/tomografias.hpp"
#include "data/tomografias_servir.hpp"
#include "links/enc_rotas_apoio.hpp"
#include "links/envio.hpp"
#include "links/prova.hpp"
#include "plataforma/segredos.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// In bytes; bounds both the JSON bodies these routes accept and the service's answer to a clinic
// registration.
constexpr size_t limiteCorpo = 8192;

void recusar(Resposta& r, int status, std::string_view texto) { textoResp(r, status, texto); }
void jsonOk(Resposta& r, const ojson& j) {
  r.status = 200;
  r.set_content(jsonCompacto(j) + "\n", "application/json");
}

// Nothing comes back for an unreadable body and also for valid JSON that is not an object, such as
// a list, so callers can look up members without testing the type again.
std::optional<nlohmann::json> corpoObjeto(Pedido& p) {
  auto j = encCorpo(p, limiteCorpo);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

bool loopback(std::string host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char b[16];
  if (inet_pton(AF_INET, host.c_str(), b) == 1) return b[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), b) == 1) {
    static const unsigned char um[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(b, b + 16, um);
  }
  return false;
}

// Copies settings and orders under one lock, so both come from the same moment, and builds the
// answer after releasing it.
void estado(Pedido&, Resposta& r) {
  EnvioCfg c;
  EnvioPedidos ps;
  {
    std::lock_guard g(envioTrava);
    c = envioCfgLer();
    ps = envioPedidosLer();
  }
  int abertos = 0;
  ojson recebidos = ojson::array();
  for (auto& [id, p] : ps) {
    if (p.estado == "aberto") ++abertos;
    if (p.estado != "recebido") continue;
    // The stored key, even in its sealed form, stays out of the answer. Only the local copy is
    // cleared; the file keeps it.
    p.chave.clear();
    recebidos.push_back(p.json());
  }
  jsonOk(r, ojson{{"configurado", c.configurado()}, {"servidor", c.servidor}, {"nome", c.nome},
                  {"ultima", c.ultima}, {"erro", c.erro}, {"abertos", abertos}, {"recebidos", recebidos}});
}

// The settings made whole once the service accepted the token; an empty conta in manual mode.
void ligar(Resposta& r, const std::string& servidor, std::string token, const std::string& codigo,
           const std::string& nome, const std::string& conta) {
  // Normalized first because the API paths are appended to it directly and the same text is what
  // gets stored.
  const std::string base = envioEnderecoAceito(servidor);
  if (base.empty()) return recusar(r, 400, "Endereço do serviço inválido (use https://…).");
  token = aparado(token);
  // A registration code is used only when no token was given; it is traded at the service for a
  // new token, which then follows the same path as a typed one.
  if (token.empty() && !aparado(codigo).empty()) {
    PedidoHTTP q;
    q.metodo = "POST";
    q.url = base + "/api/clinicas";
    q.corpo = jsonCompacto(nlohmann::json{{"nome", nome}, {"codigo", aparado(codigo)}});
    q.cabecalhos.emplace_back("Content-Type", "application/json");
    q.tempoTotal = 30s;
    q.limiteResposta = limiteCorpo;
    auto resp = pedirHTTP(q);
    if (!resp) return recusar(r, 400, "O serviço de envio não respondeu: " + resp.error().msg);
    std::string novo, erro;
    if (auto j = jsonDecodificar(resp->corpo)) {
      membroSemCaixa(*j, "token", novo);
      membroSemCaixa(*j, "erro", erro);
    }
    if (resp->status != 200 || novo.empty()) return recusar(r, 400, "Cadastro recusado: " + erro);
    token = novo;
  }
  // The token is sealed before it is tried because envioAPIt takes it from the settings, which
  // carry only the sealed form.
  auto cifrado = guardarSegredo(token);
  if (!cifrado) return recusar(r, 500, cifrado.error().msg);
  // Starts from blank settings, so linking again also drops the last poll's time and error text.
  EnvioCfg c;
  c.servidor = base;
  c.tokenCifrado = *cifrado;
  c.conta = conta;
  nlohmann::json clinica;
  // This call proves the token and brings the clinic's id and name. Until it succeeds nothing is
  // written, so a refused token leaves the previous settings in force.
  if (auto e = envioAPIt("GET", "/api/clinica", std::nullopt, &clinica, 60s, c); !e)
    return recusar(r, 400, "Token não aceito pelo serviço: " + e.error().msg);
  membroSemCaixa(clinica, "clinica", c.clinica);
  membroSemCaixa(clinica, "nome", c.nome);
  {
    std::lock_guard g(envioTrava);
    if (auto e = envioCfgGravar(c); !e) return recusar(r, 500, e.error().msg);
  }
  jsonOk(r, ojson{{"ok", true}, {"nome", c.nome}});
}

// Three modes: "conta" links through the vendor account, any of server, token or code links by
// hand, and all of them empty unlinks.
void config(Pedido& p, Resposta& r) {
  auto j = corpoObjeto(p);
  std::string servidor, token, codigo, nome;
  bool conta = false;
  if (!j || !membroSemCaixa(*j, "servidor", servidor) || !membroSemCaixa(*j, "token", token) ||
      !membroSemCaixa(*j, "codigo", codigo) || !membroSemCaixa(*j, "nome", nome) ||
      !membroSemCaixa(*j, "conta", conta))
    return recusar(r, 400, "pedido inválido");
  if (conta) {
    // Held until ligar has saved the result, so a token renewal cannot run in between and replace
    // or be replaced by the new token. envioTrava is taken inside it, so code needing both must
    // keep this order.
    std::lock_guard renova(envioRenovaTrava);
    const std::string vendedor = nuvemServidor();
    nlohmann::json corpo = nlohmann::json::object();
    {
      std::lock_guard g(envioTrava);
      EnvioCfg atual = envioCfgLer();
      auto t = abrirSegredo(atual.tokenCifrado);
      // The current token goes along as "anterior" only if it belongs to the vendor's own server;
      // a token of another server is not disclosed to it. One that cannot be opened is left out
      // and linking goes on.
      if (!vendedor.empty() && atual.servidor == vendedor && t && !t->empty()) corpo["anterior"] = *t;
    }
    std::string contaId;
    {
      std::lock_guard g(contaTrava);
      contaId = contaLer().conta;
    }
    nlohmann::json resp;
    auto e = cnPedirCtx(paradaDoPrograma(), "POST", "/api/conta/envio", jsonCompacto(corpo),
                        {{"Content-Type", "application/json"}}, &resp, 30s);
    if (!e) return recusar(r, 400, "Não consegui ligar o envio pela conta: " + e.error().msg);
    std::string novo;
    membroSemCaixa(resp, "token", novo);
    if (novo.empty()) return recusar(r, 400, "Não consegui ligar o envio pela conta: o serviço não respondeu");
    return ligar(r, vendedor, novo, "", nome, contaId);
  }
  if (!servidor.empty() || !token.empty() || !codigo.empty()) return ligar(r, aparado(servidor), token, codigo, nome, "");
  {
    // Unlinking removes the settings alone; the order list and the received exams stay.
    std::lock_guard g(envioTrava);
    std::error_code ec;
    if (std::string pasta = pastaEnvio(); !pasta.empty()) fs::remove(caminhoFs(pasta + "/envio.json"), ec);
  }
  jsonOk(r, ojson{{"ok", true}});
}

std::string agoraPedido() {
  DataHora d = agora();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", d.ano, d.mes, d.dia, d.hora, d.minuto);
}

// Registers an order and returns the link for the radiology service. The patient fields pid and
// doc are kept locally; the service gets the id, label, exam type, days and proof.
void pedido(Pedido& p, Resposta& r) {
  auto j = corpoObjeto(p);
  std::string id, chave, pid, doc, rot, exame;
  long long dias = 0;
  if (!j || !membroSemCaixa(*j, "id", id) || !membroSemCaixa(*j, "chave", chave) ||
      !membroSemCaixa(*j, "pid", pid) || !membroSemCaixa(*j, "doc", doc) || !membroSemCaixa(*j, "rotulo", rot) ||
      !membroSemCaixa(*j, "exame", exame) || !membroSemCaixa(*j, "dias", dias) || !envioIdValido(id))
    return recusar(r, 400, "pedido inválido");
  // The service receives this digest in place of the key. It is computed before any network call,
  // so a malformed key ends here with 400.
  const std::string prova = envioProvaResumo(id, chave);
  if (prova.empty()) return recusar(r, 400, "chave inválida");
  // Any other value, the empty one included, becomes "tomografia".
  if (exame != "panoramica" && exame != "periapical") exame = "tomografia";
  EnvioCfg cfg;
  {
    std::lock_guard g(envioTrava);
    cfg = envioCfgLer();
  }
  if (cfg.servidor.empty())
    return recusar(r, 400,
                   "O envio pela radiologia não está configurado (Configurações → Envio de exames pela radiologia).");
  nlohmann::json resp;
  // Done before the local record is written, so an order the service refuses leaves no entry
  // behind. No lock is held here, as the call may renew the token.
  auto [usado, e] = envioAPIRenovando(
      "POST", "/api/pedidos", nlohmann::json{{"id", id}, {"rotulo", rot}, {"exame", exame}, {"dias", dias}, {"prova", prova}},
      &resp, cfg);
  if (!e) return recusar(r, 502, "Não consegui registrar o pedido: " + e.error().msg);
  std::string expira;
  membroSemCaixa(resp, "expira", expira);
  {
    std::lock_guard g(envioTrava);
    // The list is read afresh under the lock, since it may have changed during the call.
    EnvioPedidos ps = envioPedidosLer();
    if (auto it = ps.find(id); it != ps.end()) {
      // Posting a known id again keeps its stored key and patient; only the exam type changes, and
      // only while the order is still open.
      if (it->second.estado == "aberto") it->second.exame = exame;
    } else {
      auto cifrada = guardarSegredo(chave);
      if (!cifrada) return recusar(r, 500, cifrada.error().msg);
      ps[id] = EnvioPedido{.id = id, .chave = *cifrada, .pid = pid, .doc = doc, .rotulo = rot, .exame = exame,
                           .criado = agoraPedido(), .estado = "aberto"};
    }
    if (auto g2 = envioPedidosGravar(ps); !g2) return recusar(r, 500, g2.error().msg);
  }
  // The key sits after "#", a part of the address that browsers do not send to the server. The
  // address comes from the settings in force after a possible renewal.
  jsonOk(r, ojson{{"link", usado.servidor + "/p/" + id + "#" + chave}, {"expira", expira}});
}

void verificar(Pedido&, Resposta& r) {
  auto n = envioVerificar();
  if (!n) {
    // A poll already running is a normal answer, not a failure. It is recognized by its text, so
    // the error and envioOcupado must stay identical.
    if (n.error().msg == envioOcupado) return jsonOk(r, ojson{{"novos", 0}, {"ocupado", true}});
    return recusar(r, 502, n.error().msg);
  }
  jsonOk(r, ojson{{"novos", *n}});
}

// Routes with an order id in the query: 400 before anything else when it is not one.
Manipulador comId(void (*m)(Pedido&, Resposta&, const std::string&), bool soPostar) {
  return [m, soPostar](Pedido& p, Resposta& r) {
    const std::string id = p.parametro("id");
    // A valid id is 22 letters, digits, "_" or "-", so it cannot hold a dot or slash and lead out
    // of the received folder when joined to a path.
    if (!envioIdValido(id)) return recusar(r, 400, "pedido inválido");
    if (soPostar && p.metodo() != "POST") {
      r.set_header("Allow", "POST");
      return recusar(r, 405, "use POST");
    }
    m(p, r, id);
  };
}

// Accepts the names given on disk: five digits, "_" and at least one more character, e.g.
// "00012_a.dcm". That rules out "manifesto.json", whose sixth character is not "_".
bool arqValido(const std::string& arq) {
  if (arq.size() < 7 || arq.find('~') != std::string::npos || arq[5] != '_') return false;
  for (int i = 0; i < 5; ++i)
    if (!std::isdigit(static_cast<unsigned char>(arq[i]))) return false;
  return nomeArqValido(arq);
}

// Without "n" it lists the exam's files; with "n" it serves one. A valid "arq" is tried first and
// avoids reading the folder; if it cannot be served, the position in "n" decides.
void recebido(Pedido& p, Resposta& r, const std::string& id) {
  if (pastaRecebidos().empty()) return recusar(r, 404, "404 page not found");
  const std::string pasta = pastaRecebidos() + "/" + id;
  const std::string n = p.parametro("n"), arq = p.parametro("arq");
  if (!arq.empty() && !n.empty() && arqValido(arq) && servirArquivo(r, p, pasta + "/" + arq)) return;
  std::vector<std::string> nomes;
  std::error_code ec;
  fs::directory_iterator it(caminhoFs(pasta), ec);
  if (ec) return recusar(r, 404, "404 page not found");
  for (const auto& e : it) {
    std::error_code ec2;
    if (e.is_directory(ec2)) continue;
    std::string nome = textoDoCaminho(e.path().filename());
    if (nome != "manifesto.json") nomes.push_back(std::move(nome));
  }
  // Directory order is unspecified, while "n" is a position in this list, so sorting keeps it
  // stable between requests. The zero-padded prefix makes text order numeric: "00002_" comes
  // before "00010_".
  std::sort(nomes.begin(), nomes.end());
  if (n.empty()) {
    ojson lista = ojson::array();
    for (const auto& nome : nomes) {
      auto tam = fs::file_size(caminhoFs(pasta + "/" + nome), ec);
      if (ec) return recusar(r, 500, "não consegui ler o exame recebido: " + ec.message());
      const auto sub = nome.find('_');
      // Shows the name without its prefix, "00012_a.dcm" as "a.dcm"; "arq" keeps the full name for
      // fetching.
      lista.push_back(ojson{{"nome", sub == std::string::npos || sub == 0 ? nome : nome.substr(sub + 1)},
                            {"tam", tam},
                            {"arq", nome}});
    }
    return jsonOk(r, lista);
  }
  size_t i = 0;
  auto [fim, erro] = std::from_chars(n.data(), n.data() + n.size(), i);
  // The whole text must be a number within the list: "3x", "-1" and, with three files, "3" all
  // give 404.
  if (erro != std::errc{} || fim != n.data() + n.size() || i >= nomes.size() ||
      !servirArquivo(r, p, pasta + "/" + nomes[i]))
    return recusar(r, 404, "404 page not found");
}

// Closes a received exam as joined, or as discarded with descartar=1, which takes it off the
// status list, and deletes its folder. An id missing from the list still has its folder deleted.
void concluir(Pedido& p, Resposta& r, const std::string& id) {
  std::lock_guard g(envioTrava);
  EnvioPedidos ps = envioPedidosLer();
  if (auto it = ps.find(id); it != ps.end()) {
    it->second.estado = p.parametro("descartar") == "1" ? "descartado" : "juntado";
    (void)envioPedidosGravar(ps);
  }
  std::error_code ec;
  if (std::string pasta = pastaRecebidos(); !pasta.empty()) fs::remove_all(caminhoFs(pasta + "/" + id), ec);
  jsonOk(r, ojson{{"ok", true}});
}

void cancelar(Pedido&, Resposta& r, const std::string& id) {
  EnvioCfg cfg;
  {
    std::lock_guard g(envioTrava);
    cfg = envioCfgLer();
    EnvioPedidos ps = envioPedidosLer();
    if (auto it = ps.find(id); it != ps.end()) {
      // Only an open order becomes cancelled; a received one keeps its state, so its local files
      // can still be finished.
      if (it->second.estado == "aberto") it->second.estado = "cancelado";
      // Saved before the service is called, so the request to delete the whole order is on file
      // even if that call fails.
      it->second.apagar = "tudo";
      (void)envioPedidosGravar(ps);
    }
  }
  if (!cfg.servidor.empty()) envioApagarServico(id, cfg);
  jsonOk(r, ojson{{"ok", true}});
}
}  // namespace

std::string envioEnderecoAceito(std::string_view servidor) {
  std::string s = aparado(servidor);
  const auto sep = s.find("://");
  if (sep == std::string::npos) return "";
  const std::string esquema = minusculas(s.substr(0, sep));
  std::string resto = s.substr(sep + 3);
  resto = resto.substr(0, resto.find_first_of("?#"));
  const auto barra = resto.find('/');
  const std::string autoridade = resto.substr(0, barra);
  std::string caminho = barra == std::string::npos ? "" : resto.substr(barra);
  // An "@" would mean a user name or password inside the address, which is refused.
  if (autoridade.empty() || autoridade.find('@') != std::string::npos) return "";
  std::string host = autoridade, porta;
  // A bracketed IPv6 host has colons of its own, so the port is sought after "]": "[::1]:8080"
  // splits into "[::1]" and ":8080".
  if (host.front() == '[') {
    const auto fecha = host.find(']');
    if (fecha == std::string::npos) return "";
    porta = host.substr(fecha + 1);
    host = host.substr(0, fecha + 1);
  } else if (const auto dois = host.rfind(':'); dois != std::string::npos) {
    porta = host.substr(dois);
    host = host.substr(0, dois);
  }
  if (host.empty() || host == "[]") return "";
  if (!porta.empty()) {
    // The port still carries its colon, so sizes 2 to 6 mean one to five digits; a bare ":" is
    // refused.
    if (porta[0] != ':' || porta.size() < 2 || porta.size() > 6) return "";
    for (size_t i = 1; i < porta.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(porta[i]))) return "";
  }
  host = minusculas(host);
  // Plain http passes only for this same machine. The host must already be lowercase here for
  // loopback to match "localhost".
  if (esquema != "https" && !(esquema == "http" && loopback(host))) return "";
  while (!caminho.empty() && caminho.back() == '/') caminho.pop_back();
  return esquema + "://" + host + porta + caminho;
}

// Ties the proof to both the order id and the key. The key must be base64url text of exactly 32
// bytes; otherwise the result is empty, which callers treat as an invalid key.
std::string envioProvaResumo(std::string_view id, std::string_view chave) {
  auto k = base64URLDecodificar(chave);
  if (!k || k->size() != 32) return "";
  return provaResumo(rotulo::envioProva, id, *k);
}

void envioRotas(Roteador& r) {
  r.registrar("/envio/estado", estado);
  r.registrar("/envio/config", soPost(config));
  r.registrar("/envio/pedido", soPost(pedido));
  r.registrar("/envio/verificar", soPost(verificar));
  // The only id route open to methods other than POST, as it just reads; finishing and cancelling
  // change state and demand POST.
  r.registrar("/envio/recebido", comId(recebido, false));
  r.registrar("/envio/concluir", comId(concluir, true));
  r.registrar("/envio/cancelar", comId(cancelar, true));
}
