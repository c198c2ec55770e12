/*
 * Signs with RSA keys kept on tokens and smart cards reached through PKCS #11. Listing and opening
 * both read the certificates of the tokens present in short sessions; opening then ties the
 * matching certificate to a key object that at first only records where the key is. The first
 * signature opens a session, gets the PIN entered, logs in and finds the key by the certificate's
 * id, and later signatures reuse that login. A lock in the key object makes signing and releasing
 * take turns, and a failed login or a lost device drops the session, so the next signature starts
 * over.
 */
#include "signing/certwin_linux.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "base/config.hpp"
#include "base/tarefas.hpp"
#include "pades/sign/helpers.hpp"

// Handed on to the pinentry, which needs the session's variables (DISPLAY, for one) to show its
// dialog.
extern char** environ;

namespace {

// A budget for all tokens together, not for each one.
constexpr size_t maxCertificados = 2000;

// The modules, loaded and initialised once for the process.
Resultado<CK_FUNCTION_LIST**> modulos() {
  // The static runs the load on the first call only, even with several threads, and keeps its
  // result: after a failure the null stays and later calls report "programa" again. The array ends
  // in a null pointer, which the loop in tokens relies on.
  static CK_FUNCTION_LIST** m = p11_kit_modules_load_and_initialize(0);
  if (!m) return std::unexpected(novoErroCert("programa", 0));
  return m;
}

// PKCS #11 text fields have a fixed width, are padded with spaces and carry no terminating zero,
// so the caller gives the length. A 32-byte label of "ABC" and 29 spaces becomes "ABC".
std::string aparar32(const unsigned char* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Asks twice, as PKCS #11 expects: with a null buffer the module only reports the length, then the
// same call copies the bytes. A missing or withheld attribute gives "", so callers cannot tell it
// from an empty one.
std::string atributo(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE t) {
  CK_ATTRIBUTE a{t, nullptr, 0};
  if (f->C_GetAttributeValue(s, o, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return "";
  std::string v(a.ulValueLen, '\0');
  a.pValue = v.data();
  if (f->C_GetAttributeValue(s, o, &a, 1) != CKR_OK) return "";
  return v;
}

std::vector<CK_OBJECT_HANDLE> achar(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_CLASS classe,
                                    const std::string* id, size_t limite) {
  // The template points into classe, x509 and *id, so these have to stay alive until
  // C_FindObjectsInit has read it.
  std::vector<CK_ATTRIBUTE> modelo = {{CKA_CLASS, &classe, sizeof classe}};
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  if (classe == CKO_CERTIFICATE) modelo.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof x509});
  if (id) modelo.push_back({CKA_ID, const_cast<char*>(id->data()), id->size()});
  std::vector<CK_OBJECT_HANDLE> r;
  if (f->C_FindObjectsInit(s, modelo.data(), modelo.size()) != CKR_OK) return r;
  CK_OBJECT_HANDLE h[64];
  CK_ULONG n = 0;
  while (r.size() < limite && f->C_FindObjects(s, h, 64, &n) == CKR_OK && n > 0) r.insert(r.end(), h, h + n);
  // A session runs one search at a time; left open, this one would make the next C_FindObjectsInit
  // on the session fail.
  f->C_FindObjectsFinal(s);
  // Handles arrive in blocks of up to 64, so the last block may overshoot: with limite 1 and 3
  // matches, r holds 3 here and is cut to 1.
  if (r.size() > limite) r.resize(limite);
  return r;
}

sign::Certificado lerDer(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 advances the pointer it is given, hence the local p, and returns null for bytes that
  // are no certificate; tokens skips such an entry.
  return sign::adotarCertificado(d2i_X509(nullptr, &p, long(der.size())));
}

struct NoToken {
  sign::Certificado cert;
  // The CKA_ID, which a certificate and its private key share by convention. It is the link by
  // which the key is found again after the login.
  std::string id;
  bool comChave = false;
};

struct Token {
  // f and slot remain useful after the reading session is closed: a signature opens its own
  // session with them.
  CK_FUNCTION_LIST* f;
  CK_SLOT_ID slot;
  std::string provedor;
  // With teclado the token collects the PIN by its own means, such as a reader's keypad, and no
  // dialog is shown here.
  bool exigeLogin, teclado;
  std::vector<NoToken> certs;
};

// Every token with its certificates, read in a session that is closed again.
std::vector<Token> tokens(CK_FUNCTION_LIST** ms) {
  std::vector<Token> r;
  size_t total = 0;
  for (CK_FUNCTION_LIST** m = ms; *m && total < maxCertificados; ++m) {
    CK_FUNCTION_LIST* f = *m;
    CK_ULONG n = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n == 0) continue;
    // The number of tokens may change between the two calls. With fewer, the second call lowers n
    // and the list is cut to it; with more, it fails and the module is skipped.
    std::vector<CK_SLOT_ID> slots(n);
    if (f->C_GetSlotList(CK_TRUE, slots.data(), &n) != CKR_OK) continue;
    slots.resize(n);
    for (CK_SLOT_ID slot : slots) {
      CK_TOKEN_INFO ti;
      if (f->C_GetTokenInfo(slot, &ti) != CKR_OK) continue;
      Token t{f, slot, "PKCS#11 " + aparar32(ti.manufacturerID, 32) + " " + aparar32(ti.label, 32),
              (ti.flags & CKF_LOGIN_REQUIRED) != 0, (ti.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0, {}};
      CK_SESSION_HANDLE s;
      if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK) continue;
      // achar returns with its search finished, so the key search inside the loop can use the same
      // session. The limit is what is left of the total: after 1990 certificates, this token may
      // add 10.
      for (CK_OBJECT_HANDLE o : achar(f, s, CKO_CERTIFICATE, nullptr, maxCertificados - total)) {
        NoToken c{lerDer(atributo(f, s, o, CKA_VALUE)), atributo(f, s, o, CKA_ID), false};
        if (!c.cert) continue;
        // a token that shows its keys only after a login counts as keyed until the first signature
        c.comChave = t.exigeLogin || !achar(f, s, CKO_PRIVATE_KEY, &c.id, 1).empty();
        t.certs.push_back(std::move(c));
        ++total;
      }
      f->C_CloseSession(s);
      r.push_back(std::move(t));
    }
  }
  return r;
}

// DigestInfo prefixes of PKCS #1 v1.5 for CKM_RSA_PKCS.
std::string prefixoDigestInfo(const std::string& hash) {
  // The length is explicit because the bytes include zeros, where a plain C string would end. With
  // the digest after it, the input for SHA-256 is 19 + 32 = 51 bytes. Names are compared exactly,
  // and an unknown one gives "", which assinar refuses.
  if (hash == "SHA256") return std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);
  if (hash == "SHA384") return std::string("\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19);
  if (hash == "SHA512") return std::string("\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40", 19);
  if (hash == "SHA1") return std::string("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15);
  return "";
}

// One opened key: the session and the key handle, used and released under its own lock.
struct cwChave {
  // Held by assinar and by the background release; abrir and soltar expect their caller to hold
  // it.
  std::mutex mu;
  CK_FUNCTION_LIST* f;
  CK_SLOT_ID slot;
  std::string id, pinentry, titular;
  bool teclado;
  // 0 is never a valid PKCS #11 handle, so it can mean that there is no session.
  CK_SESSION_HANDLE sessao = 0;
  CK_OBJECT_HANDLE chave = 0;
  // True only once session, login and key are all in place, so an abrir that stopped halfway is
  // not taken for an open key.
  bool aberta = false;

  // Works after any stage of abrir and when called twice, since a zero session is skipped and the
  // fields are reset.
  void soltar() {
    if (sessao) {
      f->C_Logout(sessao);
      f->C_CloseSession(sessao);
    }
    sessao = 0;
    chave = 0;
    aberta = false;
  }

  // A failure after C_OpenSession leaves the session in sessao; assinar then calls soltar, which
  // closes it.
  Resultado<void> abrir() {
    CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &sessao);
    if (rv != CKR_OK) {
      sessao = 0;
      return std::unexpected(cwErro(rv));
    }
    if (teclado) {
      // The null PIN tells the module to let the token collect it.
      rv = f->C_Login(sessao, CKU_USER, nullptr, 0);
    } else {
      auto pin = pedirPIN(pinentry, "PIN do certificado de " + titular);
      if (!pin) return std::unexpected(pin.error());
      rv = f->C_Login(sessao, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin->data()), pin->size());
      // Wiped before the login's result is looked at, so a refused PIN goes too. Unlike a plain
      // memset, OPENSSL_cleanse is not optimised away.
      OPENSSL_cleanse(pin->data(), pin->size());
    }
    // A login counts for all of the process's sessions with the token, so another opened key may
    // have logged in already.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return std::unexpected(cwErro(rv));
    // Tokens commonly show private keys only after the login, so this search cannot come earlier.
    auto ks = achar(f, sessao, CKO_PRIVATE_KEY, &id, 1);
    if (ks.empty()) return std::unexpected(novoErroCert("nao-achado", 0));
    chave = ks[0];
    aberta = true;
    return {};
  }

