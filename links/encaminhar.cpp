/*
 * Keeps the referral cards and the received submissions in one JSON file, and makes, seals and
 * looks up the cards. A card holds two protected secrets: the link key, which seals its header for
 * the service and travels in the link, and the private half of a P-256 pair whose public half goes
 * into that header. Creating or editing a card uploads the header first and only then changes the
 * file, so a failed upload leaves the file as it was. Each change reads the file, alters it in
 * memory and writes it back under encTrava.
 */
#include "links/encaminhar.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <regex>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/rotulos.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/segredos.hpp"
#include "base/telefone.hpp"

using namespace std::chrono_literals;

// encLer and encGravar do not take this lock. Whoever changes the file holds it from the read to
// the write, or a change made in between would be lost.
TravaOrdenada encTrava{posto::modulo, "encTrava"};
Despertador encAcordar;

// Empty when there is no data folder, and arqEncaminhar passes that on: encLer then gives empty
// lists and encGravar an error.
std::string pastaEncaminhar() {
  std::string d = pastaDados();
  return d.empty() ? "" : d + "/Encaminhar";
}
std::string arqEncaminhar() {
  std::string p = pastaEncaminhar();
  return p.empty() ? "" : p + "/encaminhar.json";
}

// A missing member, or one that is not text, reads as "", so comparisons such as estado == "ativo"
// simply fail instead of throwing.
std::string encTxt(const ojson& j, const char* nome) {
  if (!j.is_object()) return "";
  auto it = j.find(nome);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string encAgora() { return textoRFC3339(relogio::agoraSistema(), true); }

EncArquivo encLer() {
  EncArquivo a;
  std::string arq = arqEncaminhar();
  if (arq.empty()) return a;
  auto bytes = lerArquivo(arq);
  if (!bytes) return a;
  ojson v = ojson::parse(*bytes, nullptr, false);
  if (!v.is_object()) return a;
  // Entries that are not objects are left out, so the code that walks the lists can use find and
  // contains on each one.
  for (auto [nome, lista] : {std::pair{"links", &a.links}, std::pair{"recebidos", &a.recebidos}})
    if (auto it = v.find(nome); it != v.end() && it->is_array())
      for (const ojson& x : *it)
        if (x.is_object()) lista->push_back(x);
  return a;
}

namespace {
// The card's members in their fixed order, whatever order the changes appended them in.
ojson emOrdem(const ojson& c) {
  static constexpr const char* ordem[] = {"id",     "colega", "tel",    "cro",   "avisar", "criado",
                                          "chave",  "priv",   "pub",    "estado", "n",     "ultimo",
                                          "aceite", "aceiteFim", "convite", "cabVelho", "aceitePend", "decisoes"};
  ojson r = ojson::object();
  for (const char* k : ordem)
    if (auto it = c.find(k); it != c.end()) r[k] = *it;
  // Members missing from the fixed list follow after it, so a new one is still written even if
  // nobody adds it there.
  for (const auto& [k, v] : c.items())
    if (!r.contains(k)) r[k] = v;
  return r;
}
}  // namespace

Resultado<void> encGravar(const EncArquivo& a) {
  std::string arq = arqEncaminhar();
  if (arq.empty()) return falha(textoSemConta);
  ojson links = ojson::array(), recebidos = ojson::array();
  for (const ojson& c : a.links) links.push_back(emOrdem(c));
  for (const ojson& r : a.recebidos) recebidos.push_back(r);
  return gravarJSON(arq, ojson{{"links", links}, {"recebidos", recebidos}});
}

Erro erroEncLocal(const Erro& causa) {
  // Keeps the type and message, holds the original as the cause and marks the error with
  // errEncLocal, so a caller can tell a key problem on this computer from a failure of the
  // service.
  Erro e(causa.tipo, causa.msg);
  e.causa = std::make_shared<Erro>(causa);
  e.detalhe = errEncLocal{};
  return e;
}

bool encIdValido(std::string_view id) {
  if (id.size() != 22) return false;
  // The cast matters: isalnum on a negative char, as in non-ASCII text, is undefined.
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

Resultado<std::string> encNovoId() {
  // 16 bytes are 128 bits, which take 22 Base64 characters without padding, the length encIdValido
  // asks for.
  auto b = bytesAleatorios(16);
  if (!b) return std::unexpected(b.error());
  return base64URLCodificar(*b);
}

namespace {
bool espacoUnicode(uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}
// Joins the k bytes of one sequence already found valid, with k from 1 to 4; nothing is checked
// here. For C3 A7, 0x03 << 6 is 0xC0, and with 0x27 it makes 0xE7, "ç".
uint32_t pontoEm(std::string_view s, size_t i, size_t k) {
  auto b = [&](size_t j) { return uint32_t(static_cast<unsigned char>(s[i + j])); };
  if (k == 1) return b(0);
  if (k == 2) return (b(0) & 0x1f) << 6 | (b(1) & 0x3f);
  if (k == 3) return (b(0) & 0x0f) << 12 | (b(1) & 0x3f) << 6 | (b(2) & 0x3f);
  return (b(0) & 0x07) << 18 | (b(1) & 0x3f) << 12 | (b(2) & 0x3f) << 6 | (b(3) & 0x3f);
}
}  // namespace

// Cleans free text to at most n code points, not bytes, with each run of white space turned into
// one plain space. "  Ana   Lima" with n = 5 gives "Ana L".
std::string encTexto(std::string_view texto, size_t n) {
  std::string r;
  size_t pontos = 0;
  bool espaco = false;
  for (size_t i = 0; i < texto.size() && pontos < n;) {
    size_t k = sequenciaUTF8(texto, i);
    uint32_t c = k ? pontoEm(texto, i, k) : 0xfffd;  // a stray byte becomes the replacement character
    i += k ? k : 1;
    if (espacoUnicode(c)) {
      // White space is only remembered here and written once another character follows. Leading
      // space is dropped because r is still empty, and trailing space because nothing follows it.
      espaco = !r.empty();
      continue;
    }
    if (espaco) {
      r += ' ';
      espaco = false;
      if (++pontos == n) break;
    }
    utf8Acrescentar(c, r);
    ++pontos;
  }
  return r;
}

// Takes over only the two names and the logo, leaving out what is empty or not text, so other
// members the page sends never get into the header.
ojson encClinica(const json& clinica) {
  ojson r = ojson::object();
  if (!clinica.is_object()) return r;
  for (const char* nome : {"nome", "sub"})
    if (auto it = clinica.find(nome); it != clinica.end() && it->is_string()) {
      std::string t = encTexto(it->get<std::string>(), 120);
      if (!t.empty()) r[nome] = t;
    }
  static const std::regex logo("^data:image/(png|jpe?g|webp|gif);base64,[A-Za-z0-9+/=]+$");
  if (auto it = clinica.find("logo"); it != clinica.end() && it->is_string()) {
    const std::string& l = it->get_ref<const std::string&>();
    // The length is tested first, so text of 122880 bytes or more never reaches the regular
    // expression. The pattern admits only Base64 images of the listed types.
    if (l.size() < 122880 && std::regex_match(l, logo)) r["logo"] = l;
  }
  return r;
}

Resultado<std::string> formCifra::selar(std::string_view nonce, std::string_view ad, std::string_view texto) const {
  if (chave_.size() != 32 || nonce.size() != 12) return falha("chave do link inválida");
  return aesGCMSelar(chave_, nonce, ad, texto);
}

Resultado<std::string> formCifra::abrir(std::string_view nonce, std::string_view ad, std::string_view selado) const {
  if (chave_.size() != 32) return falha("chave do link inválida");
  auto r = aesGCMAbrir(chave_, nonce, ad, selado);
  // A wrong key, other associated data and altered bytes all fail the GCM tag in the same way, so
  // one message covers them.
  if (!r) return falha("não abriu com a chave do link");
  return std::move(*r);
}

namespace {
void liberarChave(EVP_PKEY* k) { EVP_PKEY_free(k); }

// The secret behind "dpapi:", decoded from standard Base64 to exactly n bytes.
Resultado<std::string> segredoBytes(const std::string& protegido, size_t n) {
  auto aberto = abrirSegredo(protegido);
  if (!aberto) return std::unexpected(aberto.error());
  auto b = base64Decodificar(*aberto);
  // The exact length is settled here, so the code that uses the key or the scalar can count on it.
  if (!b || b->size() != n) return falha("chave guardada com tamanho errado");
  return std::move(*b);
}

// The P-256 key of a private scalar, its public point computed beside it.
Resultado<ChaveEC> chaveDoEscalar(std::string_view escalar) {
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                         &EC_GROUP_free);
  std::unique_ptr<BIGNUM, decltype(&BN_clear_free)> d(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(escalar.data()), int(escalar.size()), nullptr), &BN_clear_free);
  // A valid scalar lies from 1 to the group order minus 1. The null tests stand first because the
  // BN calls need real objects.
  if (!g || !d || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(g.get())) >= 0)
    return falha("chave do cartão inválida");
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(g.get()), &EC_POINT_free);
  unsigned char pub[65];
  // Multiplies the generator by the scalar. The uncompressed point takes 65 bytes: one marker byte
  // and two coordinates of 32.
  if (!p || EC_POINT_mul(g.get(), p.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr) != 65)
    return falha("chave do cartão inválida");
  // The builder refers to d and pub until OSSL_PARAM_BLD_to_param has run, so both have to live at
  // least that long.
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> b(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  if (!b || OSSL_PARAM_BLD_push_utf8_string(b.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(b.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub) != 1)
    return falha("chave do cartão inválida");
  OSSL_PARAM* ps = OSSL_PARAM_BLD_to_param(b.get());
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> c(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                &EVP_PKEY_CTX_free);
  EVP_PKEY* k = nullptr;
  bool ok = ps && c && EVP_PKEY_fromdata_init(c.get()) == 1 && EVP_PKEY_fromdata(c.get(), &k, EVP_PKEY_KEYPAIR, ps) == 1;
  // Freed on success and on failure alike; a null ps is allowed here and has already made ok
  // false.
  OSSL_PARAM_free(ps);
  if (!ok) return falha("chave do cartão inválida");
  return ChaveEC(k, liberarChave);
}

// A new pair: the 32-byte scalar and the 65-byte uncompressed public point.
Resultado<std::pair<std::string, std::string>> novoParP256() {
  ChaveEC k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), liberarChave);
  BIGNUM* d = nullptr;
  std::string escalar(32, '\0'), pub(65, '\0');
  size_t n = 0;
  // The padded form always writes 32 bytes. A scalar with a leading zero byte would otherwise come
  // out shorter, and segredoBytes would later refuse it.
  bool ok = k && EVP_PKEY_get_bn_param(k.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1 &&
            BN_bn2binpad(d, reinterpret_cast<unsigned char*>(escalar.data()), 32) == 32 &&
            EVP_PKEY_get_octet_string_param(k.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                            reinterpret_cast<unsigned char*>(pub.data()), 65, &n) == 1 &&
            n == 65 && pub[0] == 0x04;
  // Reached on failure too, so the scalar is wiped from this number in either case; null is
  // accepted.
  BN_clear_free(d);
  if (!ok) return falha("erro interno: a chave do cartão não pôde ser gerada");
  return std::pair{escalar, pub};
}

