// The update cycle, the update state, the deferral record and the paths of the update folder.
#include "cloud/atualizacao.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <mutex>

#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/revogacao.hpp"
#include "data/pasta_conta.hpp"
#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/http_cliente.hpp"
#include "base/log.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "base/curl_posse.hpp"
#include "base/descritor.hpp"
#include "plataforma/recuperar.hpp"
#include "plataforma/relatorios.hpp"

#ifndef TAVIK_BUILD
// Without a build number from the build system the program counts as build 0, so any announced
// build from 1 up is newer.
#define TAVIK_BUILD "0"
#endif

namespace fs = std::filesystem;

namespace {
TravaOrdenada travaVerificar{posto::modulo, "travaVerificar"};  // one cycle at a time
TravaOrdenada travaEstado{posto::folha, "travaEstado"};
atuEstado estado;
TravaOrdenada travaVenda{posto::folha, "travaVenda"};
ojson vendaPublicada;  // null: none

// A package holds one installer of at most 2 GiB; anything much larger cannot be genuine and
// would only fill the disk before the digest could tell.
constexpr int64_t maxPacote = (int64_t(2) << 30) + (int64_t(64) << 20);

// Kept as the page gets it, members in their fixed order.
Resultado<ojson> vendaDe(const json& j) {
  // Null is a valid answer here; atuAnuncioDe then leaves its optional member empty.
  if (j.is_null()) return ojson();
  std::string versao, publicada, liberarEm;
  int64_t build = 0;
  bool pausada = false;
  if (!j.is_object() || !membro(j, "versao", versao) || !membro(j, "build", build) ||
      !membro(j, "publicada", publicada) || !membro(j, "liberarEm", liberarEm) ||
      !membro(j, "pausada", pausada))
    return falha("anúncio da versão malformado: vendaPublicada");
  ojson v = {{"versao", versao}, {"build", build}, {"publicada", publicada}};
  if (!liberarEm.empty()) v["liberarEm"] = liberarEm;
  if (pausada) v["pausada"] = true;
  return v;
}

// Upper case is refused because digests are later compared as plain text with lowercase ones.
bool hexMinusculo64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The build limit keeps folder names within what atuBaixar accepts: 1000000 gives "b1000000", the
// seven digits its pattern allows. No lower limit is needed, since the cycle gets here only with a
// build above the running one.
bool anuncioValido(const atuAnuncio& a) {
  return hexMinusculo64(a.sha256) && a.tamanho > 0 && a.tamanho <= maxPacote && a.build <= 1000000 &&
         a.versao.size() <= 20;
}

// The announcement from the service; the error as the client gives it.
Resultado<atuAnuncio> buscarAnuncio(const atuCanalInfo& canal, std::chrono::milliseconds tempo) {
  json resposta;
  auto r = nuvemAPIGrande("GET", canal.caminho, canal.token, std::nullopt, tempo, &resposta, 4u << 20);
  if (!r) return std::unexpected(r.error());
  return atuAnuncioDe(resposta);
}

std::string tokenDaConta() {
  std::lock_guard g(contaTrava);
  return contaToken(contaLer());
}

// A fresh state about the announced build, keeping the time of the last fetch.
atuEstado doBuild(const atuAnuncio& a, const std::string& visto) {
  // Every other member returns to its default, so flags such as Pronto, Recusada or Pausada from
  // an earlier build or outcome do not linger.
  atuEstado n;
  n.Build = a.build;
  n.Versao = a.versao;
  n.Visto = visto;
  return n;
}

// Publishes the package as ready, joining the announcement with the deferral record on disk.
// prontaDesde is written only the first time, so a restart or a repeated check keeps the original
// moment and the deferrals already used.
void marcarPronto(const atuAnuncio& a, const std::string& dir) {
  atuAviso aviso = atuAvisoLer(dir);
  if (aviso.prontaDesde.empty()) {
    aviso.prontaDesde = atuMinuto();
    atuAvisoGravar(dir, aviso);
  }
  bool notas = arquivoExiste(arqNotas(dir));
  atuSet([&](atuEstado& s) {
    atuEstado n = doBuild(a, s.Visto);
    n.Tamanho = a.tamanho;
    n.SHA256 = a.sha256;
    n.Pronto = true;
    n.Notas = notas;
    n.Assinatura = a.assinatura;
    n.ProntaDesde = aviso.prontaDesde;
    n.Adiou = aviso.adiou;
    n.AdiarAte = aviso.adiarAte;
    n.Tentou = aviso.tentou;
    s = n;
  });
}

bool eRecusa(const Erro& e) { return erroComo<errAssinatura>(e) != nullptr; }

// One check from announcement to installable package. Each early return leaves a state the page
// can show; only errors carrying errAssinatura go to atuRecusar, while others leave the build open
// to another try in a later cycle.
void ciclo() {
  atuCanalInfo canal = atuCanal();
  if (!canal.pode) return;
  auto anuncio = buscarAnuncio(canal, std::chrono::seconds(30));
  if (!anuncio) {
    logar("atualização: {}", anuncio.error().msg);
    // the service answered that it announces no version: the check was made and found nothing
    if (auto* e = erroComo<errServico>(anuncio.error()); e && e->status == 404) {
      atuSet([](atuEstado& s) { s.Visto = atuMinuto(); });
      atuEsquecerAnuncio();  // nothing published: no sold version to show either
    }
    return;
  }
  const atuAnuncio& a = *anuncio;
  std::string visto = atuMinuto();
  atuSet([&](atuEstado& s) { s.Visto = visto; });
  {
    std::lock_guard g(travaVenda);
    vendaPublicada = a.vendaPublicada.value_or(ojson());
  }
  // Comes before the returns below, so a computer that is up to date or paused gets the
  // revocations too, and before chavesTavik reads the revoked keys.
  atuAplicarRevogacoes(a.revogacoes);

  if (buildAtual() >= a.build) {
    atuSet([](atuEstado& s) {
      atuEstado n;
      n.Visto = s.Visto;
      s = n;
    });
    // With an empty name nothing is kept: packages and folders of builds already reached are
    // removed.
    atuLimpar("");
    return;
  }
  // A pause withdraws the ready state but deletes nothing; once it is lifted, a ZIP already on
  // disk is picked up again below.
  if (a.pausada) {
    atuSet([&](atuEstado& s) {
      s = doBuild(a, s.Visto);
      s.Pausada = true;
    });
    return;
  }
  if (!anuncioValido(a)) {
    logar("atualização: anúncio inválido");
    return;
  }
  std::string dir = dirDoBuild(a.build);
  atuEstado atual = atuLer();
  // The signature is compared as well, so the same build announced with a new signature goes
  // through the checks again.
  if (atual.Pronto && atual.Build == a.build && atual.SHA256 == a.sha256 && atual.Assinatura == a.assinatura)
    return;

  auto chaves = chavesTavik();
  if (!chaves) return atuRecusar(chaves.error(), a);
  // Looks only at the signature text and its key, so an announcement signed by a foreign key is
  // refused before any download.
  if (auto sig = atuAssinatura(a.assinatura, *chaves); !sig) return atuRecusar(sig.error(), a);

  // The state lives in memory only, so after a restart a finished ZIP is found here and checked
  // again instead of downloaded.
  if (arquivoExiste(arqZip(dir))) {
    auto r = atuConferirEExtrair(dir, a.sha256, a.assinatura, a.build, *chaves);
    if (r) {
      atuNotas(dir, a.notas);
      return marcarPronto(a, dir);
    }
    if (eRecusa(r.error())) return atuRecusar(r.error(), a);
    // a changed or unreadable package is fetched again
  }

  std::string token = tokenDaConta();
  if (token.empty()) return;  // nothing is downloaded while nobody is signed in here
  // Clears other builds but keeps this one's ".parcial" file, from which atuBaixar resumes.
  atuLimpar(dir);
  atuSet([&](atuEstado& s) {
    s = doBuild(a, s.Visto);
    s.Tamanho = a.tamanho;
    s.SHA256 = a.sha256;
    s.Baixando = true;
  });

  // Holds the resolved address first and the result of the extraction afterwards, so a failure at
  // any of the three steps ends in the same branch below.
  Resultado<std::string> feito = atuURL(a.baixar);
  if (feito) {
    auto baixado = atuBaixar(*feito, token, dir, a.tamanho, a.sha256);
    feito = baixado ? atuConferirEExtrair(dir, a.sha256, a.assinatura, a.build, *chaves)
                    : Resultado<std::string>(std::unexpected(baixado.error()));
  }
  if (!feito) {
    if (eRecusa(feito.error())) return atuRecusar(feito.error(), a);
    logar("atualização: {}", feito.error().msg);
    atuSet([&](atuEstado& s) {
      s.Baixando = false;
      s.Erro = feito.error().msg;
    });
    return;
  }
  // Must precede marcarPronto, which sets Notas by looking for the file.
  atuNotas(dir, a.notas);
  logar("atualização {} (build {}) pronta para instalar", a.versao, a.build);
  marcarPronto(a, dir);
}
}  // namespace