  Resultado<std::string> assinar(const std::string& resumo, const sign::OpcoesAssinatura& o) {
    std::lock_guard l(mu);
    if (!aberta) {
      if (auto r = abrir(); !r) {
        soltar();
        return std::unexpected(r.error());
      }
    }
    std::string entrada;
    // CKM_RSA_PKCS pads what it is given and knows nothing of the hash, so a prefix naming the
    // hash goes before the digest. PSS names the hash in its parameters and takes the bare digest.
    CK_MECHANISM mec{CKM_RSA_PKCS, nullptr, 0};
    // Declared outside the branch because mec points to it until C_SignInit has run.
    CK_RSA_PKCS_PSS_PARAMS pss{};
    if (o.pss) {
      static const std::pair<const char*, std::pair<CK_MECHANISM_TYPE, CK_RSA_PKCS_MGF_TYPE>> hashes[] = {
          {"SHA1", {CKM_SHA_1, CKG_MGF1_SHA1}}, {"SHA256", {CKM_SHA256, CKG_MGF1_SHA256}},
          {"SHA384", {CKM_SHA384, CKG_MGF1_SHA384}}, {"SHA512", {CKM_SHA512, CKG_MGF1_SHA512}}};
      bool achou = false;
      for (auto& [n, v] : hashes)
        if (o.hash == n) pss.hashAlg = v.first, pss.mgf = v.second, achou = true;
      if (!achou) return std::unexpected(novoErroCert("nao-aceita", 0));
      // a salt equal to the digest or automatic is the digest's length; other negatives are refused
      if (o.sal < -2) return std::unexpected(novoErroCert("nao-aceita", 0));
      // With SHA-256, a sal of -1 or -2 gives 32 and a sal of 20 gives 20; 0 is a valid length and
      // stays 0.
      pss.sLen = o.sal < 0 ? resumo.size() : CK_ULONG(o.sal);
      mec = {CKM_RSA_PKCS_PSS, &pss, sizeof pss};
      entrada = resumo;
    } else {
      std::string prefixo = prefixoDigestInfo(o.hash);
      if (prefixo.empty()) return std::unexpected(novoErroCert("nao-aceita", 0));
      entrada = prefixo + resumo;
    }
    CK_RV rv = f->C_SignInit(sessao, &mec, chave);
    CK_ULONG n = 0;
    std::string sig;
    // With a null buffer C_Sign reports the size and keeps the operation active, so the second
    // call needs no new C_SignInit.
    if (rv == CKR_OK) rv = f->C_Sign(sessao, reinterpret_cast<CK_BYTE*>(entrada.data()), entrada.size(), nullptr, &n);
    if (rv == CKR_OK) {
      sig.resize(n);
      rv = f->C_Sign(sessao, reinterpret_cast<CK_BYTE*>(entrada.data()), entrada.size(),
                     reinterpret_cast<CK_BYTE*>(sig.data()), &n);
      // The size reported first may be an upper bound; n now holds the real length.
      sig.resize(n);
    }
    if (rv != CKR_OK) {
      // Other errors, such as "nao-aceita" for a mechanism the token lacks, keep the session and
      // its login.
      Erro e = cwErro(rv);
      const erroCert* c = erroComo<erroCert>(e);
      // the next signature logs in again
      if (c->tipo == "ausente" || c->tipo == "programa" || c->tipo == "nao-achado") soltar();
      return std::unexpected(e);
    }
    return sig;
  }
};

