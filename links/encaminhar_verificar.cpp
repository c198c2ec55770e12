/*
 * Polls the service for sealed referrals and brings them into the local referral file. One poll
 * copies the cards and received entries, makes its network calls without holding encTrava, then
 * takes encTrava, reads the file again and merges the results into that fresh copy. An envelope
 * passes from encAbrir to encLerAceite, and goes on to encSeparar when it is not an opt-in.
 * Content that cannot be used is recorded for deletion at the service, while a failed local write
 * leaves the envelope there for a later try. The background loop calls the poll only when a card
 * or an entry has work for it.
 */
#include "links/encaminhar_verificar.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/falhas.hpp"
#include "base/hora_local.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/rotulos.hpp"
#include "data/dados.hpp"
#include "base/telefone.hpp"
#include "whatsapp/whatsapp_ler.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
// Held for a whole poll, network calls included, so two polls cannot overlap. encTrava is taken
// inside it, for the first read and for the final merge.
TravaOrdenada encVerTrava{posto::trocaDePasta + 1, "encVerTrava"};
TravaOrdenada discoTrava{posto::folha, "encDisco"};
std::string avisoDisco;                                        // under discoTrava
// Envelope id to the instant before which it is not fetched again. It lives in memory only, so a
// restart tries at once.
std::map<std::string, relogio::Instante> encEspera;           // under encVerTrava
constexpr size_t limiteResposta = 4u << 20;
constexpr size_t limiteEnvelope = 20u << 20;  // the answer that carries it; a bigger one fails the fetch
// One version byte, a 65-byte point, a 12-byte nonce and at least 16 sealed bytes: 1 + 65 + 12 +
// 16 = 94. The fixed offsets in encAbrir rely on this check.
constexpr size_t minimoEnvelope = 94;

void encDiscoSet(std::string t) {
  std::lock_guard g(discoTrava);
  avisoDisco = std::move(t);
}
std::string encDisco() {
  std::lock_guard g(discoTrava);
  return avisoDisco;
}

// The failure's text without the file path: "op /path: cause" gives the cause.
std::string semCaminho(const Erro& e) {
  // The last colon decides: "write /a/b: no space" gives "no space", while "x: y", with no slash
  // before the colon, comes back whole.
  const std::string& t = e.msg;
  auto dois = t.rfind(": ");
  if (dois == std::string::npos || t.substr(0, dois).find('/') == std::string::npos) return t;
  return t.substr(dois + 2);
}

