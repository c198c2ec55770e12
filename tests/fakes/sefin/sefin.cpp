// A stand-in for the national NFS-e service (the issuing service and the document service under
// one address) for the tests: HTTPS on 127.0.0.1 with a client certificate required, chained to
// the test root. It checks every signed document with xmllint and xmlsec1, keeps the notes it
// issued, and takes the faults and request log of the cloud service's test mode.
//   tavik-sefin-teste <folder of the test certificates> <folder of the schemas>
// The first line it writes is its address. Control, with any certificate the service accepts:
//   GET /teste/notas                  every note: chave, numero, dhProc, idDps, cIntContrib,
//                                     cancelada, tls (the version its issue came over), certificado
//                                     (the client certificate's SHA-1)
//   POST /teste/semear                {"idDps", "cIntContrib" (absent or empty: none)}: a note under
//                                     that DPS Id, as if another request had issued it
//   /teste/pedidos, /teste/falhas     as in the cloud service's test mode (service/teste.hpp)
#include <httplib.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "base/json.hpp"
#include "base/relogio.hpp"
#include "nfse/assinatura.hpp"
#include "nfse/sefin.hpp"
#include "service/teste.hpp"
#include "signing/certificados.hpp"
#include "tests/apoio/rodar.hpp"

namespace {

std::string certs, esquemas, temporaria;
Testes testes;
thread_local bool perderAtual = false;

struct Nota {
  std::string chave, numero, dhProc, idDps, cIntContrib, xml, tls, certificado;
  bool cancelada = false;
};
std::mutex trava;
std::map<std::string, Nota> notas;       // by key
std::map<std::string, std::string> dps;  // DPS Id -> key
long long sequencia = 0;

void responder(httplib::Response& r, int status, const json& j) {
  r.status = status;
  r.set_content(j.dump(), "application/json");
}

json erro(const std::string& codigo, const std::string& descricao) {
  return json{{"erros", json::array({json{{"codigo", codigo}, {"descricao", descricao}}})}};
}

// A document in a file of its own for the tools, removed once checked.
struct Temporario {
  std::string arq;
  explicit Temporario(const std::string& xml) {
    static std::atomic<int> n = 0;
    arq = temporaria + "/doc-" + std::to_string(++n) + ".xml";
    std::ofstream(arq, std::ios::binary) << xml;
  }
  ~Temporario() { std::filesystem::remove(arq); }
  Temporario(const Temporario&) = delete;
  Temporario& operator=(const Temporario&) = delete;
};

bool noLeiaute(const std::string& arq, const std::string& esquema) {
  return apoio::rodar({"xmllint", "--noout", "--schema", esquemas + "/" + esquema, arq}).status == 0;
}

// The signature of the element marca, checked by xmlsec1 against the test root; empty when it holds.
std::string conferirAssinatura(const std::string& xml, const std::string& marca, const std::string& arq) {
  if (apoio::rodar({"xmlsec1", "--verify", "--id-attr:Id", std::string(nfseXML::ns) + ":" + marca, "--trusted-pem",
                    certs + "/raiz.pem", "--untrusted-pem", certs + "/inter.pem", arq})
          .status != 0)
    return "assinatura inválida";
  // the Reference must name the signed element itself
  size_t a = xml.find("<" + marca + " Id=\"");
  if (a == std::string::npos) return "elemento assinado sem Id";
  a += marca.size() + 6;
  std::string id = xml.substr(a, xml.find('"', a) - a);
  if (xml.find("<Reference URI=\"#" + id + "\">") == std::string::npos) return "a referência não é do elemento assinado";
  return "";
}

// The holder's CNPJ in the TLS client certificate.
std::string cnpjDoCliente(const httplib::Request& q) {
  if (!q.ssl) return "";
  X509* c = SSL_get1_peer_certificate(q.ssl);
  if (!c) return "";
  Documento d = documentoCert(c);
  X509_free(c);
  return d.tipo == "CNPJ" ? d.numero : "";
}

std::string pdf() {
  std::string corpo = "BT /F1 12 Tf 20 50 Td (DANFSe de teste) Tj ET";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(corpo.size()) + " >>\nstream\n" + corpo + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string r = "%PDF-1.4\n";
  std::vector<size_t> pos;
  for (size_t i = 0; i < objs.size(); ++i) {
    pos.push_back(r.size());
    r += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = r.size();
  r += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t p : pos) {
    char b[32];
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", p);
    r += b;
  }
  r += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
       "\n%%EOF\n";
  return r;
}

Nota novaNota(const std::string& cMun, const std::string& cnpj, const std::string& idDps, const std::string& cInt) {
  Nota n;
  n.numero = std::to_string(++sequencia);
  std::string seq = n.numero;
  n.chave = cMun + "2" + cnpj + std::string(28 - seq.size(), '0') + seq;
  n.dhProc = textoRFC3339(relogio::agoraSistema(), false);
  n.idDps = idDps;
  n.cIntContrib = cInt;
  n.xml = "<NFSe xmlns=\"" + std::string(nfseXML::ns) + "\"><infNFSe Id=\"NFS" + n.chave + "\"><nNFSe>" + n.numero +
          "</nNFSe><dhProc>" + n.dhProc + "</dhProc><DPS><infDPS Id=\"" + n.idDps + "\">" +
          (cInt.empty() ? "" : "<cIntContrib>" + cInt + "</cIntContrib>") + "</infDPS></DPS></infNFSe></NFSe>";
  return n;
}

void emitir(const httplib::Request& q, httplib::Response& r) {
  auto j = jsonDecodificar(q.body);
  std::string xml = j && j->is_object() ? gunzipB64(pegarS(*j, "dpsXmlGZipB64")) : "";
  if (xml.empty()) return responder(r, 400, erro("E0001", "DPS ausente ou ilegível"));
  Temporario t(xml);
  if (!noLeiaute(t.arq, "dps.xsd")) return responder(r, 400, erro("E0002", "DPS fora do leiaute"));
  if (std::string e = conferirAssinatura(xml, "infDPS", t.arq); !e.empty()) return responder(r, 400, erro("E0003", e));
  size_t prest = xml.find("<prest>");
  std::string cnpj = prest == std::string::npos ? "" : tagXML(std::string_view(xml).substr(prest), "CNPJ");
  std::string cliente = cnpjDoCliente(q);
  if (cnpj.size() != 14 || cliente.size() != 14 || cnpj.substr(0, 8) != cliente.substr(0, 8))
    return responder(r, 403, erro("E0004", "o certificado não é do prestador"));
  size_t a = xml.find("<infDPS Id=\"") + 12;
  std::string id = xml.substr(a, xml.find('"', a) - a);
  std::lock_guard g(trava);
  if (dps.contains(id)) return responder(r, 400, erro("E0014", "DPS já utilizada para emitir uma NFS-e"));
  Nota n = novaNota(tagXML(xml, "cLocEmi"), cnpj, id, tagXML(xml, "cIntContrib"));
  n.tls = SSL_get_version(q.ssl);
  if (X509* c = SSL_get1_peer_certificate(q.ssl)) {
    n.certificado = impressoes(derDe(c)).sha1;
    X509_free(c);
  }
  dps[id] = n.chave;
  notas[n.chave] = n;
  responder(r, 201, json{{"chaveAcesso", n.chave}, {"dataHoraProcessamento", n.dhProc},
                         {"nfseXmlGZipB64", gzipB64(n.xml)},
                         {"alertas", json::array({json{{"codigo", "A0001"}, {"descricao", "nota de teste"}}})}});
}

void evento(const httplib::Request& q, httplib::Response& r, const std::string& chave) {
  auto j = jsonDecodificar(q.body);
  std::string xml = j && j->is_object() ? gunzipB64(pegarS(*j, "pedidoRegistroEventoXmlGZipB64")) : "";
  if (xml.empty()) return responder(r, 400, erro("E0001", "pedido ausente ou ilegível"));
  Temporario t(xml);
  if (!noLeiaute(t.arq, "evento.xsd")) return responder(r, 400, erro("E0002", "pedido fora do leiaute"));
  if (std::string e = conferirAssinatura(xml, "infPedReg", t.arq); !e.empty()) return responder(r, 400, erro("E0003", e));
  if (tagXML(xml, "chNFSe") != chave) return responder(r, 400, erro("E0005", "o pedido é de outra nota"));
  std::lock_guard g(trava);
  auto it = notas.find(chave);
  if (it == notas.end()) return responder(r, 404, erro("E0404", "NFS-e não encontrada"));
  if (it->second.cancelada) return responder(r, 400, erro("E0840", "NFS-e já cancelada"));
  it->second.cancelada = true;
  responder(r, 201, json{{"chaveAcesso", chave}});
}

json despejo() {
  json l = json::array();
  std::lock_guard g(trava);
  for (const auto& [k, n] : notas)
    l.push_back(json{{"chave", n.chave}, {"numero", n.numero}, {"dhProc", n.dhProc}, {"idDps", n.idDps},
                     {"cIntContrib", n.cIntContrib}, {"cancelada", n.cancelada}, {"tls", n.tls},
                     {"certificado", n.certificado}});
  return l;
}

// A service route behind the test mode: the request is logged and its fault applied once its body
// has been read, so that an early answer leaves the kept connection clean for the next request.
httplib::Server::Handler comFalhas(httplib::Server::Handler h) {
  return [h](const httplib::Request& q, httplib::Response& r) {
    bool perder = false;
    if (testes.antes(q, r, perder)) return;
    perderAtual = perder;
    testes.anotarCorpo(q.body);
    h(q, r);
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "uso: tavik-sefin-teste <certificados> <esquemas>\n";
    return 2;
  }
  // a client that gave up (a time-out, a cut) must not take the service down with its socket
  ::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT stop the server from a thread of their own, so the files go with it
  sigset_t fim;
  sigemptyset(&fim);
  sigaddset(&fim, SIGTERM);
  sigaddset(&fim, SIGINT);
  pthread_sigmask(SIG_BLOCK, &fim, nullptr);
  certs = argv[1];
  esquemas = argv[2];
  // under the test run's own temporary folder, so a killed stand-in leaves nothing behind it
  const char* tmp = std::getenv("TMPDIR");
  const std::string raizTmp = tmp && *tmp ? tmp : "/tmp";
  std::string modelo = raizTmp + "/tavik-sefin-XXXXXX";
  temporaria = ::mkdtemp(modelo.data()) ? modelo : raizTmp;
  {
    std::ofstream cadeia(temporaria + "/servidor-cadeia.pem");
    cadeia << std::ifstream(certs + "/servidor.pem").rdbuf() << std::ifstream(certs + "/inter.pem").rdbuf();
  }
  // the client's chain must reach the test root; a session id context lets clients resume
  std::string cadeia = temporaria + "/servidor-cadeia.pem", chave = certs + "/servidor.key", raiz = certs + "/raiz.pem";
  httplib::SSLServer s([&](SSL_CTX& ctx) {
    static const unsigned char contexto[] = "tavik-sefin-teste";
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return SSL_CTX_use_certificate_chain_file(&ctx, cadeia.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, chave.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_load_verify_locations(&ctx, raiz.c_str(), nullptr) == 1 &&
           SSL_CTX_set_session_id_context(&ctx, contexto, sizeof contexto - 1) == 1;
  });
  if (!s.is_valid()) {
    std::cerr << "certificados do servidor inválidos\n";
    return 1;
  }
  s.set_post_routing_handler([](const httplib::Request& q, httplib::Response& r) {
    if (!q.path.starts_with("/teste/")) testes.depois(q, r, std::exchange(perderAtual, false));
  });
  s.Post("/SefinNacional/nfse", comFalhas(emitir));
  s.Get(R"(/SefinNacional/dps/([^/]+))", comFalhas([](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard g(trava);
    auto it = dps.find(q.matches[1].str());
    if (it == dps.end()) return responder(r, 404, erro("E0404", "DPS não encontrada"));
    responder(r, 200, json{{"chaveAcesso", it->second}});
  }));
  s.Get(R"(/SefinNacional/nfse/([0-9]+))", comFalhas([](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard g(trava);
    auto it = notas.find(q.matches[1].str());
    if (it == notas.end()) return responder(r, 404, erro("E0404", "NFS-e não encontrada"));
    responder(r, 200, json{{"chaveAcesso", it->first}, {"nfseXmlGZipB64", gzipB64(it->second.xml)}});
  }));
  s.Post(R"(/SefinNacional/nfse/([0-9]+)/eventos)",
         comFalhas([](const httplib::Request& q, httplib::Response& r) { evento(q, r, q.matches[1].str()); }));
  s.Get(R"(/danfse/([0-9]+))", comFalhas([](const httplib::Request& q, httplib::Response& r) {
    {
      std::lock_guard g(trava);
      if (!notas.contains(q.matches[1].str())) return responder(r, 404, erro("E0404", "NFS-e não encontrada"));
    }
    r.set_content(pdf(), "application/pdf");
  }));
  // control of the tests
  s.Get("/teste/notas", [](const httplib::Request&, httplib::Response& r) { responder(r, 200, despejo()); });
  s.Post("/teste/semear", [](const httplib::Request& q, httplib::Response& r) {
    auto j = jsonDecodificar(q.body);
    if (!j || !j->is_object()) return responder(r, 400, json{{"erro", "corpo inválido"}});
    std::string id = pegarS(*j, "idDps");
    if (id.size() < 25) return responder(r, 400, json{{"erro", "idDps inválido"}});
    std::lock_guard g(trava);
    Nota n = novaNota(id.substr(3, 7), id.substr(11, 14), id, pegarS(*j, "cIntContrib"));
    notas[n.chave] = n;
    dps[id] = n.chave;
    responder(r, 200, json{{"chave", n.chave}});
  });
  s.Get("/teste/pedidos", [](const httplib::Request& q, httplib::Response& r) {
    responder(r, 200, testes.pedidos(q.get_param_value("caminho")));
  });
  s.Delete("/teste/pedidos", [](const httplib::Request&, httplib::Response& r) {
    testes.esquecerPedidos();
    responder(r, 200, json{{"ok", true}});
  });
  s.Post("/teste/falhas", [](const httplib::Request& q, httplib::Response& r) {
    auto j = jsonDecodificar(q.body);
    std::string e = j ? testes.definirFalha(*j) : "corpo inválido";
    if (!e.empty()) return responder(r, 400, json{{"erro", e}});
    responder(r, 200, json{{"ok", true}});
  });
  s.Delete("/teste/falhas", [](const httplib::Request&, httplib::Response& r) {
    testes.semFalhas();
    responder(r, 200, json{{"ok", true}});
  });
  // a batch's notes come over one kept connection, and several clients may wait at once
  s.set_keep_alive_max_count(100000);
  s.set_keep_alive_timeout(60);
  s.set_tcp_nodelay(true);
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  int porta = s.bind_to_any_port("127.0.0.1");
  if (porta <= 0) return 1;
  // a kept connection would hold a stopping server for its whole idle time: the files go, then
  // the process, at once
  std::thread([fim] {
    int sinal = 0;
    sigwait(&fim, &sinal);
    std::error_code ec;
    std::filesystem::remove_all(temporaria, ec);
    std::_Exit(0);
  }).detach();
  std::cout << "https://127.0.0.1:" << porta << std::endl;
  s.listen_after_bind();
  std::filesystem::remove_all(temporaria);
}