// The card's header sealed under its link key and put at the service.
Resultado<void> encSubirCabecalho(const ojson& cartao, const ojson& clinica, const std::string& dentista,
                                  const std::string& token) {
  auto chave = segredoBytes(encTxt(cartao, "chave"), 32);
  if (!chave) return std::unexpected(chave.error());
  const std::string id = encTxt(cartao, "id");
  ojson cab = {{"v", 1}, {"pub", encTxt(cartao, "pub")}};
  if (!clinica.empty()) cab["clinica"] = clinica;
  if (std::string d = encTexto(dentista, 80); !d.empty()) cab["dentista"] = d;
  cab["colega"] = {{"nome", encTxt(cartao, "colega")}, {"tel", encTxt(cartao, "tel")}};
  cab["avisar"] = cartao.value("avisar", false);
  cab["convite"] = true;
  auto nonce = bytesAleatorios(12);
  if (!nonce) return std::unexpected(nonce.error());
  // The card's id is part of the associated data, so a header sealed for one card does not open as
  // that of another.
  std::string ad = std::string(rotulo::encaminhar) + id + std::string(rotulo::encCabecalho);
  auto selado = formCifra(*chave).selar(*nonce, ad, jsonCompacto(cab));
  if (!selado) return std::unexpected(selado.error());
  // The nonce goes in front of the sealed bytes: the first 12 bytes after decoding are the nonce,
  // which the reader needs to open the rest.
  return nuvemAPIGrande("PUT", "/api/encaminhar/" + id, token,
                        ojson{{"cabecalho", base64Codificar(*nonce + *selado)}}, 60s, nullptr, 4u << 20);
}