// The peer's uncompressed point as a key; nothing when it is not on the curve.
std::optional<ChaveEC> chavePublica(std::string_view ponto) {
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> b(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  if (!b || OSSL_PARAM_BLD_push_utf8_string(b.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(b.get(), OSSL_PKEY_PARAM_PUB_KEY, ponto.data(), ponto.size()) != 1)
    return std::nullopt;
  // May be null; the test below covers that, and OSSL_PARAM_free accepts null.
  OSSL_PARAM* ps = OSSL_PARAM_BLD_to_param(b.get());
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> c(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                &EVP_PKEY_CTX_free);
  EVP_PKEY* k = nullptr;
  bool ok = ps && c && EVP_PKEY_fromdata_init(c.get()) == 1 &&
            EVP_PKEY_fromdata(c.get(), &k, EVP_PKEY_PUBLIC_KEY, ps) == 1;
  OSSL_PARAM_free(ps);
  // r owns k before the result is tested, so the early returns below free the key too.
  ChaveEC r(k, [](EVP_PKEY* x) { EVP_PKEY_free(x); });
  if (!ok) return std::nullopt;
  // Importing the bytes is not relied on as proof: a point off the curve must not reach ecdh,
  // where it could reveal bits of the card's private key.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> v(EVP_PKEY_CTX_new(k, nullptr), &EVP_PKEY_CTX_free);
  if (!v || EVP_PKEY_public_check(v.get()) != 1) return std::nullopt;
  return r;
}

// The raw shared secret of the two keys, 32 bytes on P-256. n goes in as the buffer's size and
// comes back as the length written, so any other length is refused. It is input for the key
// derivation in encAbrir, not a key itself.
std::optional<std::string> ecdh(EVP_PKEY* meu, EVP_PKEY* outro) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> c(EVP_PKEY_CTX_new(meu, nullptr), &EVP_PKEY_CTX_free);
  size_t n = 32;
  std::string s(32, '\0');
  if (!c || EVP_PKEY_derive_init(c.get()) != 1 || EVP_PKEY_derive_set_peer(c.get(), outro) != 1 ||
      EVP_PKEY_derive(c.get(), reinterpret_cast<unsigned char*>(s.data()), &n) != 1 || n != 32)
    return std::nullopt;
  return s;
}

// Prefix match in which a negative entry accepts any byte. The length test comes first because
// b[i] is read unchecked.
bool comeca(std::string_view b, std::initializer_list<int> padrao) {
  if (b.size() < padrao.size()) return false;
  size_t i = 0;
  for (int x : padrao) {
    // Without the cast a byte such as 0x89 is negative where char is signed, and would not equal
    // the pattern's 137.
    if (x >= 0 && static_cast<unsigned char>(b[i]) != x) return false;
    ++i;
  }
  return true;
}

// Null also means that the type is not accepted as an image, so GIF, BMP and icon data is
// recognized by encTipoDosBytes but not stored.
const char* extensaoDe(std::string_view tipo) {
  if (tipo == "image/jpeg") return "jpg";
  if (tipo == "image/png") return "png";
  if (tipo == "image/webp") return "webp";
  return nullptr;
}

// Tells a failure to write here, which is worth another try, from bad content, which would fail
// the same way each time.
bool temFalhaLocal(const Erro& e) { return erroComo<errEncLocal>(e) != nullptr; }

// The id is validated before it joins the path because the removal is recursive. Errors are
// dropped, and a folder that does not exist is not an error.
void apagarPasta(const std::string& id) {
  std::string p = pastaEncaminhar();
  if (p.empty() || !encIdValido(id)) return;
  std::error_code ec;
  fs::remove_all(caminhoFs(p) / caminhoFs(id), ec);
}

std::atomic<bool> lacoIniciado{false};
}  // namespace

// Decides by the leading bytes alone, so a declared type or a file name has no say. encSeparar
// compares the result with the type the sender declared.
std::string encTipoDosBytes(std::string_view b) {
  if (comeca(b, {0x00, 0x00, 0x01, 0x00}) || comeca(b, {0x00, 0x00, 0x02, 0x00})) return "image/x-icon";
  if (comeca(b, {'B', 'M'})) return "image/bmp";
  if (comeca(b, {'G', 'I', 'F', '8', '7', 'a'}) || comeca(b, {'G', 'I', 'F', '8', '9', 'a'})) return "image/gif";
  // The four wildcards cover the RIFF length field, which differs from file to file.
  if (comeca(b, {'R', 'I', 'F', 'F', -1, -1, -1, -1, 'W', 'E', 'B', 'P', 'V', 'P'})) return "image/webp";
  if (comeca(b, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a})) return "image/png";
  if (comeca(b, {0xff, 0xd8, 0xff})) return "image/jpeg";
  return "application/octet-stream";
}

// Offsets: 0 version, 1 to 65 the sender's point, 66 to 77 the nonce, 78 onward the sealed text.
// The shared secret is not used directly: HKDF turns it into the 32-byte key, with the sender's
// point as salt.
Resultado<std::string> encAbrir(const ojson& cartao, std::string_view env) {
  if (env.size() < minimoEnvelope || env[0] != 1) return falha("formato desconhecido");
  auto priv = encPriv(cartao);
  if (!priv) return std::unexpected(priv.error());
  auto pub = chavePublica(env.substr(1, 65));
  if (!pub) return falha("chave do celular inválida");
  auto segredo = ecdh(priv->get(), pub->get());
  if (!segredo) return falha("chave do celular inválida");
  const std::string id = encTxt(cartao, "id");
  // The card's id enters both the key derivation and the additional data, so an envelope sealed
  // for one card does not open as another's.
  std::string info = std::string(rotulo::encaminhar) + id;
  auto chave = hkdfSal(*segredo, env.substr(1, 65), info, 32);
  if (!chave) return std::unexpected(chave.error());
  auto aberto = formCifra(*chave).abrir(env.substr(66, 12), info + std::string(rotulo::encEnvio), env.substr(78));
  if (!aberto) return falha("o encaminhamento não abriu com a chave do cartão");
  return std::move(*aberto);
}

