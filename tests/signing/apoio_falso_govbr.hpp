/*
 * Makes keys and certificates in a temporary folder with the openssl and NSS tools, starts the
 * fake signer on that folder as a child process, and speaks to it over verified TLS. iniciar()
 * must come first: it sets the port and the pid that the clients, the redirect address and the
 * destructor read. A signing then goes through entrar, trocar and assinar, with token() joining
 * the first two. HTTP answers are flattened into Resp, where status 0 means that no answer came.
 */
#pragma once
// Starts the gov.br signer's stand-in (tests/fakes/govbr) over HTTPS with a certificate of a test
// CA, after making what it signs with: a gov.br-shaped chain (root "O=Gov-Br", two
// intermediates, a leaf per citizen of level prata and ouro), an ICP-Brasil chain beside it, and
// an NSS database holding the citizens' keys (certutil and pk12util). Then the OAuth login with
// PKCE as a browser would go through it, and the signing API.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/resumo.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

struct FalsoGovbr {
  std::string pasta = pastaTemporaria("falso-govbr");
  int porta = 0;
  pid_t pid = -1;

  // Waits for the child to end before its folder is removed, which also reaps it. The guard
  // matters because pid is -1 until a start, and kill with -1 would signal every process the user
  // may signal.
  ~FalsoGovbr() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(pasta, ec);
  }

  std::string arq(const std::string& nome) const { return pasta + "/" + nome; }

  // Runs the commands in order and stops at the first that exits with other than 0, so each can
  // count on the files of those before it.
  bool passos(const std::vector<std::vector<std::string>>& ps) {
    for (const auto& p : ps)
      if (rodar(p).status != 0) return false;
    return true;
  }
  std::vector<std::string> chaveEC(const std::string& nome) {
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", arq(nome + ".key")};
  }
  // With -x509 the request is signed by its own key. The .key and .pem written here are the pair
  // emitir looks up when this name is given as ca.
  bool raiz(const std::string& nome, const std::string& subj) {
    std::vector<std::string> a = {"openssl", "req", "-x509"};
    for (auto& s : chaveEC(nome)) a.push_back(s);
    a.insert(a.end(), {"-out", arq(nome + ".pem"), "-days", "2", "-subj", subj});
    return passos({a});
  }
  // A certificate issued by ca; the citizens' leaves are RSA, whose signature has one size, so
  // that pdfsig's reservation always fits.
  bool emitir(const std::string& nome, const std::string& subj, const std::string& secao, const std::string& ca) {
    // secao has two uses: it names the section of ext.cnf with the extensions, and "folha" also
    // picks RSA for the key.
    std::vector<std::string> a = {"openssl", "req", "-new"};
    if (secao == "folha")
      a.insert(a.end(), {"-newkey", "rsa:2048", "-nodes", "-keyout", arq(nome + ".key")});
    else
      for (auto& s : chaveEC(nome)) a.push_back(s);
    a.insert(a.end(), {"-subj", subj, "-out", arq(nome + ".csr")});
    return passos({a,
                   {"openssl", "x509", "-req", "-in", arq(nome + ".csr"), "-CA", arq(ca + ".pem"), "-CAkey", arq(ca + ".key"),
                    "-CAcreateserial", "-days", "2", "-extfile", arq("ext.cnf"), "-extensions", secao, "-out",
                    arq(nome + ".pem")}});
  }

  bool preparar() {
    // Written first, as emitir reads it. The stream is a temporary, flushed and closed at the end
    // of the statement. [srv] carries the IP because the client connects by address and checks it
    // against the certificate.
    std::ofstream(arq("ext.cnf")) << "[ac]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                     "[folha]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
                                     "[srv]\nsubjectAltName=IP:127.0.0.1\n";
    if (!raiz("tls", "/CN=CA de teste do gov.br falso") || !emitir("srv", "/CN=127.0.0.1", "srv", "tls")) return false;
    // Issuers come before what they issue, since each call reads the .pem and .key of its ca.
    if (!raiz("raiz", "/C=BR/O=Gov-Br/OU=Instituto Nacional de Tecnologia da Informacao - ITI/CN=Raiz de teste v1") ||
        !emitir("inter1", "/C=BR/O=Gov-Br/CN=AC Intermediaria de teste v1", "ac", "raiz") ||
        !emitir("inter2", "/C=BR/O=Gov-Br/CN=AC Final de teste v1", "ac", "inter1") ||
        !emitir("22222222222", "/C=BR/O=Gov-Br/CN=MARIA DA SILVA:22222222222", "folha", "inter2") ||
        !emitir("33333333333", "/C=BR/O=Gov-Br/CN=ANA OURO:33333333333", "folha", "inter2") ||
        !raiz("icpraiz", "/C=BR/O=ICP-Brasil/CN=Raiz ICP de teste") ||
        !emitir("icp", "/C=BR/O=ICP-Brasil/CN=JOAO SOUZA:98765432100", "folha", "icpraiz"))
      return false;
    std::ofstream(arq("cadeia.pem")) << lerTudo(arq("inter2.pem")) << lerTudo(arq("inter1.pem"));
    std::filesystem::create_directories(arq("nss"));
    if (!passos({{"certutil", "-N", "-d", "sql:" + arq("nss"), "--empty-password"}})) return false;
    // -name makes the CPF the nickname of the key and certificate in the NSS database; the
    // password p only carries them through the .p12 file.
    for (std::string cpf : {"22222222222", "33333333333"})
      if (!passos({{"openssl", "pkcs12", "-export", "-in", arq(cpf + ".pem"), "-inkey", arq(cpf + ".key"), "-certfile",
                    arq("cadeia.pem"), "-name", cpf, "-passout", "pass:p", "-out", arq(cpf + ".p12")},
                   {"pk12util", "-i", arq(cpf + ".p12"), "-d", "sql:" + arq("nss"), "-W", "p"}}))
        return false;
    return true;
  }

  bool iniciar() {
    if (!preparar()) return false;
    porta = iniciarFalso({TAVIK_FALSO_GOVBR_BIN, "--cert", arq("srv.pem"), "--chave", arq("srv.key"), "--pasta", pasta},
                         pid, arq("falso.log"));
    return porta > 0;
  }

  std::unique_ptr<httplib::SSLClient> cliente() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", porta);
    c->set_ca_cert_path(arq("tls.pem"));
    c->enable_server_certificate_verification(true);
    apoio::limitarAoTravamento(*c);
    return c;
  }

  struct Resp {
    int status = 0;
    std::string corpo, local, disposicao;
  };
  static Resp de(const httplib::Result& r) {
    if (!r) return {};
    return {r->status, r->body, r->get_header_value("Location"), r->get_header_value("Content-Disposition")};
  }

  // Gives the 32 raw bytes of the digest, not hex, because the S256 challenge is the base64url of
  // those bytes.
  static std::string sha256(std::string_view s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(d), n);
  }
  // 32 random bytes make 43 base64url characters without padding, the least PKCE allows for a
  // verifier.
  static std::string aleatorio() {
    std::string b(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), 32);
    return base64URLCodificar(b);
  }

  // The login of a citizen: what the login form answers (a redirect carrying the code, or a
  // refusal), with the verifier to exchange the code.
  struct Entrada {
    Resp resp;
    std::string codigo, verificador;
  };
  const std::string redirecao() const { return "https://127.0.0.1:" + std::to_string(porta) + "/retorno"; }
  Entrada entrar(const std::string& cpf, const std::string& senha = "teste") {
    Entrada e;
    e.verificador = aleatorio();
    httplib::Params q = {{"response_type", "code"},        {"client_id", "assinador"},
                         {"redirect_uri", redirecao()},     {"state", "s1"},
                         {"code_challenge", base64URLCodificar(sha256(e.verificador))},
                         {"code_challenge_method", "S256"}};
    auto c = cliente();
    auto form = de(c->Get("/authorize", q, httplib::Headers{}));
    if (form.status != 200) {
      e.resp = form;
      return e;
    }
    // The post reuses the rest of q, so the state and the challenge go along with the CPF and the
    // password.
    q.erase("response_type");
    q.erase("code_challenge_method");
    q.emplace("cpf", cpf);
    q.emplace("senha", senha);
    e.resp = de(c->Post("/login", q));
    auto i = e.resp.local.find("code=");
    // For "?code=abc&state=s1" the count is the distance from "code=" to "&" less 5, so 3. With no
    // "&" the count is huge and substr takes the rest.
    if (i != std::string::npos) e.codigo = e.resp.local.substr(i + 5, e.resp.local.find('&', i) - i - 5);
    return e;
  }
  Resp trocar(const std::string& codigo, const std::string& verificador) {
    return de(cliente()->Post("/token", httplib::Params{{"grant_type", "authorization_code"},
                                                        {"code", codigo},
                                                        {"redirect_uri", redirecao()},
                                                        {"client_id", "assinador"},
                                                        {"code_verifier", verificador}}));
  }
  // The access token of a citizen of level prata or ouro; empty when the login failed.
  std::string token(const std::string& cpf = "22222222222") {
    // A refused login still goes to the exchange with an empty code; a body that isn't a JSON
    // object then gives the empty token.
    auto e = entrar(cpf);
    auto t = trocar(e.codigo, e.verificador);
    auto j = nlohmann::json::parse(t.corpo, nullptr, false);
    return j.is_object() ? j.value("access_token", "") : "";
  }
  Resp assinar(const std::string& token, const std::string& pdf, const std::string& variante = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    std::string caminho = "/api/assinar?nome=Receita&variante=" + variante;
    return de(cliente()->Post(caminho, h, pdf, "application/pdf"));
  }
};

}  // namespace apoio