// The members read first fail as a group with one message. A missing vendaPublicada and a null one
// both leave the optional empty, but a malformed one rejects the whole announcement.
Resultado<atuAnuncio> atuAnuncioDe(const json& j) {
  atuAnuncio a;
  if (!j.is_object() || !membro(j, "build", a.build) || !membro(j, "versao", a.versao) ||
      !membro(j, "tamanho", a.tamanho) || !membro(j, "sha256", a.sha256) ||
      !membro(j, "notas", a.notas) || !membro(j, "baixar", a.baixar) ||
      !membro(j, "assinatura", a.assinatura) || !membro(j, "pausada", a.pausada) ||
      !membro(j, "revogacoes", a.revogacoes))
    return falha("anúncio da versão malformado");
  if (auto it = j.find("vendaPublicada"); it != j.end()) {
    auto v = vendaDe(*it);
    if (!v) return std::unexpected(v.error());
    if (!v->is_null()) a.vendaPublicada = std::move(*v);
  }
  return a;
}

atuEstado atuLer() {
  std::lock_guard g(travaEstado);
  return estado;
}

// mudar runs with the lock held; calling atuLer or atuSet inside it would ask for the same lock
// again.
void atuSet(const std::function<void(atuEstado&)>& mudar) {
  std::lock_guard g(travaEstado);
  mudar(estado);
}