Erro erroServico400(std::string msg, int status = 400) { return erroServico(errServico{status, std::move(msg)}); }

// An empty value removes the member instead of storing "", so an optional field that was cleared
// leaves no trace in the card.
void definirTexto(ojson& j, const char* nome, const std::string& v) {
  if (v.empty())
    j.erase(nome);
  else
    j[nome] = v;
}
}  // namespace

Resultado<ChaveEC> encPriv(const ojson& cartao) {
  auto escalar = segredoBytes(encTxt(cartao, "priv"), 32);
  if (!escalar) return std::unexpected(erroEncLocal(escalar.error()));
  auto k = chaveDoEscalar(*escalar);
  if (!k) return std::unexpected(erroEncLocal(k.error()));
  return std::move(*k);
}

// The key stands after "#", a part browsers do not send to the server. The result is "" when the
// key does not open on this computer or no service address is set, and callers have to test for
// that.
std::string encLink(const ojson& cartao) {
  auto chave = segredoBytes(encTxt(cartao, "chave"), 32);
  std::string servidor = nuvemServidor();
  if (!chave || servidor.empty()) return "";
  return servidor + "/e/" + encTxt(cartao, "id") + "#" + base64URLCodificar(*chave);
}

Resultado<std::pair<ojson, std::string>> encCriar(const std::string& colega, const std::string& tel,
                                                 const std::string& cro, bool avisar, const json& clinica,
                                                 const std::string& dentista) {
  std::string token = formToken();
  if (token.empty())
    return std::unexpected(
        erroServico400("entre na sua conta do Tavik (Configurações → Conta) para criar cartões de encaminhamento"));
  auto par = novoParP256();
  if (!par) return std::unexpected(par.error());
  auto chaveLink = bytesAleatorios(32);
  if (!chaveLink) return std::unexpected(chaveLink.error());
  // Secrets are encoded as Base64 before they are protected, the form segredoBytes expects when it
  // opens them.
  auto chave = guardarSegredo(base64Codificar(*chaveLink));
  if (!chave) return std::unexpected(chave.error());
  auto priv = guardarSegredo(base64Codificar(par->first));
  if (!priv) return std::unexpected(priv.error());
  auto id = encNovoId();
  if (!id) return std::unexpected(id.error());
  ojson c = {{"id", *id}, {"colega", encTexto(colega, 80)}};
  definirTexto(c, "tel", encTexto(tel, 30));
  definirTexto(c, "cro", encTexto(cro, 30));
  c["avisar"] = avisar;
  c["criado"] = encAgora();
  c["chave"] = *chave;
  c["priv"] = *priv;
  c["pub"] = base64URLCodificar(par->second);
  c["estado"] = "ativo";
  c["n"] = 0;
  // The upload runs without the lock, so a slow service does not hold up other users of the file.
  // If it fails, no card is saved.
  if (auto e = encSubirCabecalho(c, encClinica(clinica), dentista, token); !e) return std::unexpected(e.error());
  {
    std::lock_guard g(encTrava);
    EncArquivo a = encLer();
    a.links.push_back(c);
    if (auto e = encGravar(a); !e) return std::unexpected(e.error());
  }
  encAcordar.acordar();
  return std::pair{c, encLink(c)};
}