// Splits the opened JSON in two: images go to disk, the rest comes back as compact text. Content
// errors are plain failures and write errors are errEncLocal; encVerificar treats the two in
// opposite ways.
Resultado<EncSeparado> encSeparar(const std::string& id, std::string_view texto) {
  ojson v = ojson::parse(texto, nullptr, false);
  if (!v.is_object()) return falha("encaminhamento em formato desconhecido");
  ojson imagens = ojson::array();
  // The key is erased even when its value is not an array, so the returned data never carries
  // image bytes.
  if (auto it = v.find("imagens"); it != v.end()) {
    if (it->is_array()) imagens = *it;
    v.erase(it);
  }
  auto pac = v.find("paciente");
  // Tested before anything is written, so a referral refused here leaves no folder behind.
  if (pac == v.end() || !pac->is_object() || aparado(encTxt(*pac, "nome")).empty())
    return falha("encaminhamento sem o nome do paciente");
  EncSeparado r;
  const std::string pasta = pastaEncaminhar() + "/" + id;
  for (size_t i = 0; i < imagens.size() && i < 4; ++i) {
    const ojson& e = imagens[i];
    auto bytes = base64Decodificar(encTxt(e, "dados"));
    if (!bytes || bytes->empty()) continue;
    std::string tipo = encTxt(e, "tipo");
    const char* ext = extensaoDe(tipo);
    // The declared type must be accepted and must agree with the bytes: "image/png" over JPEG
    // bytes is skipped, and the rest of the referral is still kept.
    if (!ext || encTipoDosBytes(*bytes) != tipo) continue;
    // Numbered by images stored, not by position: if entry 0 is skipped, entry 1 becomes img0. The
    // sender's name has no part in the path.
    std::string arq = "img" + std::to_string(r.imagens.size()) + "." + ext;
    // Created only once there is an image to store, so a referral without images gets no folder.
    if (auto c = criarPasta(pasta); !c) return std::unexpected(erroEncLocal(c.error()));
    Resultado<void> w = falhaInjetada("enc-imagem") ? falha("write " + pasta + "/" + arq + ": falha de teste")
                                                     : escreverAtomico(pasta + "/" + arq, *bytes);
    if (!w) return std::unexpected(erroEncLocal(w.error()));
    std::string nome = encTxt(e, "nome");
    // Keeps what follows the last slash or backslash: "C:\fotos\rx.png" gives "rx.png". It is
    // stored as a label only.
    if (auto barra = nome.find_last_of("/\\"); barra != std::string::npos) nome = nome.substr(barra + 1);
    r.imagens.push_back({{"nome", encTexto(nome, 80)}, {"tipo", tipo}, {"arq", arq}});
  }
  r.dados = jsonCompacto(v);
  return r;
}