ojson atuVendaPublicada() {
  std::lock_guard g(travaVenda);
  return vendaPublicada;
}

void atuEsquecerAnuncio() {
  std::lock_guard g(travaVenda);
  vendaPublicada = ojson();
}

// The text is copied into the message before being moved into the detail, so both hold the same
// reason.
Erro erroAssinatura(std::string motivo) {
  Erro e(motivo);
  e.detalhe = errAssinatura{std::move(motivo)};
  return e;
}

// A request that arrives while a cycle runs is dropped, not queued. Without a configured service
// there is nothing to ask.
void atualizacaoVerificar() {
  if (nuvemServidor().empty()) return;
  std::unique_lock g(travaVerificar, std::try_to_lock);
  if (!g.owns_lock()) return;
  recuperarTarefa("atualização", ciclo);
}

// Accepts digits only: "412" gives 412, while "412-dev" or an empty text gives 0. Eighteen digits
// always fit in 64 bits, so stoll cannot overflow.
int64_t buildAtual() {
  std::string t = aparado(TAVIK_BUILD);
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return std::stoll(t);
}

std::string pastaAtualizacao() { return pastaBase() + "/Atualizacao"; }
// The ZIP lies beside the build folder, not in it: for "b412" it is "Tavik-Instalador-b412.zip"
// next to "b412/". Removing the folder therefore leaves the ZIP.
std::string arqZip(const std::string& dir) { return pastaAtualizacao() + "/Tavik-Instalador-" + dir + ".zip"; }
std::string arqInstalador(const std::string& dir) { return pastaAtualizacao() + "/" + dir + "/Tavik-Instalador.exe"; }
std::string arqNotas(const std::string& dir) { return pastaAtualizacao() + "/" + dir + "/novidades.html"; }
std::string arqAviso(const std::string& dir) { return pastaAtualizacao() + "/" + dir + "/aviso.json"; }
std::string dirDoBuild(int64_t build) { return "b" + std::to_string(build); }

