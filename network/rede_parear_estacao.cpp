/*
 * Pairs this computer with a base, from the typed address and code to the saved configuration.
 * estacaoParear fetches the base's certificate, then sends two requests pinned to it: the first
 * brings nB and the base's proof, the second gives the station's proof and brings its key. The
 * certificate's fingerprint enters the derived key and both proofs, so the two sides agree only
 * over the same certificate and code. redeTrava is held for short reads and for the final change,
 * and redeGeracao shows whether the network role changed in between.
 */
#include "network/rede_parear_estacao.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/http_cliente.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/resumo.hpp"
#include "base/soquete_conectar.hpp"
#include "base/texto.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/rotulos.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "network/ganchos_rede.hpp"
#include "network/rede.hpp"
#include "network/rede_base.hpp"
#include "network/rede_estacao.hpp"
#include "network/rede_ligacao.hpp"
#include "network/rede_parear.hpp"
#include "plataforma/tarefa.hpp"

namespace {
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// An IPv6 address contains colons and needs brackets before a port can follow: "::1" becomes
// "[::1]", while a name without colons stays as it is.
std::string hostNaURL(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Waits for the socket until the deadline; false when it passed.
bool esperar(uintptr_t s, EventoSoquete evento, Relogio::time_point prazo) {
  // The wait gets only what is left of the shared deadline, so several waits together cannot
  // stretch it.
  auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now());
  return resta.count() > 0 && soqueteEsperar(s, evento, resta);
}

// The DER of the certificate the TLS server presents, learnt without trusting it: the pin made
// of it is what every later request checks.
Resultado<std::string> certificadoApresentado(const std::string& host, const std::string& porta) {
  // One deadline of 5 seconds covers both the connection and the TLS handshake.
  auto prazo = Relogio::now() + 5s;
  auto fd = soqueteConectar(host, porta, prazo);
  if (!fd) return std::unexpected(fd.error());
  // ctx and ssl are declared after fd and so are released before it, in reverse order of
  // declaration.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return falha("TLS indisponível");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  // OpenSSL takes a Windows socket's handle as its int too
  if (!ssl || SSL_set_fd(ssl.get(), int(fd->get())) != 1) return falha("TLS indisponível");
  for (;;) {
    int r = SSL_connect(ssl.get());
    if (r == 1) break;
    int e = SSL_get_error(ssl.get(), r);
    // WANT_READ and WANT_WRITE mean that the handshake needs the socket to be ready: the loop
    // waits for that event and calls SSL_connect again. Any other result ends it with the oldest
    // error in OpenSSL's queue, which is then cleared so that later calls on this thread do not
    // find leftovers.
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      unsigned long x = ERR_get_error();
      char buf[256] = "a conexão TLS falhou";
      if (x) ERR_error_string_n(x, buf, sizeof buf);
      ERR_clear_error();
      return falha(buf);
    }
    auto quer = e == SSL_ERROR_WANT_READ ? EventoSoquete::leitura : EventoSoquete::escrita;
    if (!esperar(fd->get(), quer, prazo)) return falha("tempo esgotado");
  }
  X509* c = SSL_get1_peer_certificate(ssl.get());
  std::string der;
  if (c) {
    // With d null, i2d_X509 allocates the buffer itself. The bytes are copied into der, then the
    // buffer and the certificate reference taken by SSL_get1_peer_certificate are both released.
    // Without a certificate der stays empty, which estacaoParear refuses.
    unsigned char* d = nullptr;
    int n = i2d_X509(c, &d);
    if (n > 0) der.assign(reinterpret_cast<char*>(d), size_t(n));
    OPENSSL_free(d);
    X509_free(c);
  }
  (void)SSL_shutdown(ssl.get());
  return der;
}

struct RespostaBase {
  long status = 0;
  json corpo = json::object();  // strings only; anything else reads as empty
  std::string campo(const char* nome) const {
    std::string v;
    membroTolerante(corpo, nome, v);
    return v;
  }
};

// One POST of the exchange, pinned to the certificate learnt at the start.
Resultado<RespostaBase> postar(const std::string& base, const std::string& digitalCert, const std::string& caminho,
                           const json& corpo) {
  PedidoHTTP q = transporteBase(digitalCert);
  q.metodo = "POST";
  q.url = base + caminho;
  q.corpo = corpo.dump();
  q.cabecalhos.emplace_back("Content-Type", "application/json");
  q.tempoTotal = 15s;
  q.limiteResposta = 4096;
  auto r = pedirHTTP(q);
  RespostaBase a;
  if (!r) {
    // a longer answer is read as an empty one
    if (r.error().codigo != "resposta-grande") {
      Erro e = r.error();
      if (e.codigo == "certificado-mudou") e.msg = textoCertificadoMudou;
      return std::unexpected(e);
    }
    // The status is kept although the body is dropped, so a 404 with a long page still leads
    // estacaoParear to the message about versions.
    a.status = r.error().status;
    return a;
  }
  a.status = r->status;
  if (auto v = jsonDecodificar(r->corpo); v && v->is_object()) a.corpo = std::move(*v);
  return a;
}

Erro recusa(const RespostaBase& a) {
  std::string e = a.campo("erro");
  return Erro(!e.empty() ? e : "a base recusou (" + std::to_string(a.status) + ")");
}
}  // namespace