// Takes whole words from the start, at most four and 40 code points in total, and stops at the
// first that does not fit. "Maria Silva, filha" gives "Maria Silva": the comma is dropped and ends
// the name. With no usable word the result is "seu paciente".
std::string encNomeAviso(std::string_view nome) {
  std::vector<std::string> tomadas;
  size_t tamanho = 0;  // code points of the taken words joined
  // words at white space, the Unicode spaces included
  std::string t = encTexto(nome, nome.size() + 1);
  size_t p = 0;
  while (p < t.size() && tomadas.size() < 4) {
    size_t fim = t.find(' ', p);
    std::string w = t.substr(p, fim == std::string::npos ? std::string::npos : fim - p);
    p = fim == std::string::npos ? t.size() : fim + 1;
    size_t antes = w.size();
    while (!w.empty() && std::string_view(".,;!?").find(w.back()) != std::string_view::npos) w.pop_back();
    bool cortou = w.size() != antes;
    // Reached by a word made only of punctuation; what follows it is not taken as part of the
    // name.
    if (w.empty()) break;
    bool letras = true;
    size_t pontos = 0;
    for (size_t j = 0; j < w.size() && letras;) {
      // Has to come before U8_GET_UNSAFE, which reads a whole sequence without checking that it is
      // valid or complete.
      size_t k = sequenciaUTF8(w, j);
      if (k == 0) {
        letras = false;
        break;
      }
      UChar32 c = 0;
      U8_GET_UNSAFE(reinterpret_cast<const uint8_t*>(w.data()), j, c);
      // Letters of any script, both apostrophes and the hyphen pass. A digit or any other sign
      // rejects the whole word, so "Ana 2" gives "Ana".
      if (!u_isalpha(c) && c != '\'' && c != 0x2019 && c != '-') letras = false;
      j += k;
      ++pontos;
    }
    if (!letras) break;
    // Counts the joining space: 5 points taken and a word of 5 make 5 + 1 + 5 = 11. A word that
    // would pass 40 is left out whole, not cut.
    size_t novo = tomadas.empty() ? pontos : tamanho + 1 + pontos;
    if (novo > 40) break;
    tomadas.push_back(w);
    tamanho = novo;
    if (cortou) break;
  }
  if (tomadas.empty()) return "seu paciente";
  std::string r = tomadas[0];
  for (size_t j = 1; j < tomadas.size(); ++j) r += " " + tomadas[j];
  return r;
}

// The flag and the value answer different questions. No value with false means an ordinary
// message, which goes on to encSeparar; no value with true means an opt-in that cannot be used,
// which is recorded with an error and deleted.
std::pair<std::optional<ojson>, bool> encLerAceite(std::string_view texto, const std::string& criado) {
  ojson v = ojson::parse(texto, nullptr, false);
  if (!v.is_object() || encTxt(v, "tipo") != "aceite") return {std::nullopt, false};
  ojson colega = v.contains("colega") && v["colega"].is_object() ? v["colega"] : ojson::object();
  std::string digitos = telDigitos(encTxt(colega, "tel"));
  // A number of 11 digits becomes 13 and one of 10 becomes 12, the two lengths accepted below. One
  // of 9 becomes 11 and is refused.
  if (!digitos.empty() && digitos.size() <= 11) digitos = "55" + digitos;
  // Consent has to be the JSON value true; a text "true" or the number 1 does not count.
  bool aceite = v.contains("aceite") && v["aceite"].is_boolean() && v["aceite"].get<bool>();
  if (!aceite || (digitos.size() != 12 && digitos.size() != 13)) return {std::nullopt, true};
  // The service's creation time is kept when it parses, else the present time stands in, because
  // later steps order opt-ins by this field.
  std::string em = lerRFC3339(criado) ? criado : encAgora();
  ojson a = {{"em", em}, {"tel", encTexto(encTxt(colega, "tel"), 30)}};
  if (std::string n = encTexto(encTxt(colega, "nome"), 80); !n.empty()) a["nome"] = n;
  return {a, true};
}

// An opt-in for the card's own number takes effect as "aceite". One for a different number only
// waits in "aceitePend", with the card's present number in "antes", and leaves an existing
// "aceite" as it is.
void encAceiteGuardar(ojson& cartao, const ojson& aceite) {
  const std::string em = encTxt(aceite, "em");
  // An opt-in older than a stored or pending one changes nothing. The times are compared as text,
  // and an equal time passes.
  for (const char* k : {"aceite", "aceitePend"})
    if (auto it = cartao.find(k); it != cartao.end() && it->is_object() && encTxt(*it, "em") > em) return;
  ojson novo = aceite;
  if (chaveTel(encTxt(aceite, "tel")) == chaveTel(encTxt(cartao, "tel"))) {
    // A renewed opt-in keeps the earlier number recorded by the one it replaces.
    if (!novo.contains("antes"))
      if (auto it = cartao.find("aceite"); it != cartao.end() && it->is_object() && it->contains("antes"))
        novo["antes"] = (*it)["antes"];
    cartao["aceite"] = novo;
    // A valid opt-in cancels both a recorded end and a pending change of number.
    cartao.erase("aceiteFim");
    cartao.erase("aceitePend");
    return;
  }
  if (std::string t = encTxt(cartao, "tel"); !t.empty())
    novo["antes"] = t;
  else
    novo.erase("antes");
  cartao["aceitePend"] = novo;
}