// The "consultorio" edition asks with the account's token and cannot ask while nobody is signed
// in; other editions ask without a token.
atuCanalInfo atuCanal() {
  if (edicao == "consultorio") {
    std::string token = tokenDaConta();
    return {"/api/versao?edicao=consultorio", token, !token.empty()};
  }
  return {"/api/versao", "", true};
}

// The service's address is set first, so the second call resolves a relative address such as
// "/pacote.zip" against it and takes an absolute one as it is. Unknown schemes are allowed through
// the parser and fail at the origin check.
Resultado<std::string> atuURL(const std::string& endereco) {
  std::string servidor = nuvemServidor();
  CurlEndereco h(curl_url());
  std::string r;
  bool ok = h && curl_url_set(h.get(), CURLUPART_URL, (servidor + "/").c_str(), 0) == CURLUE_OK &&
            curl_url_set(h.get(), CURLUPART_URL, endereco.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (ok) {
    r = curlParte(h, CURLUPART_URL);
    ok = !r.empty();
  }
  if (ok) {
    std::string o = origemURL(r);
    // Plain http passes only when the origin equals the service's own; https passes for any host.
    if (o.starts_with("https://") || (!o.empty() && o == origemURL(servidor))) return r;
  }
  return falha("endereço de download inseguro");
}

// The empty check matters: with no service origin, an address without an origin would otherwise
// compare equal. The download uses this answer to decide whether to send the account token.
bool atuDoServico(const std::string& endereco) {
  std::string s = origemURL(nuvemServidor());
  return !s.empty() && origemURL(endereco) == s;
}

// The embedded keys minus the revoked ones. Unreadable keys and a list left empty by revocation
// both count as refusals, so no package is accepted without a valid key.
Resultado<std::vector<std::string>> chavesTavik() {
  auto chaves = lerChavesPublicasSSH(chavesEmbutidas());
  if (!chaves) return falha(erroAssinatura("chaves de atualização do Tavik ilegíveis: " + chaves.error().msg));
  auto revogadas = chavesRevogadas();
  std::vector<std::string> valem;
  for (auto& k : *chaves)
    if (!revogadas.contains(digitalChaveSSH(k))) valem.push_back(k);
  if (valem.empty()) return falha(erroAssinatura("chaves de atualização do Tavik ilegíveis: nenhuma chave"));
  return valem;
}

Resultado<Sshsig> atuAssinatura(const std::string& texto, const std::vector<std::string>& chaves) {
  // A text of nothing but white space counts as no signature and gets its own message rather than
  // a parser's error.
  if (texto.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
    return falha(erroAssinatura("o anúncio da versão não traz assinatura"));
  auto sig = lerSSHSIG(texto, nsAtualizacao);
  if (!sig) return falha(erroAssinatura(sig.error().msg));
  if (!sig->chaveEm(chaves))
    return falha(erroAssinatura("assinada por uma chave que não é do Tavik (" + digitalChaveSSH(sig->chave) + ")"));
  return sig;
}

// Deletes the extracted folder of the build and replaces the state with the refusal. The ZIP is
// not touched here.
void atuRecusar(const Erro& erro, const atuAnuncio& a) {
  const std::string& motivo = erro.msg;
  std::error_code ec;
  fs::remove_all(caminhoFs(pastaAtualizacao() + "/" + dirDoBuild(a.build)), ec);
  atuEstado atual = atuLer();
  // Later cycles meet the same refusal again; it is logged and reported only if the state does not
  // already show this build refused for this reason.
  if (!(atual.Recusada && atual.Build == a.build && atual.Motivo == motivo)) {
    logar("atualização {} (build {}) recusada: {}", a.versao, a.build, motivo);
    relatar(std::string(relTipoPrograma), "atualização",
            "atualização recusada (build " + std::to_string(a.build) + "): " + motivo, "", "");
  }
  atuSet([&](atuEstado& s) {
    s = doBuild(a, s.Visto);
    s.Erro = "A atualização baixada não tem a assinatura do Tavik; não foi instalada. Avise o suporte.";
    s.Recusada = true;
    s.Motivo = motivo;
  });
}

std::chrono::seconds atuAdiarPor() {
  std::string v = envSempre("TAVIK_TESTE_ADIAR", "");
  // At most nine digits, so the value fits even a 32-bit long. "90" gives 90 seconds; "0", "abc"
  // or ten digits give the normal hour.
  if (!v.empty() && v.size() <= 9 && v.find_first_not_of("0123456789") == std::string::npos) {
    long s = std::stol(v);
    if (s >= 1) return std::chrono::seconds(s);
  }
  return std::chrono::hours(1);
}

std::string atuMinuto() {
  DataHora d = localDe(relogio::agoraSistema());
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", d.ano, d.mes, d.dia, d.hora, d.minuto);
}

// A missing or unreadable record gives the defaults, and values out of range are brought back into
// it, so a damaged file cannot stop an update from being offered.
atuAviso atuAvisoLer(const std::string& dir) {
  atuAviso a;
  json j;
  lerJSON(arqAviso(dir), j);
  if (!j.is_object()) return a;
  membroTolerante(j, "prontaDesde", a.prontaDesde);
  membroTolerante(j, "adiou", a.adiou);
  membroTolerante(j, "tentou", a.tentou);
  std::string ate;
  membroTolerante(j, "adiarAte", ate);
  // the zero time of year 1 stands for "never deferred"
  if (ate.size() >= 4 && ate.substr(0, 4) >= "1970") a.adiarAte = lerRFC3339(ate);
  a.adiou = std::clamp(a.adiou, 0, atuAdiarMax);
  a.tentou = std::max(a.tentou, 0);
  // No deferral may reach further than one period from now, even if the clock was set back. With
  // the normal hour, a stored 18:00 read at 14:00 becomes 15:00.
  auto limite = relogio::agoraSistema() + atuAdiarPor();
  if (a.adiarAte && *a.adiarAte > limite) a.adiarAte = limite;
  return a;
}

namespace {
// RFC 3339 with the fraction of the second, as the record keeps it.
std::string textoInstante(const std::optional<relogio::Instante>& t) {
  // The counterpart of the year check in atuAvisoLer, which reads this text back as no value.
  if (!t) return "0001-01-01T00:00:00Z";
  std::string s = textoRFC3339(*t, false);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count() % 1000000000;
  if (ns <= 0) return s;
  std::string frac = fmt::format(".{:09}", ns);
  while (frac.back() == '0') frac.pop_back();
  // Position 19 is just after the seconds in "2026-03-07T14:05:09Z", so a quarter of a second
  // gives "2026-03-07T14:05:09.25Z". Trailing zeros are already gone, and a whole second returned
  // earlier without a fraction.
  return s.insert(19, frac);
}
}  // namespace

void atuAvisoGravar(const std::string& dir, const atuAviso& a) {
  ojson j = {{"prontaDesde", a.prontaDesde},
             {"adiou", a.adiou},
             {"adiarAte", textoInstante(a.adiarAte)},
             {"tentou", a.tentou}};
  auto r = criarPasta(pastaAtualizacao() + "/" + dir);
  if (r) r = escreverAtomico(arqAviso(dir), jsonCompacto(j));
  // A failed write is only logged; the caller is not told.
  if (!r) logar("atualização: aviso: {}", r.error().msg);
}

// The order of the tests sets the priority, as several members can be set at once: a refusal also
// fills Erro, yet is shown as a refusal.
std::string atuResumo() {
  atuEstado s = atuLer();
  if (s.Recusada) return fmt::format("build {} recusada (assinatura)", s.Build);
  if (s.Pausada) return fmt::format("build {} suspensa pelo administrador", s.Build);
  if (s.Pronto) {
    std::string r = fmt::format("build {} pronta desde {}", s.Build, s.ProntaDesde);
    if (s.Adiou > 0) r += fmt::format(", adiou {}", s.Adiou);
    if (s.Tentou > 0) r += fmt::format(", instalador aberto {} vez(es)", s.Tentou);
    return r;
  }
  // The size test avoids a division by zero while no size is known.
  if (s.Baixando) return fmt::format("baixando build {} ({}%)", s.Build, s.Tamanho > 0 ? s.Baixado * 100 / s.Tamanho : 0);
  if (!s.Erro.empty()) return "erro: " + s.Erro.substr(0, 110);
  return "";
}

// No service, no usable channel or no answer gives the same empty text as an unchanged
// announcement.
std::string atuReconferir(const atuEstado& pronto) {
  if (nuvemServidor().empty()) return "";
  atuCanalInfo canal = atuCanal();
  if (!canal.pode) return "";
  auto a = buscarAnuncio(canal, std::chrono::seconds(8));
  if (!a) return "";
  // Tested first, because a paused build with the same digest would otherwise pass as unchanged.
  if (a->pausada && a->build == pronto.Build) return "atualização suspensa";
  if (a->build == pronto.Build && a->sha256 == pronto.SHA256) return "";
  return "outra versão publicada";
}

// The entries are collected before any is deleted, so the directory does not change while it is
// being read. A missing folder gives no entries and nothing happens.
void atuLimpar(const std::string& manter) {
  std::error_code ec;
  std::vector<fs::path> apagar;
  for (const auto& e : fs::directory_iterator(caminhoFs(pastaAtualizacao()), ec)) {
    std::string nome = textoDoCaminho(e.path().filename());
    // The prefix also covers ".zip.parcial", and its ".zip" part keeps builds apart: "b41" does
    // not match the ZIP of "b412".
    if (!manter.empty() && (nome == manter || nome.starts_with("Tavik-Instalador-" + manter + ".zip"))) continue;
    apagar.push_back(e.path());
  }
  for (const auto& p : apagar) fs::remove_all(p, ec);
}

Resultado<std::string> sha256Arquivo(const std::string& caminho, std::uint64_t limite) {
  Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return falha("open " + caminho + ": " + textoErrno(errno));
  auto r = Resumidor::sha256();
  std::string buf(1 << 16, '\0');
  while (limite > 0) {
    // The smaller of buffer and remaining limit is read, so no byte beyond limite enters the
    // digest. A file shorter than limite is no error: it is digested to its end.
    ssize_t n = ::read(fd.get(), buf.data(), std::size_t(std::min<std::uint64_t>(buf.size(), limite)));
    // A signal may interrupt the read before any data arrives; the same piece is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return falha("read " + caminho + ": " + textoErrno(errno));
    if (n == 0) break;
    r.atualizar(buf.data(), size_t(n));
    limite -= std::uint64_t(n);
  }
  return hexMinusculo(r.final());
}

bool arquivoExiste(const std::string& caminho) {
  std::error_code ec;
  auto st = fs::status(caminhoFs(caminho), ec);
  // A directory of that name does not count, and a path that cannot be examined counts as missing.
  return !ec && fs::exists(st) && !fs::is_directory(st);
}