// Works in three steps: copy the active card under the lock, upload the new header without it,
// then lock again and apply the change to a fresh read of the file.
Resultado<void> encAtualizar(const std::string& id, const std::string& colega, const std::string& tel,
                             const std::string& cro, bool avisar, const json& clinica,
                             const std::string& dentista) {
  std::string token = formToken();
  if (token.empty()) return std::unexpected(erroServico400("entre na sua conta do Tavik (Configurações → Conta)"));
  std::optional<ojson> visto;
  {
    std::lock_guard g(encTrava);
    for (const ojson& c : encLer().links)
      if (encTxt(c, "id") == id && encTxt(c, "estado") == "ativo") visto = c;
  }
  if (!visto) return std::unexpected(erroServico400("cartão não encontrado", 404));
  // The number before the upload, kept to notice below whether someone else changed it meanwhile.
  const std::string telAntes = encTxt(*visto, "tel");
  ojson novo = *visto;
  novo["colega"] = encTexto(colega, 80);
  definirTexto(novo, "tel", encTexto(tel, 30));
  definirTexto(novo, "cro", encTexto(cro, 30));
  novo["avisar"] = avisar;
  if (auto e = encSubirCabecalho(novo, encClinica(clinica), dentista, token); !e) return std::unexpected(e.error());
  std::lock_guard g(encTrava);
  // Read again because the file may have changed during the upload. Only the edited fields are
  // carried over, so a new state or decision on the card survives.
  EncArquivo a = encLer();
  for (ojson& c : a.links) {
    if (encTxt(c, "id") != id) continue;
    // a decision on an opt-in changed the number meanwhile: the decided number stays
    bool decidido = c.value("cabVelho", false) && chaveTel(encTxt(c, "tel")) != chaveTel(telAntes);
    c["colega"] = novo["colega"];
    definirTexto(c, "cro", encTxt(novo, "cro"));
    c["avisar"] = avisar;
    // The mark cabVelho stays set here, since the header just uploaded does not carry the number
    // decided meanwhile.
    if (decidido) continue;
    definirTexto(c, "tel", encTxt(novo, "tel"));
    c.erase("cabVelho");
    // Has to come after the new number is in place, because it compares the acceptance with the
    // card's tel.
    encAceiteConferirTel(c, "clinica");
  }
  return encGravar(a);
}