// Three outcomes: nothing when the number is not listed, the listed time when it can be read, and
// one second after the epoch when it is listed with an unreadable time.
std::optional<std::chrono::system_clock::time_point> waNumSaiuEm(std::string_view telefone) {
  std::string chave = chaveTel(telefone);
  if (chave.size() < 10) return std::nullopt;
  std::string em;
  {
    // The text is copied out inside this block, so the database lock is already released when the
    // time is parsed.
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    if (!bancoCarregar(*b)) return std::nullopt;
    auto cfg = b->colecoes.find("config");
    if (cfg == b->colecoes.end()) return std::nullopt;
    auto reg = cfg->second.find("waSemAuto");
    if (reg == cfg->second.end()) return std::nullopt;
    auto j = waLerReg(reg->second);
    if (!j || !j->contains("nums") || !(*j)["nums"].is_object() || !(*j)["nums"].contains(chave)) return std::nullopt;
    const json& e = (*j)["nums"][chave];
    if (e.is_object() && e.contains("em") && e["em"].is_string()) em = e["em"].get<std::string>();
  }
  // a local time without zone: year-month-day, T, hours and minutes
  std::tm t{};
  // The mktime convention for letting the system work out daylight saving time.
  t.tm_isdst = -1;
  int ano, mes, dia, h, m;
  char sobra;
  // Exactly 16 characters, as in "2024-03-05T14:30". The sixth conversion is there to fail: if it
  // reads a character, something follows the minutes, the count is 6 and the text is refused.
  if (em.size() == 16 && std::sscanf(em.c_str(), "%4d-%2d-%2dT%2d:%2d%c", &ano, &mes, &dia, &h, &m, &sobra) == 5) {
    t.tm_year = ano - 1900;
    t.tm_mon = mes - 1;
    t.tm_mday = dia;
    t.tm_hour = h;
    t.tm_min = m;
    time_t s = tempoLocal(&t);
    if (s != -1) return std::chrono::system_clock::from_time_t(s);
  }
  return std::chrono::system_clock::from_time_t(1);  // unreadable: never ends an opt-in
}

// Drops from the argument what it reports in the result, so afterwards a card's id is in one map
// or the other, not both.
std::map<std::string, ojson> encAceitesVencidos(std::map<std::string, ojson>& aceites) {
  std::map<std::string, ojson> fins;
  for (auto it = aceites.begin(); it != aceites.end();) {
    auto em = lerRFC3339(encTxt(it->second, "em"));
    auto saiu = em ? waNumSaiuEm(encTxt(it->second, "tel")) : std::nullopt;
    // Only a departure later than the opt-in ends it; an equal time, or an opt-in time that does
    // not parse, keeps it.
    if (saiu && *saiu > *em) {
      fins[it->first] = {{"em", textoRFC3339(*saiu, true)},
                         {"por", "whatsapp"},
                         {"tel", encTxt(it->second, "tel")},
                         {"desde", encTxt(it->second, "em")}};
      it = aceites.erase(it);
    } else {
      ++it;
    }
  }
  return fins;
}