// Orders the token's other certificates from the certificate's issuer up.
std::vector<sign::Certificado> cadeiaDoToken(X509* c, const std::vector<NoToken>& outros) {
  std::vector<sign::Certificado> r;
  X509* atual = c;
  // Each round climbs one level. The bound, one round more than there are certificates, ends the
  // walk even if issuers point at each other in a circle.
  for (size_t i = 0; i < outros.size() + 1; ++i) {
    // Issuer and subject being the same marks a root, and nothing lies above it.
    if (X509_NAME_cmp(X509_get_issuer_name(atual), X509_get_subject_name(atual)) == 0) break;
    X509* proximo = nullptr;
    // Several certificates can carry the issuer's name, for instance after an authority changed
    // its key, so the signature is verified as well. The list includes the starting certificate,
    // hence the comparison with atual.
    for (auto& o : outros)
      if (X509_cmp(o.cert.get(), atual) != 0 && X509_check_issued(o.cert.get(), atual) == X509_V_OK &&
          X509_verify(atual, X509_get0_pubkey(o.cert.get())) == 1) {
        r.push_back(o.cert);
        proximo = o.cert.get();
        break;
      }
    if (!proximo) break;
    atual = proximo;
  }
  return r;
}

}  // namespace

// The kind chosen here also steers assinar, which drops the session on "ausente" and "nao-achado".
// The original code travels along in the error.
Erro cwErro(unsigned long rv) {
  switch (rv) {
    case CKR_PIN_INCORRECT: case CKR_PIN_INVALID: case CKR_PIN_LEN_RANGE: return novoErroCert("pin", uint32_t(rv));
    case CKR_PIN_LOCKED: case CKR_PIN_EXPIRED: return novoErroCert("bloqueado", uint32_t(rv));
    case CKR_TOKEN_NOT_PRESENT: case CKR_DEVICE_REMOVED: case CKR_DEVICE_ERROR: case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_HANDLE_INVALID: case CKR_SESSION_CLOSED: return novoErroCert("ausente", uint32_t(rv));
    case CKR_FUNCTION_CANCELED: return novoErroCert("cancelado", uint32_t(rv));
    case CKR_MECHANISM_INVALID: case CKR_MECHANISM_PARAM_INVALID: case CKR_KEY_TYPE_INCONSISTENT:
      return novoErroCert("nao-aceita", uint32_t(rv));
    case CKR_KEY_FUNCTION_NOT_PERMITTED: return novoErroCert("negado", uint32_t(rv));
    case CKR_KEY_HANDLE_INVALID: case CKR_OBJECT_HANDLE_INVALID: return novoErroCert("nao-achado", uint32_t(rv));
    default: return novoErroCert("outro", uint32_t(rv));
  }
}

