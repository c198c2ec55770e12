/*
 * Runs the base's side of the clinic network: a TLS server whose certificate is made once and kept
 * beside the configuration, and a gate in front of the ordinary router. baseIniciar loads or
 * creates the certificate, opens the port and installs baseAtender, which checks a station's key,
 * account, path and role in that order before a request goes on. baseParar undoes it. Opening and
 * closing take baseAbrirTrava before redeTrava, and the server is stopped only after redeTrava is
 * released.
 */
#include "network/rede_base.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "base/arquivo.hpp"
#include "base/computador.hpp"
#include "base/config.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/servidor.hpp"
#include "base/soquete_sistema.hpp"
#include "base/texto.hpp"
#include "data/pasta_conta.hpp"
#include "network/caminhos_base.hpp"
#include "network/papel_local.hpp"
#include "network/papel_rotas.hpp"
#include "network/rede.hpp"
#include "network/rede_ligacao.hpp"
#include "network/rede_papeis.hpp"
#include "network/rede_parear.hpp"
#include "network/rede_busca.hpp"
#include "network/rede_interfaces.hpp"
#include "plataforma/recuperar.hpp"
#include "plataforma/segredo.hpp"
#include "plataforma/segredos.hpp"

namespace {
constexpr std::string_view textoEstragado =
    "não consegui ler o certificado da rede (os arquivos rede-cert.pem e rede-chave.pem, na pasta "
    "do Tavik, estão estragados ou em uso por outro programa); feche programas que usem a pasta do "
    "Tavik e abra de novo";

// Turns an OpenSSL free function into a unique_ptr deleter, so every early return below releases
// what was built so far.
template <class T, void (*F)(T*)>
struct Livrar {
  void operator()(T* p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Livrar<BIO, BIO_free_all>>;
using Chave = std::unique_ptr<EVP_PKEY, Livrar<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Livrar<X509, X509_free>>;

// The BIO reads straight from the string without copying it, so the string must outlive the BIO.
Bio bioDe(const std::string& s) { return Bio(BIO_new_mem_buf(s.data(), int(s.size()))); }

// Copies the bytes out, because the buffer belongs to the BIO and goes away with it.
std::string textoBio(BIO* b) {
  char* d = nullptr;
  long n = BIO_get_mem_data(b, &d);
  return n > 0 ? std::string(d, size_t(n)) : "";
}

// Reports the oldest queued error and clears the rest, so a later message does not show a leftover
// from this failure. The generic text stands when the queue is empty.
std::string erroSSL() {
  unsigned long e = ERR_get_error();
  char buf[256] = "erro do OpenSSL";
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

Cert lerCert(const std::string& pem) {
  Bio b = bioDe(pem);
  return Cert(b ? PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr) : nullptr);
}
Chave lerChave(const std::string& pem) {
  Bio b = bioDe(pem);
  return Chave(b ? PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Given a null pointer, i2d_X509 allocates the buffer itself, and it must be released with
// OPENSSL_free. After a failure the pointer is still null, which OPENSSL_free accepts.
std::string derDe(X509* c) {
  unsigned char* der = nullptr;
  int n = i2d_X509(c, &der);
  std::string r = n > 0 ? std::string(reinterpret_cast<char*>(der), size_t(n)) : "";
  OPENSSL_free(der);
  return r;
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension is freed whether or not it was added.
bool acrescentarExtensao(X509* c, int nid, const char* valor) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
  if (!e) return false;
  bool ok = X509_add_ext(c, e, -1) == 1;
  X509_EXTENSION_free(e);
  return ok;
}

// A self-signed ECDSA P-256 certificate for "Tavik <host>", 30 calendar years from now.
Resultado<std::pair<std::string, std::string>> certNovo() {
  Chave k(EVP_EC_gen("P-256"));
  if (!k) return falha("não consegui gerar a chave do certificado: " + erroSSL());
  Cert c(X509_new());
  if (!c) return falha("não consegui criar o certificado: " + erroSSL());
  unsigned char serie[16];
  if (RAND_bytes(serie, sizeof serie) != 1) return falha("não consegui criar o certificado: " + erroSSL());
  std::unique_ptr<BIGNUM, Livrar<BIGNUM, BN_free>> bn(BN_bin2bn(serie, sizeof serie, nullptr));
  time_t agora = std::chrono::system_clock::to_time_t(relogio::agoraSistema());
  std::tm t{};
  gmtime_r(&agora, &t);
  // Adding to the calendar year lets timegm normalize the date: 29 February 2028 becomes 1 March
  // 2058, since 2058 has no 29 February.
  t.tm_year += 30;
  time_t fim = timegm(&t);
  std::string cn = "Tavik " + nomeDoComputador();
  // This pointer belongs to the certificate and must not be freed. Filling it sets the subject,
  // which is then copied as the issuer.
  X509_NAME* nome = X509_get_subject_name(c.get());
  // The chain stops at the first failure. Validity starts 3600 seconds before now, so a station
  // whose clock is up to an hour behind still finds the certificate valid. Signing comes last
  // because the signature covers all the fields set before it.
  bool ok = bn && X509_set_version(c.get(), X509_VERSION_3) == 1 &&
            BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(c.get())) &&
            X509_time_adj_ex(X509_getm_notBefore(c.get()), 0, -3600, &agora) &&
            ASN1_TIME_set(X509_getm_notAfter(c.get()), fim) &&
            X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1 &&
            X509_set_issuer_name(c.get(), nome) == 1 && X509_set_pubkey(c.get(), k.get()) == 1 &&
            acrescentarExtensao(c.get(), NID_key_usage, "critical,digitalSignature") &&
            acrescentarExtensao(c.get(), NID_ext_key_usage, "serverAuth") &&
            X509_sign(c.get(), k.get(), EVP_sha256()) > 0;
  if (!ok) return falha("não consegui criar o certificado: " + erroSSL());
  Bio bc(BIO_new(BIO_s_mem())), bk(BIO_new(BIO_s_mem()));
  // the key as SEC 1 ("EC PRIVATE KEY"), the form older versions kept
  if (!bc || !bk || PEM_write_bio_X509(bc.get(), c.get()) != 1 ||
      PEM_write_bio_PrivateKey_traditional(bk.get(), k.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return falha("não consegui codificar a chave do certificado: " + erroSSL());
  return std::pair{textoBio(bc.get()), textoBio(bk.get())};
}

std::string arqCert() { return pastaDados() + "/rede-cert.pem"; }
std::string arqChave() { return pastaDados() + "/rede-chave.pem"; }

// True only when the path surely does not exist. A dangling link counts as present because links
// are not followed, and an error such as denied access gives another file type, so neither makes
// certBase create a new certificate.
bool falta(const std::string& caminho) {
  std::error_code ec;
  auto s = std::filesystem::symlink_status(caminhoFs(caminho), ec);
  return s.type() == std::filesystem::file_type::not_found;
}

// Serializes opening and closing, which stop a server outside redeTrava: its workers take it.
TravaOrdenada baseAbrirTrava{posto::modulo, "baseAbrirTrava"};
std::unique_ptr<Servidor> baseServidor;  // under redeTrava
std::string baseErro;                    // under redeTrava

// Guards limiteTabela alone, apart from redeTrava, so counting attempts does not wait for
// configuration work.
std::mutex limiteTrava;
std::map<std::string, std::vector<relogio::Instante>> limiteTabela;

// Answers in the same two forms as recusarPeloLoginLocal, so a route refuses alike at a station
// and on the base itself.
void recusarPapel(Pedido& p, Resposta& r, const std::string& texto, const std::string& codigo) {
  const std::string& c = p.caminho();
  if (c.starts_with("/copias/") && !c.starts_with("/copias/nuvem/")) return textoResp(r, 403, texto);
  jsonResp(r, 403, json{{"erro", texto}, {"codigo", codigo}});
}
}  // namespace

Resultado<void> certGravarChave(const std::string& caminho, const std::string& pem) {
  auto protegida = guardarSegredo(pem);
  if (!protegida) return std::unexpected(protegida.error());
  return escreverAtomico(caminho, *protegida);
}

// Accepts the key file in two forms, clear PEM or sealed, and returns the key in the clear with
// the certificate's fingerprint. It succeeds only when both parts parse and belong together.
Resultado<CertBase> certLer(const std::string& cert, const std::string& chave) {
  auto c = lerArquivo(cert);
  if (!c) return std::unexpected(c.error());
  auto k = lerArquivo(chave);
  if (!k) return std::unexpected(k.error());
  std::string texto = aparado(*k);
  bool clara = texto.starts_with("-----BEGIN");
  if (!clara) {
    auto aberta = abrirSegredo(texto);
    if (!aberta) return falha("chave do certificado da rede: " + aberta.error().msg);
    texto = aparado(*aberta);
  }
  Cert x = lerCert(*c);
  Chave pk = lerChave(texto);
  if (!x || !pk) return falha("certificado da rede ilegível: " + erroSSL());
  if (X509_check_private_key(x.get(), pk.get()) != 1)
    return falha("a chave não é a do certificado da rede: " + erroSSL());
  // A clear key is sealed in place only after the pair has passed every check. A failed rewrite is
  // just logged, since the key in hand works.
  if (clara)
    if (auto g = certGravarChave(chave, texto); !g)
      logar("rede: não consegui cifrar a chave do certificado: {}", g.error().msg);
  return CertBase{*c, texto, digital(derDe(x.get()))};
}

Resultado<CertBase> certBase() {
  std::string cert = arqCert(), chave = arqChave();
  auto lido = certLer(cert, chave);
  if (lido) return lido;
  // A new pair is made only when both files are missing. Stations pin the fingerprint, so
  // replacing a certificate that is merely locked or damaged would cut them all off; the user gets
  // an explanation instead.
  if (!(falta(cert) && falta(chave))) {
    logar("rede: certificado: {}", lido.error().msg);
    return falha(std::string(textoEstragado));
  }
  auto novo = certNovo();
  if (!novo) return std::unexpected(novo.error());
  // the key first: a certificate never stands without its key
  if (auto g = certGravarChave(chave, novo->second); !g)
    return falha("não consegui gravar o certificado da rede: " + g.error().msg);
  if (falhaInjetada("rede-cert")) {
    std::error_code ec;
    std::filesystem::remove(caminhoFs(chave), ec);
    return falha("não consegui gravar o certificado da rede: falha de teste");
  }
  // The key is removed when the certificate cannot be written. Left alone it would make the next
  // call report damaged files instead of trying again.
  if (auto g = escreverAtomico(cert, novo->first); !g) {
    std::error_code ec;
    std::filesystem::remove(caminhoFs(chave), ec);
    return falha("não consegui gravar o certificado da rede: " + g.error().msg);
  }
  // Reading the pair back computes the fingerprint and shows that the sealed key can be opened
  // again.
  return certLer(cert, chave);
}

// Removes both files when the pair cannot be used, so the next certBase finds neither and makes a
// new one. A usable pair is left alone.
void certDescartarEstragado() {
  std::string cert = arqCert(), chave = arqChave();
  if (certLer(cert, chave)) return;
  std::error_code ec;
  std::filesystem::remove(caminhoFs(cert), ec);
  std::filesystem::remove(caminhoFs(chave), ec);
}

bool ipv4Privado(uint32_t a) {
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
}

std::vector<std::string> ipsLocais() {
  std::vector<std::string> r;
  for (const InterfaceIPv4& i : interfacesIPv4()) {
    if (!ipv4Privado(i.endereco)) continue;
    in_addr a{};
    a.s_addr = htonl(i.endereco);
    char t[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &a, t, sizeof t)) r.emplace_back(t);
  }
  std::sort(r.begin(), r.end());
  return r;
}

// Unreadable text becomes the clock's epoch, so a damaged time counts as very old instead of
// failing.
relogio::Instante parseHora(std::string_view texto) {
  return lerRFC3339(texto).value_or(relogio::Instante{});
}

// Allows 10 attempts per key in any 60 seconds. After ten attempts at seconds 0 to 9, one at
// second 30 is refused, and one at second 60 passes because the first has expired.
bool redeLimite(const std::string& chave) {
  using namespace std::chrono_literals;
  std::lock_guard g(limiteTrava);
  auto agora = relogio::agoraSistema();
  auto recentes = [&](std::vector<relogio::Instante>& l) {
    // an attempt noted after now (the clock was set back) counts from now: neither kept until the
    // clock gets back to it nor forgotten at once
    for (auto& t : l) t = std::min(t, agora);
    std::erase_if(l, [&](relogio::Instante t) { return agora - t >= 60s; });
  };
  // Keeps the table at 256 keys at most. Only a new key triggers the sweep, and it is refused when
  // no older key has expired; keys already in the table are still served.
  if (!limiteTabela.contains(chave) && limiteTabela.size() >= 256) {
    for (auto it = limiteTabela.begin(); it != limiteTabela.end();) {
      recentes(it->second);
      it = it->second.empty() ? limiteTabela.erase(it) : std::next(it);
    }
    if (limiteTabela.size() >= 256) return false;
  }
  auto& l = limiteTabela[chave];
  recentes(l);
  // A refused attempt is not noted, so trying again too early does not lengthen the wait.
  if (l.size() >= 10) return false;
  l.push_back(agora);
  return true;
}

// Read from the environment once; a later change has no effect until the program restarts.
std::string portaRede() {
  static const std::string p = envOu("TAVIK_PORTA_REDE", "47632");
  return p;
}

std::string baseUltimoErro() {
  std::lock_guard g(redeTrava);
  return baseErro;
}

void baseErroLimpar() {
  std::lock_guard g(redeTrava);
  baseErro.clear();
}

// The caller must hold redeTrava; taking it here would lock it twice.
BaseSituacao baseSituacaoTravada() { return BaseSituacao{baseServidor != nullptr, baseErro}; }

int basePortaAberta() {
  std::lock_guard g(redeTrava);
  return baseServidor ? baseServidor->portaAberta() : 0;
}

constexpr const char* suitesTLS12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

Resultado<void> baseIniciar(Manipulador roteador) {
  std::lock_guard a(baseAbrirTrava);
  std::unique_lock g(redeTrava);
  // Opening an open base succeeds and keeps the running server with the router it already has.
  if (baseServidor) return {};
  baseErro.clear();
  auto cert = certBase();
  if (!cert) {
    baseErro = cert.error().msg;
    return std::unexpected(cert.error());
  }
  LimitesHttp lim = limitesLocais();
  lim.prazoCabecalho = std::chrono::seconds(20);
  // The certificate is captured by value because the callback may not rely on this function's
  // locals. OpenSSL takes its own references, so both parsed objects can be freed on return.
  auto srv = std::make_unique<Servidor>(lim, [c = *cert](SSL_CTX& ctx) {
    Cert x = lerCert(c.certPem);
    Chave k = lerChave(c.chavePem);
    // the stations are the only clients: TLS 1.2 offers only forward-secret AEAD suites
    return x && k && SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(&ctx, suitesTLS12) == 1 &&
           SSL_CTX_use_certificate(&ctx, x.get()) == 1 && SSL_CTX_use_PrivateKey(&ctx, k.get()) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  });
  if (!srv->valido()) return falha("não consegui usar o certificado da rede: " + erroSSL());
  std::string porta = portaRede();
  // Stays at -1 when the port text is not a number, which gives the invalid port error below
  // instead of an exception.
  int numero = -1;
  try {
    numero = std::stoi(porta);
  } catch (const std::exception&) {
  }
  // every interface; a development build may bind one address, so tests stay on loopback
  std::string host = envOu("TAVIK_REDE_ENDERECO", "0.0.0.0");
  auto aberto = numero < 0 ? falha("porta inválida") : srv->abrir(host, numero);
  if (!aberto) return falha("não consegui abrir a porta " + porta + " na rede: " + aberto.error().msg);
  // Workers may start before baseServidor is set, but the gate needs redeTrava, so a station's
  // request waits there until the unlock below.
  srv->iniciar(recuperar(baseAtender(std::move(roteador))));
  baseServidor = std::move(srv);
  buscaResponder();
  // Listing the addresses and logging need nothing that redeTrava guards, so waiting requests go
  // on from here.
  g.unlock();
  std::string ips;
  for (auto& ip : ipsLocais()) ips += (ips.empty() ? "" : " ") + ip;
  logar("rede: base aberta em [{}]", ips);
  return {};
}

// Moving the server out under the lock makes the base count as closed at once, while
// baseAbrirTrava keeps a new baseIniciar waiting until the old server has stopped. Calling it with
// no base open is harmless to the server part, since the pointer is null.
void baseParar() {
  std::lock_guard a(baseAbrirTrava);
  std::unique_ptr<Servidor> srv;
  {
    std::lock_guard g(redeTrava);
    srv = std::move(baseServidor);
    buscaParar();
  }
  // requests in flight get a moment to finish; their gate may be waiting for redeTrava
  if (srv) srv->parar(std::chrono::seconds(2));
}

Manipulador baseAtender(Manipulador roteador) {
  return [roteador = std::move(roteador)](Pedido& p, Resposta& r) {
    const std::string& c = p.caminho();
    // pairing comes with its own checks; nothing of the gate applies to it
    if (c == "/rede/parear") return baseParear(p, r);
    if (c == "/rede/parear/inicio") return baseParearInicio(p, r);

    std::string chave = p.cabecalho("X-Tavik-Chave");
    bool conhecida = false;
    {
      std::lock_guard g(redeTrava);
      // Keys count only while this computer is a base, so a station list left in the file admits
      // nobody after the role changes.
      if (redeCfg.papel == "base" && !chave.empty()) {
        std::string h = hashChave(chave);
        RedeEstacao* achada = nullptr;
        // every station is compared, so the time does not tell which one matched
        for (auto& e : redeCfg.estacoes)
          if (mesmoSegredo(h, e.hash)) achada = &e;
        if (achada) {
          conhecida = true;
          auto agora = relogio::agoraSistema();
          // Limits disk writes to one per station in about ten minutes: 600 seconds after the last
          // mark nothing is written, 601 seconds after it is. A failed write is only logged and
          // the new time stays in memory, so the request is served all the same.
          if (achada->visto.empty() || agora - parseHora(achada->visto) > std::chrono::seconds(600)) {
            achada->visto = textoRFC3339(agora, false);
            if (falhaInjetada("rede-visto")) {
              logar("rede: não consegui gravar o visto da estação: falha de teste");
            } else if (auto s = redeGravar(); !s) {
              logar("rede: não consegui gravar o visto da estação: {}", s.error().msg);
            }
          }
        }
      }
    }
    // The key is checked before the account, so a computer that is not paired learns nothing about
    // which account is open here.
    if (!conhecida) return textoResp(r, 401, "este computador não está ligado à base do Tavik");

    std::string conta = p.cabecalho("X-Tavik-Conta");
    if (!redeMesmaConta(conta)) return textoResp(r, 403, redeMsgRecusa(conta));
    if (!eDaBase(c)) return textoResp(r, 403, "proibido");

    auto papel = redePapelEstacao(p);
    if (!papel) {
      bool antiga = papel.error().codigo == codigoEstacaoAntiga;
      return jsonResp(r, 403, json{{"erro", papel.error().msg},
                                   {"codigo", antiga ? "estacao-antiga" : "estacao-fora-da-conta"}});
    }
    std::string token = p.cabecalho("X-Tavik-Token");
    // An empty role is an unconfirmed one. Without a token the station runs an old version; with a
    // token the service could not be asked; a role that is filled in belongs to someone other than
    // the holder. Each case gets its own text and code.
    if (rotaSoTitular(p) && *papel != "titular") {
      if (papel->empty() && token.empty())
        return recusarPapel(p, r,
                            "Este computador está com uma versão antiga do Tavik e não pode mudar "
                            "esta configuração da base: atualize o Tavik nele (Configurações → Conta "
                            "e atualizações → Procurar agora).",
                            "estacao-antiga");
      if (papel->empty())
        return recusarPapel(p, r,
                            "O computador base não conseguiu confirmar com o serviço do Tavik (sem "
                            "internet) que quem está aqui é o titular. Nada foi mudado. Tente de novo "
                            "com a internet funcionando, ou faça a mudança no computador base.",
                            "sem-internet");
      return recusarPapel(p, r, "Só o titular da conta muda isto. Nada foi mudado. Peça ao titular da clínica.",
                          "so-titular");
    }
    // Answered after all the checks above, so a good ping also tells the station that its key,
    // account and role were accepted.
    if (c == "/rede/ping") {
      std::string nome;
      {
        std::lock_guard g(redeTrava);
        nome = redeCfg.nome;
      }
      return jsonResp(r, 200, json{{"nome", nome}});
    }
    // The role must be in the request before the clinical check: papelDoPedido would otherwise
    // fall back to the login of the base computer and judge the station by it.
    comPapelEstacao(p, *papel);
    if (recusarClinicaDaRecepcao(p, r)) return;
    // The station's token goes on only with a confirmed role, an open account and a route listed
    // for it. Other routes run without it.
    if (!token.empty() && !papel->empty() && !redeContaAberta().empty() && rotaComTokenDaEstacao(c))
      p.tokenEstacao = token;
    // The token header is dropped, so a route can get the token only through tokenEstacao. Host
    // and X-Tavik are replaced with this program's own values, so the router does not see what the
    // station sent in them.
    p.tirarCabecalho("X-Tavik-Token");
    p.tirarCabecalho("X-Tavik-Atu");
    p.tirarCabecalho("Origin");
    p.definirCabecalho("Host", endereco());
    p.definirCabecalho("X-Tavik", xTavikInterno());
    roteador(p, r);
  };
}