// Deletions the user asked for go first, then new envelopes, then deactivations, and last the
// merge under encTrava. Nothing is changed in the file before that merge, so a poll cut short is
// simply repeated by the next one.
Resultado<void> encVerificar() {
  std::lock_guard ver(encVerTrava);
  const std::string token = formToken();
  // the folder this poll belongs to: a switch of account meanwhile leaves the new folder alone
  const std::string pasta = pastaEncaminhar();
  EncArquivo primeira;
  {
    std::lock_guard g(encTrava);
    primeira = encLer();
  }
  if (token.empty() || (primeira.links.empty() && primeira.recebidos.empty())) return {};
  Resultado<void> resultado;
  // A failure is noted and the run goes on, so one bad id does not hold up the others. The last
  // one noted is what the caller gets.
  auto lembrar = [&](const Erro& e) { resultado = std::unexpected(e); };

  std::set<std::string> apagados;
  for (const ojson& r : primeira.recebidos)
    if (encTxt(r, "estado") == "apagar") {
      std::string id = encTxt(r, "id");
      if (!encIdValido(id)) continue;
      // Success only marks the id. The local entry goes in the merge, because while it exists its
      // id keeps the envelope from being fetched again.
      if (auto e = nuvemAPIGrande("DELETE", "/api/encaminhar/envio/" + id, token, std::nullopt, 20s, nullptr,
                                  limiteResposta);
          e)
        apagados.insert(id);
      else
        lembrar(e.error());
    }

  std::vector<ojson> novos;
  std::set<std::string> deAceite;
  std::map<std::string, ojson> aceites;  // by card id
  bool algumVivo = false;
  // A card waiting for deactivation still counts: its envelopes are collected before the card is
  // deleted at the service further down.
  for (const ojson& c : primeira.links)
    if (std::string e = encTxt(c, "estado"); e == "ativo" || e == "desativar") algumVivo = true;
  if (algumVivo) {
    json lista;
    if (auto e = nuvemAPIGrande("GET", "/api/encaminhar", token, std::nullopt, 30s, &lista, limiteResposta); !e) {
      lembrar(e.error());
    } else {
      auto agora = relogio::agoraSistema();
      // Drops waits that have run out, so the map does not grow with envelopes long gone.
      std::erase_if(encEspera, [&](const auto& x) { return x.second <= agora; });
      std::set<std::string> conhecidos;
      for (const ojson& r : primeira.recebidos) conhecidos.insert(encTxt(r, "id"));
      const json envios = lista.is_object() && lista.contains("envios") && lista["envios"].is_array()
                              ? lista["envios"] : json::array();
      for (const json& item : envios) {
        ojson env = ojson::parse(jsonCompacto(item), nullptr, false);
        const std::string id = encTxt(env, "id");
        if (conhecidos.contains(id) || !encIdValido(id)) continue;
        const ojson* cartao = nullptr;
        for (const ojson& c : primeira.links)
          if (encTxt(c, "id") == encTxt(env, "link")) cartao = &c;
        // A card whose private key does not open here leaves its envelopes at the service, and
        // encAvisos tells the user about it.
        if (!cartao || encTxt(*cartao, "estado") == "desativado" || !encPriv(*cartao)) continue;
        if (auto it = encEspera.find(id); it != encEspera.end() && it->second > agora) continue;
        json resp;
        if (auto e = nuvemAPIGrande("GET", "/api/encaminhar/envio/" + id, token, std::nullopt, 120s, &resp,
                                    limiteEnvelope);
            !e) {
          lembrar(e.error());
          continue;
        }
        const std::string cartaoId = encTxt(*cartao, "id");
        ojson rec = {{"id", id},
                     {"link", cartaoId},
                     {"codigo", encTexto(encTxt(env, "codigo"), 12)},
                     {"recebido", encTxt(env, "criado")},
                     {"estado", "novo"}};
        std::string b64 = resp.is_object() && resp.contains("envio") && resp["envio"].is_string()
                              ? resp["envio"].get<std::string>() : "";
        // Stands as the error unless the Base64 decodes, in which case encAbrir's result replaces
        // it.
        Resultado<std::string> aberto = falha("o envelope não veio em Base64 válido");
        if (auto bytes = base64Decodificar(b64)) aberto = encAbrir(*cartao, *bytes);
        if (aberto) {
          auto [aceite, ehAceite] = encLerAceite(*aberto, encTxt(env, "criado"));
          if (ehAceite) {
            // The opt-in becomes an entry already marked for deletion. It blocks another fetch,
            // and the next poll removes it from the service.
            rec["estado"] = "apagar";
            deAceite.insert(id);
            if (aceite) {
              (*aceite)["envio"] = id;
              auto ja = aceites.find(cartaoId);
              // One opt-in per card survives, the latest; on equal times the one listed later
              // wins.
              if (ja == aceites.end() || encTxt(ja->second, "em") <= encTxt(*aceite, "em")) aceites[cartaoId] = *aceite;
            } else {
              rec["erro"] = "aceite dos avisos inválido";
            }
            encEspera.erase(id);
            novos.push_back(rec);
            continue;
          }
        }
        Resultado<EncSeparado> sep = aberto ? encSeparar(id, *aberto) : Resultado<EncSeparado>(std::unexpected(aberto.error()));
        // A local failure records nothing, so the service keeps the only copy. The half-written
        // folder goes and the envelope rests for ten minutes, which avoids downloading up to 20
        // MiB again on each poll while the disk is full.
        if (!sep && temFalhaLocal(sep.error())) {
          apagarPasta(id);
          encDiscoSet(semCaminho(sep.error()));
          encEspera[id] = relogio::agoraSistema() + 10min;
          lembrar(sep.error());
          continue;
        }
        encEspera.erase(id);
        // What does not open or parse would fail again each time, so it is kept as an entry with
        // its error and deleted at the service by a later poll.
        if (!sep) {
          rec["estado"] = "apagar";
          rec["erro"] = sep.error().msg;
          apagarPasta(id);
        } else {
          encDiscoSet("");
          rec["dados"] = ojson::parse(sep->dados, nullptr, false);
          if (!sep->imagens.empty()) rec["imagens"] = sep->imagens;
        }
        novos.push_back(rec);
      }
    }
  }

  std::set<std::string> desativados;
  for (const ojson& c : primeira.links)
    if (encTxt(c, "estado") == "desativar") {
      std::string id = encTxt(c, "id");
      if (!encIdValido(id)) continue;
      if (auto e = nuvemAPIGrande("DELETE", "/api/encaminhar/" + id, token, std::nullopt, 20s, nullptr, limiteResposta); e)
        desativados.insert(id);
      else
        lembrar(e.error());
    }
  // With nothing to merge the file is not rewritten.
  if (apagados.empty() && novos.empty() && desativados.empty()) return resultado;

  // Done before encTrava is taken, so the database lock it needs is not requested under encTrava.
  auto fins = encAceitesVencidos(aceites);
  std::lock_guard g(encTrava);
  if (pastaEncaminhar() != pasta) return resultado;  // what was fetched waits at the service
  // Read again because the file may have changed during the network calls; writing back the first
  // copy would undo those changes.
  EncArquivo a = encLer();
  std::erase_if(a.recebidos, [&](const ojson& r) {
    // Both conditions are needed: the service confirmed the deletion and the entry still asks for
    // it.
    bool sai = apagados.contains(encTxt(r, "id")) && encTxt(r, "estado") == "apagar";
    if (sai) apagarPasta(encTxt(r, "id"));
    return sai;
  });
  std::set<std::string> presentes;
  for (const ojson& r : a.recebidos) presentes.insert(encTxt(r, "id"));
  std::vector<const ojson*> avisar;
  for (const ojson& r : novos) {
    const std::string id = encTxt(r, "id");
    // Covers an entry that appeared in the file meanwhile and an id the service listed twice.
    if (presentes.contains(id)) continue;
    presentes.insert(id);
    a.recebidos.push_back(r);
    if (r.contains("erro") || deAceite.contains(id)) continue;
    // The pointers stay valid because novos is not changed after this loop begins.
    avisar.push_back(&r);
    for (ojson& c : a.links)
      if (encTxt(c, "id") == encTxt(r, "link")) {
        c["n"] = c.value("n", 0) + 1;
        c["ultimo"] = encTxt(r, "recebido");
      }
  }
  for (ojson& c : a.links) {
    const std::string id = encTxt(c, "id");
    // Only a card still active takes the opt-in. An end is recorded only where no earlier opt-in
    // remains in force.
    if (auto it = aceites.find(id); it != aceites.end() && encTxt(c, "estado") == "ativo") {
      encAceiteGuardar(c, it->second);
    } else if (auto f = fins.find(id); f != fins.end() && !c.contains("aceite")) {
      c["aceiteFim"] = f->second;
    }
    if (desativados.contains(id) && encTxt(c, "estado") == "desativar") {
      // Reached only after the service confirmed. With both key texts emptied, the card can no
      // longer open an envelope here.
      c["estado"] = "desativado";
      c["chave"] = "";
      c["priv"] = "";
    }
  }
  (void)falhaInjetada("enc-juntar");
  // Saved before the hook runs, so notices go out only for referrals that are on disk. If saving
  // fails, the next poll fetches the same envelopes again.
  if (auto e = encGravar(a); !e) return e;
  if (encGancho::wfEncRecebido)
    for (const ojson* r : avisar) {
      std::string colega;
      for (const ojson& c : a.links)
        if (encTxt(c, "id") == encTxt(*r, "link")) colega = encTxt(c, "colega");
      encGancho::wfEncRecebido(encTxt(*r, "id"), colega, r->contains("dados") ? (*r)["dados"] : ojson::object());
    }
  return resultado;
}