// Changes only the local state and says whether an entry matched. "apagar" takes only a submission
// still "novo" and "desativar" only a card still "ativo", so repeating a saved change returns
// false.
bool encMarcar(const std::string& id, std::string_view acao) {
  std::lock_guard g(encTrava);
  EncArquivo a = encLer();
  bool mudou = false;
  if (acao == "apagar")
    for (ojson& r : a.recebidos)
      if (encTxt(r, "id") == id && encTxt(r, "estado") == "novo") {
        r["estado"] = "apagar";
        // The content goes at once, while the entry stays with its id and new state.
        r.erase("dados");
        mudou = true;
      }
  if (acao == "desativar")
    for (ojson& c : a.links)
      if (encTxt(c, "id") == id && encTxt(c, "estado") == "ativo") {
        c["estado"] = "desativar";
        mudou = true;
      }
  if (mudou) (void)encGravar(a);
  return mudou;
}

// Ends an acceptance that was given for a number other than the card's present one, and does
// nothing when the two keys agree.
void encAceiteConferirTel(ojson& cartao, const std::string& por) {
  auto it = cartao.find("aceite");
  if (it == cartao.end() || !it->is_object()) return;
  std::string tel = encTxt(*it, "tel");
  if (chaveTel(tel) == chaveTel(encTxt(cartao, "tel"))) return;
  // The right side is evaluated first, so it is read before adding "aceiteFim" can move the
  // members and invalidate it.
  cartao["aceiteFim"] = {{"em", encAgora()}, {"por", por}, {"tel", tel}, {"desde", encTxt(*it, "em")}};
  cartao.erase("aceite");
}

