/*
 * Signs with keys kept on a device and keeps opened certificates for reuse. A certRef goes to
 * abrirCertWin, which looks in the cache or else asks the store and checks what it gets; the
 * certificate's signer then makes each device call on a background task and verifies the result
 * before returning it. Status codes become kinds through tipoErroWindows, and novoErroCert turns a
 * kind into an Erro with a user message. The store pointer, the cache and each signer's turn have
 * their own locks. abrirCertWin takes lojaTrava while holding cwAbertosTrava, so the two must not
 * be taken in the opposite order.
 */
#include "signing/certwin.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <stop_token>

#include "base/config.hpp"
#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "base/tarefas.hpp"
#include "data/pasta_conta.hpp"
#include "signing/cadeia.hpp"
#include "signing/certificados.hpp"

namespace {

// Keyed by error kind. "outro" has no entry on purpose of the lookup: the empty text makes
// novoErroCert write a message with the code. The text of "tempo" says 2 minutes, so it has to
// change together with cwLimite.
const std::map<std::string, std::string, std::less<>> mensagens = {
    {"cancelado", "A digitação do PIN (ou a aprovação) do certificado foi cancelada. Nada foi assinado nem enviado."},
    {"ausente", "O certificado não respondeu: confira se o token ou o cartão está conectado ou, no certificado em "
                "nuvem, se o desktopID (ou o programa da certificadora) está aberto e conectado. Depois, tente de novo."},
    {"tempo", "O certificado não respondeu a tempo: o PIN não foi digitado ou a aprovação no celular (aplicativo da "
              "certificadora) não foi feita em 2 minutos. Nada foi assinado nem enviado; tente de novo e aprove "
              "quando o pedido aparecer."},
    {"pin", "PIN do certificado incorreto. Atenção: depois de algumas tentativas erradas o token ou o cartão bloqueia."},
    {"bloqueado", "O PIN do certificado está bloqueado por tentativas erradas. Desbloqueie com o PUK no programa do "
                  "fabricante do token ou fale com a certificadora."},
    {"ocupado", "O certificado ainda está esperando a confirmação anterior (PIN ou aprovação no celular). Confirme ou "
                "cancele esse pedido e tente de novo."},
    {"programa", "O programa do fabricante do certificado (driver do token ou do cartão, ou o desktopID) não está "
                 "instalado ou não respondeu. Reinstale-o pelo site da certificadora e tente de novo."},
    {"nao-achado", "O certificado escolhido não está mais no Windows (certmgr.msc → Pessoal). Conecte o token ou abra "
                   "o desktopID; se trocou de certificado, escolha o novo."},
    {"nao-aceita", "Este certificado não aceita o tipo de assinatura que a nota fiscal ou o documento exige (RSA com "
                   "SHA-256)."},
    {"negado", "O Windows não deixou usar a chave deste certificado (permissão negada)."},
};

// Many codes fold into one kind, and each kind here must be a key of mensagens to get its own
// text. Some conditions appear twice, as the plain Win32 code and wrapped as an HRESULT:
// 0x000005B4 and 0x800705B4 both give "tempo".
const std::map<uint32_t, const char*> tiposWindows = {
    {0x8010006E, "cancelado"}, {0x80100002, "cancelado"}, {0x800704C7, "cancelado"}, {0x000004C7, "cancelado"},
    {0x80090036, "cancelado"}, {0x8010006F, "cancelado"}, {0x8010000C, "ausente"},   {0x80100069, "ausente"},
    {0x80100068, "ausente"},   {0x80100067, "ausente"},   {0x8010002E, "ausente"},   {0x80100017, "ausente"},
    {0x8010001D, "ausente"},   {0x8010001E, "ausente"},   {0x8010002C, "ausente"},   {0x80090016, "ausente"},
    {0x80090019, "ausente"},   {0x8009000D, "ausente"},   {0x80090030, "ausente"},   {0x80090035, "ausente"},
    {0x8010006B, "pin"},       {0x8010002A, "pin"},       {0x8010006C, "bloqueado"}, {0x800705B4, "tempo"},
    {0x000005B4, "tempo"},     {0x8010000A, "tempo"},     {0x80070102, "tempo"},     {0x00000102, "tempo"},
    {0x8009001E, "programa"},  {0x8009001D, "programa"},  {0x80090017, "programa"},  {0x80090013, "programa"},
    {0x80090008, "nao-aceita"}, {0x80090029, "nao-aceita"}, {0x80090010, "negado"},  {0x80070005, "negado"},
    {0x00000005, "negado"},    {0x80092004, "nao-achado"}, {0x8009200B, "nao-achado"},
};

const char* textoDivergente =
    "A assinatura devolvida pelo certificado do Windows não confere com o certificado escolhido (o token pode ter "
    "outro certificado com o mesmo nome). Nada foi assinado nem enviado; escolha o certificado de novo.";

std::mutex lojaTrava;
std::shared_ptr<lojaCertificados> lojaEmUso;

// Returns a shared pointer by value, so a store replaced by definirLojaCertificados stays alive
// until the calls already using it end.
std::shared_ptr<lojaCertificados> loja() {
  std::lock_guard l(lojaTrava);
  if (!lojaEmUso) lojaEmUso = lojaDoSistema();
  return lojaEmUso;
}

// cwAbertos: one lock held for the whole of an opening
std::mutex cwAbertosTrava;
// The key is the data folder, a NUL and the SHA-1 fingerprint.
std::map<std::string, std::shared_ptr<certWin>> cwAbertos;

// Certificate times are in UTC, hence timegm; mktime would shift them by the local offset.
std::chrono::system_clock::time_point instanteDe(const ASN1_TIME* t) {
  std::tm tm{};
  ASN1_TIME_to_tm(t, &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}


std::string maiusculas(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string dataLocal(std::chrono::system_clock::time_point t, bool brasileira) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  return brasileira ? fmt::format("{:02}/{:02}/{:04}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900)
                    : fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The reference stays valid for the whole run, since both the table and the empty string are
// static.
const std::string& textoErroCert(std::string_view tipo) {
  static const std::string vazio;
  auto it = mensagens.find(tipo);
  return it == mensagens.end() ? vazio : it->second;
}

// A kind without a fixed text gets the code in eight hexadecimal digits, as in "0x8009000F". The
// message is looked up before tipo is moved into the detail; the other order would look up an
// emptied string.
Erro novoErroCert(std::string tipo, uint32_t codigo) {
  std::string msg = textoErroCert(tipo);
  if (msg.empty()) msg = fmt::format("O Windows não conseguiu assinar com o certificado (código 0x{:08X}).", codigo);
  Erro e(msg);
  e.detalhe = erroCert{std::move(tipo), msg, codigo};
  return e;
}

bool erroCertDoLote(const Erro& e) {
  const erroCert* c = erroComo<erroCert>(e);
  return c && c->tipo != "pin" && c->tipo != "nao-aceita" && c->tipo != "outro";
}

std::string tipoErroWindows(uint32_t codigo) {
  auto it = tiposWindows.find(codigo);
  return it == tiposWindows.end() ? "outro" : it->second;
}

// One deadline covers both waits of assinar: 30 seconds spent waiting for the turn leave 90 for
// the device.
std::chrono::milliseconds cwLimite{120000};

// The turn of one key, and the waiters to wake when it comes free.
struct signerWin::Vez {
  // Guards both fields below; acordar must also be called with it held.
  std::mutex m;
  bool tomada = false;
  // Points at stop sources on the waiters' own stacks. Each waiter removes its entry under m
  // before its source is destroyed.
  std::vector<std::stop_source*> esperando;
  // Wakes every waiter. The first to take the lock gets the turn and the rest register again.
  void acordar() {
    for (auto* s : esperando) s->request_stop();
  }
};

signerWin::signerWin(EVP_PKEY* pub, Fazer fazer)
    : pub_(pub), fazer_(std::move(fazer)), vez_(std::make_shared<Vez>()) {
  // The signer shares the key with the caller, and the destructor gives this reference back.
  EVP_PKEY_up_ref(pub_);
}
signerWin::~signerWin() { EVP_PKEY_free(pub_); }

// Takes the key's turn, runs the device call on a background task, waits for it until the deadline
// and verifies the signature. The caller gets an error at the deadline even if the device is still
// busy.
Resultado<std::string> signerWin::assinar(std::string_view resumo, const sign::OpcoesAssinatura& o) {
  // An empty or unknown hash name, or a digest of the wrong length (SHA-256 needs 32 bytes), is
  // refused before the turn is taken.
  const EVP_MD* md = o.hash.empty() ? nullptr : EVP_get_digestbyname(o.hash.c_str());
  if (!md || size_t(EVP_MD_get_size(md)) != resumo.size())
    return falha("pedido de assinatura inválido (resumo com tamanho errado)");
  auto prazo = relogio::prazo(cwLimite);
  // the turn: woken when it comes free, or the limit
  for (;;) {
    // A stop source cannot be reset once fired, so each round makes a new one.
    std::stop_source acorda;
    {
      std::lock_guard l(vez_->m);
      if (!vez_->tomada) {
        vez_->tomada = true;
        break;
      }
      // Registered under the same lock that saw the key taken; otherwise a release in between
      // would go unnoticed until the deadline.
      vez_->esperando.push_back(&acorda);
    }
    bool venceu = relogio::esperar(prazo, acorda.get_token());
    std::lock_guard l(vez_->m);
    std::erase(vez_->esperando, &acorda);
    // Reaching the deadline is an error only while the key is still taken; if it has just come
    // free, the loop tries for it again.
    if (venceu && vez_->tomada) return std::unexpected(novoErroCert("ocupado", 0));
  }
  struct Saida {
    std::mutex m;
    bool pronta = false;
    Resultado<std::string> r = falha("");
    std::stop_source avisar;
  };
  // Shared with the task, because the caller may return at the deadline while the task still has a
  // result to write.
  auto saida = std::make_shared<Saida>();
  // resumo is only a view of the caller's bytes, which may be gone while the device call still
  // runs. The turn and the function are copied for the same reason: the task never touches the
  // signer itself.
  std::string copia(resumo);
  auto vez = vez_;
  auto fazer = fazer_;
  bool iniciou = emSegundoPlano("certificado", [saida, vez, fazer, copia, o](std::stop_token) {
    Resultado<std::string> r = falha("");
    // An exception becomes an ordinary failure, so the steps below still release the turn and
    // report a result.
    try {
      r = fazer(copia, o);
    } catch (const std::exception& e) {
      r = falha(std::string("falha ao assinar com o certificado do Windows: ") + e.what());
    } catch (...) {
      r = falha("falha ao assinar com o certificado do Windows: erro desconhecido");
    }
    {
      // The turn ends with the device call, not with the caller's wait. After a "tempo" error the
      // key stays taken until the device answers, and a new signature waits or ends in "ocupado".
      std::lock_guard l(vez->m);
      vez->tomada = false;
      vez->acordar();
    }
    std::lock_guard l(saida->m);
    saida->r = std::move(r);
    // Set before the wake-up, so a woken caller finds the result complete.
    saida->pronta = true;
    saida->avisar.request_stop();
  });
  // No task will run, so the turn has to be given back here, or every later signature on this key
  // would fail as "ocupado".
  if (!iniciou) {
    std::lock_guard l(vez_->m);
    vez_->tomada = false;
    vez_->acordar();
    return falha("o programa está fechando; nada foi assinado");
  }
  // What the wait returns is ignored: pronta, read under the lock, decides, so a result that
  // arrives right at the deadline still counts.
  relogio::esperar(prazo, saida->avisar.get_token());
  Resultado<std::string> r = falha("");
  {
    std::lock_guard l(saida->m);
    if (!saida->pronta) return std::unexpected(novoErroCert("tempo", 0));
    r = std::move(saida->r);
  }
  if (!r) return r;
  // A token may answer with another key, so a signature that does not match pub_ is replaced by an
  // error.
  if (auto c = conferirAssinatura(pub_, copia, *r, o); !c) return std::unexpected(c.error());
  return r;
}

// Verifies against the digest as given, without hashing it again. Any key type but RSA and EC, an
// unknown hash name or a failing OpenSSL call ends in the same error as a signature that does not
// match.
Resultado<void> conferirAssinatura(EVP_PKEY* pub, std::string_view resumo, std::string_view assinatura,
                                   const sign::OpcoesAssinatura& o) {
  int tipo = EVP_PKEY_get_base_id(pub);
  const EVP_MD* md = EVP_get_digestbyname(o.hash.c_str());
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> c(EVP_PKEY_CTX_new(pub, nullptr), EVP_PKEY_CTX_free);
  bool ok = (tipo == EVP_PKEY_RSA || tipo == EVP_PKEY_EC) && md && c && EVP_PKEY_verify_init(c.get()) == 1 &&
            EVP_PKEY_CTX_set_signature_md(c.get(), md) == 1;
  // RSA contexts start with PKCS #1 v1.5 padding, so just PSS needs setting up; its salt must be
  // exactly o.sal bytes long.
  if (ok && tipo == EVP_PKEY_RSA && o.pss)
    ok = EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(c.get(), o.sal) == 1;
  ok = ok && EVP_PKEY_verify(c.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                             reinterpret_cast<const unsigned char*>(resumo.data()), resumo.size()) == 1;
  if (!ok) return falha(textoDivergente);
  return {};
}

// The two fingerprints are always written, since abrirCertWin needs both; the other fields are
// left out when empty.
void to_json(nlohmann::json& j, const certRef& r) {
  j = nlohmann::json::object();
  j["sha1"] = r.sha1;
  j["sha256"] = r.sha256;
  auto opcional = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  opcional("titular", r.titular);
  opcional("docTipo", r.docTipo);
  opcional("docNum", r.docNum);
  opcional("emissor", r.emissor);
  opcional("validoAte", r.validoAte);
  opcional("tipo", r.tipo);
}

// A missing field, or one that is not a string, reads as empty instead of throwing. A reference
// without valid fingerprints is refused later by abrirCertWin.
void from_json(const nlohmann::json& j, certRef& r) {
  auto texto = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Filled by position, so the order must follow the fields of certRef; all are strings, and a
  // swap would still compile.
  r = {texto("sha1"), texto("sha256"), texto("titular"), texto("docTipo"),
       texto("docNum"), texto("emissor"), texto("validoAte"), texto("tipo")};
}

std::string derDe(X509* c) {
  unsigned char* p = nullptr;
  // With a null pointer i2d_X509 allocates the buffer itself, which is then freed here. A negative
  // length, its sign of failure, gives an empty string.
  int n = i2d_X509(c, &p);
  std::string r(reinterpret_cast<char*>(p), size_t(n > 0 ? n : 0));
  OPENSSL_free(p);
  return r;
}

// The upper case matters: abrirCertWin accepts no lower-case letters and compares the fingerprints
// as text.
Impressoes impressoes(std::string_view der) {
  return {maiusculas(hexMinusculo(sign::calcularResumo(sign::Resumo::SHA1, {der}))),
          maiusculas(hexSHA256(der))};
}

long long diasAte(std::chrono::system_clock::time_point t) {
  auto agora = relogio::agoraSistema();
  if (agora > t) return -1;
  // The fraction is cut off: 36 hours give 1 and 5 hours give 0, so 0 means less than a day left,
  // while -1 means expired.
  return static_cast<long long>(std::chrono::duration<double, std::ratio<3600>>(t - agora).count() / 24);
}

std::chrono::system_clock::time_point validoAte(X509* c) { return instanteDe(X509_get0_notAfter(c)); }
std::chrono::system_clock::time_point validoDesde(X509* c) { return instanteDe(X509_get0_notBefore(c)); }

std::string nomeComum(X509_NAME* nome) {
  int i = X509_NAME_get_index_by_NID(nome, NID_commonName, -1);
  if (i < 0) return "";
  unsigned char* u = nullptr;
  int n = ASN1_STRING_to_UTF8(&u, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i)));
  std::string r(reinterpret_cast<char*>(u), size_t(n > 0 ? n : 0));
  OPENSSL_free(u);
  return r;
}

// Reads just the public certificate and the provider's name, so it also works on listing entries
// that have no signer.
certRef certWin::ref() const {
  Impressoes im = impressoes(derDe(cert.get()));
  Documento d = documentoCert(cert.get());
  return {im.sha1,
          im.sha256,
          nomeTitular(nomeComum(X509_get_subject_name(cert.get()))),
          d.tipo,
          d.numero,
          nomeComum(X509_get_issuer_name(cert.get())),
          dataLocal(validoAte(cert.get()), false),
          tipoCert(cert.get(), provedor)};
}

void definirLojaCertificados(std::shared_ptr<lojaCertificados> l) {
  std::lock_guard g(lojaTrava);
  // With null, the next call of loja() makes the system's store again. Certificates already in the
  // cache stay there.
  lojaEmUso = std::move(l);
}

// Returns the cached certificate of this folder, or opens it through the store and caches it once
// its fingerprints and key type are confirmed. The fingerprints must be complete, in upper case.
Resultado<std::shared_ptr<certWin>> abrirCertWin(const certRef& r) {
  static const std::regex sha1("^[0-9A-F]{40}$"), sha256("^[0-9A-F]{64}$");
  if (!std::regex_match(r.sha1, sha1) || !std::regex_match(r.sha256, sha256))
    return falha(TipoErro::entrada, "referência do certificado do Windows inválida; escolha o certificado de novo");
  std::string pasta = pastaDados();
  // A NUL cannot occur in a path, so the folder "/a/b" is never taken for a prefix of "/a/bc".
  std::string chave = pasta + '\0' + r.sha1;
  // Held while the store opens the certificate, so two callers with the same reference open it
  // once; callers for other certificates wait too.
  std::lock_guard l(cwAbertosTrava);
  if (auto it = cwAbertos.find(chave); it != cwAbertos.end()) return it->second;
  // certificates opened for another account folder go when this one is first used
  for (auto it = cwAbertos.begin(); it != cwAbertos.end();) {
    if (!it->first.starts_with(pasta + '\0')) {
      if (it->second->fechar) it->second->fechar();
      // erase returns the next entry, which keeps the loop valid. The key is released first, while
      // the entry still holds the certificate.
      it = cwAbertos.erase(it);
    } else {
      ++it;
    }
  }
  auto c = loja()->abrir(r.sha1);
  if (!c) return std::unexpected(c.error());
  // The store is asked by SHA-1 alone, so the certificate it returns is hashed again and compared
  // with both fingerprints.
  Impressoes im = impressoes(derDe((*c)->cert.get()));
  bool rsa = EVP_PKEY_get_base_id(X509_get0_pubkey((*c)->cert.get())) == EVP_PKEY_RSA;
  if (im.sha1 == r.sha1 && im.sha256 == r.sha256 && rsa) {
    cwAbertos[chave] = *c;
    return *c;
  }
  // A refused certificate was never cached, so its key is released here.
  if ((*c)->fechar) (*c)->fechar();
  return std::unexpected(novoErroCert(rsa ? "nao-achado" : "nao-aceita", 0));
}

Resultado<std::vector<std::shared_ptr<certWin>>> listarCertWin() { return loja()->listar(); }

nlohmann::ordered_json resumoCertWin(const certWin& c) {
  certRef r = c.ref();
  std::string documento = r.docNum;
  // Only the middle six digits of a CPF are shown: "12345678909" becomes "***.456.789-**". A CPF
  // of any other length is left blank, and a CNPJ is shown whole.
  if (r.docTipo == "CPF")
    documento = r.docNum.size() == 11 ? "***." + r.docNum.substr(3, 3) + "." + r.docNum.substr(6, 3) + "-**" : "";
  auto fim = validoAte(c.cert.get());
  long long dias = diasAte(fim);
  nlohmann::ordered_json avisos = nlohmann::ordered_json::array();
  // -1 is the expired mark of diasAte and must be tested first, as it would also pass the test for
  // 30 days or less.
  if (dias == -1) avisos.push_back("Vencido em " + dataLocal(fim, true) + ".");
  else if (dias <= 30) avisos.push_back(fmt::format("Vence em {} dias.", dias));
  if (validoDesde(c.cert.get()) > relogio::agoraSistema())
    avisos.push_back("Ainda não está valendo (confira a data e a hora do computador).");
  if (EVP_PKEY_get_base_id(X509_get0_pubkey(c.cert.get())) != EVP_PKEY_RSA)
    avisos.push_back("Chave que não é RSA: o Tavik não usa (os certificados da ICP-Brasil são RSA).");
  return {{"sha1", r.sha1},           {"titular", r.titular}, {"docTipo", r.docTipo}, {"documento", documento},
          {"emissor", r.emissor},     {"validoAte", r.validoAte}, {"dias", dias},     {"tipo", r.tipo},
          {"avisos", avisos}};
}