// Builds the notices from two sources: live cards whose private key does not open on this
// computer, and the last disk failure left by encVerificar.
std::vector<std::string> encAvisos(const std::vector<ojson>& cartoes) {
  std::vector<std::string> nomes, r;
  for (const ojson& c : cartoes)
    if (std::string e = encTxt(c, "estado"); (e == "ativo" || e == "desativar") && !encPriv(c))
      nomes.push_back(encTxt(c, "colega"));
  if (nomes.size() == 1)
    r.push_back("O cartão de encaminhamento de " + nomes[0] +
                " foi criado em outro computador (ou em outro usuário do Windows) e não abre neste: o que esse "
                "colega mandar fica guardado no serviço do Tavik por até 30 dias e não chega aqui. Abra o Tavik no "
                "computador onde o cartão foi criado, ou crie um cartão novo para o colega em Configurações → "
                "Encaminhamentos (e desative o antigo).");
  if (nomes.size() > 1) {
    // Names at most three colleagues and counts the others: with five, three names and "e mais 2".
    std::string lista = nomes[0];
    for (size_t i = 1; i < nomes.size() && i < 3; ++i) lista += ", " + nomes[i];
    if (nomes.size() > 3) lista += " e mais " + std::to_string(nomes.size() - 3);
    r.push_back("Os cartões de encaminhamento de " + lista +
                " foram criados em outro computador (ou em outro usuário do Windows) e não abrem neste: o que esses "
                "colegas mandarem fica guardado no serviço do Tavik por até 30 dias e não chega aqui. Abra o Tavik "
                "no computador onde os cartões foram criados, ou crie cartões novos para esses colegas em "
                "Configurações → Encaminhamentos (e desative os antigos).");
  }
  if (std::string d = encDisco(); !d.empty())
    r.push_back("Um encaminhamento que chegou não pôde ser guardado neste computador (" + d +
                "): confira o espaço livre no disco. Ele continua guardado no serviço e o Tavik tenta de novo sozinho.");
  return r;
}