// The entries carry no chain, signer or closing function; to sign, the certificate has to be
// opened by its SHA-1.
Resultado<std::vector<std::shared_ptr<certWin>>> lojaPkcs11::listar() {
  auto ms = modulos();
  if (!ms) return std::unexpected(ms.error());
  std::vector<std::shared_ptr<certWin>> r;
  for (auto& t : tokens(*ms))
    for (auto& c : t.certs)
      if (c.comChave) r.push_back(std::make_shared<certWin>(certWin{c.cert, {}, t.provedor, nullptr, nullptr}));
  return r;
}

// Reads the tokens afresh, so one plugged in since the last listing is found too. The first match
// decides, even when it is refused for not being RSA.
Resultado<std::shared_ptr<certWin>> lojaPkcs11::abrir(const std::string& sha1) {
  auto ms = modulos();
  if (!ms) return std::unexpected(ms.error());
  for (auto& t : tokens(*ms)) {
    for (auto& c : t.certs) {
      if (impressoes(derDe(c.cert.get())).sha1 != sha1) continue;
      if (EVP_PKEY_get_base_id(X509_get0_pubkey(c.cert.get())) != EVP_PKEY_RSA)
        return std::unexpected(novoErroCert("nao-aceita", 0));
      // Both callbacks below share ownership, so the key object lives as long as either of them or
      // a release under way.
      auto chave = std::make_shared<cwChave>();
      chave->f = t.f;
      chave->slot = t.slot;
      chave->id = c.id;
      chave->pinentry = pinentry_;
      chave->teclado = t.teclado;
      chave->titular = nomeComum(X509_get_subject_name(c.cert.get()));
      auto w = std::make_shared<certWin>();
      w->cert = c.cert;
      w->cadeia = cadeiaDoToken(c.cert.get(), t.certs);
      w->provedor = t.provedor;
      w->signer = std::make_shared<signerWin>(
          X509_get0_pubkey(c.cert.get()),
          [chave](std::string resumo, sign::OpcoesAssinatura o) { return chave->assinar(resumo, o); });
      w->fechar = [chave] {
        // logging out may wait for the device: in the background
        emSegundoPlano("certificado", [chave](std::stop_token) {
          std::lock_guard l(chave->mu);
          chave->soltar();
        });
      };
      return w;
    }
  }
  return std::unexpected(novoErroCert("nao-achado", 0));
}