std::optional<ojson> encCartaoDoEnvio(std::string_view envio) {
  EncArquivo a = encLer();
  for (const ojson& r : a.recebidos) {
    if (encTxt(r, "id") != envio) continue;
    for (const ojson& c : a.links)
      if (encTxt(c, "id") == encTxt(r, "link")) {
        // Only "desativado" hides the card; one marked "desativar" is still found.
        if (encTxt(c, "estado") == "desativado") return std::nullopt;
        return c;
      }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ojson> encCartaoDoTel(std::string_view telefone) {
  std::string chave = chaveTel(telefone);
  // A short or missing number matches no card, so a fragment cannot pick one by chance.
  if (chave.size() < 10) return std::nullopt;
  for (const ojson& c : encLer().links)
    if (encTxt(c, "estado") != "desativado" && chaveTel(encTxt(c, "tel")) == chave) return c;
  return std::nullopt;
}

std::optional<ojson> encCartaoAceito(std::string_view telefone) {
  std::string chave = chaveTel(telefone);
  if (chave.size() < 10) return std::nullopt;
  for (const ojson& c : encLer().links) {
    auto a = c.find("aceite");
    // Stricter than encCartaoDoTel: the card has to be active, with an acceptance and no other
    // opt-in waiting for a decision.
    if (encTxt(c, "estado") != "ativo" || a == c.end() || !a->is_object() || c.contains("aceitePend")) continue;
    // The number has to agree with both the acceptance and the card, so an acceptance of an older
    // number does not count.
    if (chaveTel(encTxt(*a, "tel")) == chave && chaveTel(encTxt(c, "tel")) == chave) return c;
  }
  return std::nullopt;
}

bool encTemImagens(const std::string& envio) {
  std::lock_guard g(encTrava);
  for (const ojson& r : encLer().recebidos)
    if (encTxt(r, "id") == envio && encTxt(r, "estado") == "novo")
      if (auto it = r.find("imagens"); it != r.end() && it->is_array() && !it->empty()) return true;
  return false;
}

// Expects chave already in the form chaveTel gives, as it is compared directly. Returns the number
// of opt-ins undone, not of cards: a card with both an acceptance and a pending one for this
// number counts 2.
int encAceiteDesfazer(const std::string& chave, const std::string& por) {
  if (chave.size() < 10) return 0;
  std::lock_guard g(encTrava);
  EncArquivo a = encLer();
  int n = 0;
  for (ojson& c : a.links) {
    if (auto it = c.find("aceite"); it != c.end() && it->is_object() && chaveTel(encTxt(*it, "tel")) == chave) {
      c["aceiteFim"] = {{"em", encAgora()}, {"por", por}, {"tel", encTxt(*it, "tel")}, {"desde", encTxt(*it, "em")}};
      c.erase("aceite");
      ++n;
    }
    if (auto it = c.find("aceitePend"); it != c.end() && it->is_object() && chaveTel(encTxt(*it, "tel")) == chave) {
      // Built before the erase, which invalidates it.
      ojson fim = {{"em", encAgora()}, {"por", por}, {"tel", encTxt(*it, "tel")}, {"desde", encTxt(*it, "em")}};
      c.erase("aceitePend");
      // While an acceptance for another number still stands, no end is recorded. If the acceptance
      // was undone just above, this record replaces the one written there.
      if (!c.contains("aceite")) c["aceiteFim"] = fim;
      ++n;
    }
  }
  // Without a match the file is not written.
  if (n > 0) (void)encGravar(a);
  return n;
}