// The whole text must be a number: "30" gives 30 s, while "30s", "0" and an empty text give the
// default. The loop reads it on each turn.
std::chrono::seconds encIntervalo() {
  if (const char* v = std::getenv("TAVIK_ENC_INTERVALO")) {
    char* fim = nullptr;
    long long s = std::strtoll(v, &fim, 10);
    if (fim && *fim == '\0' && fim != v && s >= 1) return std::chrono::seconds(s);
  }
  return 60s;
}

void encIniciarLaco() {
  // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
  // only one starts the task.
  if (lacoIniciado.exchange(true)) return;
  emSegundoPlano("encaminhamentos", [](std::stop_token st) {
    while (!st.stop_requested()) {
      encAcordar.esperar(std::chrono::duration_cast<std::chrono::milliseconds>(encIntervalo()), st);
      if (st.stop_requested()) return;
      // Decided from the local file alone, so an account without live cards or pending deletions
      // makes no network call.
      bool trabalho = false;
      {
        std::lock_guard g(encTrava);
        EncArquivo a = encLer();
        for (const ojson& c : a.links)
          if (std::string e = encTxt(c, "estado"); e == "ativo" || e == "desativar") trabalho = true;
        for (const ojson& r : a.recebidos)
          if (encTxt(r, "estado") == "apagar") trabalho = true;
      }
      if (!trabalho) continue;
      if (tarefaGuardada)
        tarefaGuardada("encaminhamentos", [] { (void)encVerificar(); });
      else
        (void)encVerificar();
    }
  });
}

// Waits for a running poll to finish, since the poll holds the same lock and uses the map.
void encEsquecerMemoria() {
  std::lock_guard ver(encVerTrava);
  encEspera.clear();
  encDiscoSet("");
}