namespace {

// One Assuan line from the pinentry.
bool lerLinha(int fd, std::string& linha) {
  // Reading byte by byte takes nothing past the newline, so no buffer has to survive between
  // calls. False means the end or an error, and linha may then hold part of a line.
  linha.clear();
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return true;
    linha += c;
  }
  return false;
}

// Escapes what would end the command early or be read as an escape: "100%" and a newline become
// "100%25%0A".
std::string assuan(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == '%' || c == '\n' || c == '\r') r += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else r += c;
  }
  return r;
}

// The reverse for data lines: "a%25b" becomes "a%b". A '%' without two characters after it is kept
// as it is.
std::string desfazerPercent(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      r += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

}  // namespace

Resultado<std::string> pedirPIN(const std::string& programa, const std::string& descricao) {
  // one socket pair for both directions: a pinentry that dies never raises SIGPIPE here
  int par[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par) != 0) return std::unexpected(novoErroCert("programa", 0));
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // dup2 clears close-on-exec on the copies, so the child keeps 0 and 1 while the original
  // descriptors close at exec.
  posix_spawn_file_actions_adddup2(&acoes, par[1], 0);
  posix_spawn_file_actions_adddup2(&acoes, par[1], 1);
  std::string p = programa;
  char* argv[] = {p.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, p.c_str(), &acoes, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&acoes);
  ::close(par[1]);
  // With the child's end closed on this side, a pinentry that exits makes read report the end
  // instead of blocking.
  int fd = par[0];
  // Stands whenever no verdict arrives: the program did not start, did not greet, or hung up
  // midway.
  Resultado<std::string> resultado = std::unexpected(novoErroCert("programa", 0));
  if (rc == 0) {
    auto enviar = [&](const std::string& s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); };
    std::string linha, pin;
    // The pinentry speaks first, and each command waits for its OK before the next is sent.
    bool ok = lerLinha(fd, linha) && linha.starts_with("OK");
    ok = ok && enviar("SETDESC " + assuan(descricao) + "\n") && lerLinha(fd, linha) && linha.starts_with("OK");
    ok = ok && enviar("SETPROMPT PIN:\n") && lerLinha(fd, linha) && linha.starts_with("OK");
    ok = ok && enviar("GETPIN\n");
    // GETPIN is answered by a "D " line with the PIN and then OK; OK alone gives an empty PIN.
    // Other lines are passed over.
    while (ok && lerLinha(fd, linha)) {
      if (linha.starts_with("D ")) {
        pin = desfazerPercent(linha.substr(2));
        OPENSSL_cleanse(linha.data(), linha.size());
      } else if (linha.starts_with("OK")) {
        resultado = std::move(pin);
        break;
      } else if (linha.starts_with("ERR")) {
        // 83886179: the user cancelled; anything else is the program's failure
        resultado = std::unexpected(novoErroCert(linha.find("83886179") != std::string::npos ? "cancelado" : "programa", 0));
        break;
      }
    }
    OPENSSL_cleanse(pin.data(), pin.size());
    if (enviar("BYE\n")) lerLinha(fd, linha);
  }
  ::close(fd);
  // The socket is closed first, so the pinentry sees the end and can exit; waitpid then collects
  // it and no zombie stays behind.
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return resultado;
}

std::shared_ptr<lojaCertificados> lojaDoSistema() {
  // the PIN dialog is a program of the desktop's choice (pinentry-gnome3, -qt, -curses ...)
  return std::make_shared<lojaPkcs11>(envSempre("TAVIK_PINENTRY", "pinentry"));
}