std::string enderecoDaBase(std::string_view digitado) {
  std::string s = aparado(digitado);
  if (s.size() >= 8 && s.starts_with("https://")) s.erase(0, 8);
  if (s.size() >= 7 && s.starts_with("http://")) s.erase(0, 7);
  // host and port split as in "[::1]:8080" or "host:8080"; anything else is the host whole
  if (s.starts_with("[")) {
    // The port is cut only when the first "]" is the one followed by a colon: "[::1]:8080" gives
    // "::1".
    auto f = s.find("]:");
    if (f != std::string::npos && s.find(']') == f) return s.substr(1, f - 1);
    return s;
  }
  // A single colon separates a port, so "host:8080" gives "host"; two or more mean a bare IPv6
  // address, which is kept whole.
  auto dois = s.find(':');
  if (dois != std::string::npos && s.find(':', dois + 1) == std::string::npos) return s.substr(0, dois);
  return s;
}

std::string codigoDigitado(std::string_view digitado) {
  std::string c;
  // "acde-fghj klmn" becomes "ACDEFGHJKLMN". toupper takes an unsigned char because a negative
  // value, as the bytes of accented letters can be, is undefined for it.
  for (char x : digitado)
    if (x != '-' && x != ' ') c += char(std::toupper(static_cast<unsigned char>(x)));
  return c;
}

Resultado<Pareada> estacaoParear(const std::string& endereco, const std::string& codigoTexto) {
  std::string host = enderecoDaBase(endereco);
  if (host.empty()) return falha("informe o endereço do computador base");
  std::string codigo = codigoDigitado(codigoTexto);
  int64_t geracao;
  {
    std::lock_guard g(redeTrava);
    // Remembered before the network steps: tornarBase and desligar raise redeGeracao, and the
    // comparison near the end then abandons this pairing.
    geracao = redeGeracao;
  }
  std::string porta = portaRede();
  auto der = certificadoApresentado(host, porta);
  if (!der)
    return falha("não achei o Tavik base em " + host +
                 " (confira se ele está ligado, com o Tavik aberto, e se o Windows liberou o Tavik na rede): " +
                 der.error().msg);
  if (der->empty()) return falha("a base não mandou certificado");
  std::string dig = digital(*der);
  std::string meuNome;
  {
    std::lock_guard g(redeTrava);
    meuNome = redeCfg.nome;
  }
  std::string base = "https://" + hostNaURL(host) + ":" + porta;
  std::string conta = redeContaAberta();
  auto nE = bytesAleatorios(32);
  if (!nE) return std::unexpected(nE.error());
  std::string ne = hexMinusculo(*nE);

  auto inicio = postar(base, dig, "/rede/parear/inicio", json{{"v", 2}, {"nE", ne}, {"conta", conta}});
  if (!inicio) return std::unexpected(inicio.error());
  if (inicio->status == 401 || inicio->status == 404) return falha(std::string(textoVersoes));
  if (inicio->status != 200) return std::unexpected(recusa(*inicio));
  // Derived once and used for both proofs, because Argon2id is slow by design; no lock is held
  // meanwhile.
  auto chave = chaveLigacao(codigo, dig);
  if (!chave) return std::unexpected(chave.error());
  std::string nb = inicio->campo("nB");
  // The base has to prove the code first. On a mismatch the function returns here, before the
  // station's proof, made from the same code, is sent.
  if (!hex64(nb) ||
      !mesmoSegredo(inicio->campo("prova"), provaLigacao(*chave, rotulo::ligacaoProvaBase, ne, nb, dig)))
    return falha("o computador em " + host +
                 " não provou que conhece o código: confira o código mostrado no computador base (e se esse "
                 "é mesmo o computador base da clínica)");

  auto fim = postar(base, dig, "/rede/parear",
                    json{{"v", 2},
                         {"nome", meuNome},
                         {"nE", ne},
                         {"nB", nb},
                         {"prova", provaLigacao(*chave, rotulo::ligacaoProvaEstacao, ne, nb, dig)},
                         {"conta", conta}});
  if (!fim) return std::unexpected(fim.error());
  if (fim->status != 200) return std::unexpected(recusa(*fim));
  std::string chaveEstacao = fim->campo("chave");
  // Checked before redeCfg is touched, so an incomplete answer leaves the configuration as it was.
  if (!hex64(chaveEstacao)) return falha("a base respondeu sem a chave desta estação; tente ligar de novo");

  Pareada res{fim->campo("nome"), std::nullopt};
  {
    std::lock_guard g(redeTrava);
    // Compared under the same lock that writes the new role, so the role cannot change between the
    // test and the change.
    if (redeGeracao != geracao)
      return falha(
          "A rede da clínica foi desligada (ou este computador virou a base) enquanto ligava; nada foi "
          "ligado. Se quiser, ligue de novo.");
    redeCfg.papel = "estacao";
    redeCfg.base = RedeBase{host, res.nome, chaveEstacao, dig};
    redeCfg.estacoes.clear();
    redeCodigoEsquecer();
    estacaoProxyEsquecerTravado();
    // A failed save does not undo the pairing: the error travels in res, and conectar tells the
    // user to pair again before closing the program.
    if (auto s = redeGravar(); !s) res.erroGravar = s.error();
  }
  // conectar lets a base without stations come this far, so its server may still be running and is
  // stopped here.
  baseParar();
  (void)schtasks({"/Delete", "/TN", nomeTarefaResumo, "/F"});
  // Each hook may be unset and is tested before the call; they run after redeTrava is released.
  if (gancho::gaAoTrocarPasta) gancho::gaAoTrocarPasta(pastaDados(), true);
  if (gancho::gaLargarNaConfig) gancho::gaLargarNaConfig();
  logar("rede: este computador virou estação de {} ({})", res.nome, host);
  return res;
}
