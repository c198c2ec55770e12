/*
 * Installs, lists, removes and uses the certificate with which each professional signs PDFs. An
 * entry in assinatura.json, keyed by the professional's id, points either to a PFX file in the
 * same folder, with its protected password, or to a certificate kept in Windows, by fingerprint;
 * the issuers sit beside it in a chain file. Signing reads the entry, opens the certificate into a
 * certAssin and hands it with the PDF to assinarPDF. assinTrava covers the folder and the config;
 * it is taken after the slow work (completing a chain, the test signature) and let go before the
 * PDF is signed.
 */
#include "signing/assinatura.hpp"

#include <openssl/x509.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/http.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/resumo.hpp"
#include "base/base64.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "network/papel_local.hpp"
#include "plataforma/segredos.hpp"
#include "signing/cadeia.hpp"

TravaOrdenada assinTrava{posto::modulo, "assinTrava"};

namespace {

// The limit is for the JSON body, where Base64 turns 3 bytes into 4, so the PFX itself must stay
// below about 768 KiB.
constexpr size_t limiteA1 = 1 << 20;
constexpr size_t limiteEscolha = 64 << 10;
constexpr size_t limitePDF = 50u << 20;

const char* textoRecepcao =
    "A recepção não assina com o certificado digital dos profissionais nem mexe nele. Nada foi mudado. "
    "Peça ao dentista.";
const char* textoRecepcaoEscolha =
    "A recepção não escolhe o certificado de assinatura dos profissionais. Nada foi mudado.";

std::string arquivoCfg() { return pastaAssinatura() + "/assinatura.json"; }
std::string arquivoCadeia(const std::string& pasta, const std::string& id) { return pasta + "/" + id + "-cadeia.der"; }

// "***.456.789-**" for 11 characters, else empty.
std::string cpfMascarado(const std::string& cpf) {
  if (cpf.size() != 11) return "";
  return "***." + cpf.substr(3, 3) + "." + cpf.substr(6, 3) + "-**";
}

std::chrono::sys_days diaUTC(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::days>(t);
}
std::string dataISO(std::chrono::system_clock::time_point t) {
  std::chrono::year_month_day d{diaUTC(t)};
  return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}
std::string dataBR(std::chrono::system_clock::time_point t) {
  std::chrono::year_month_day d{diaUTC(t)};
  return fmt::format("{:02}/{:02}/{:04}", unsigned(d.day()), unsigned(d.month()), int(d.year()));
}
std::optional<std::chrono::sys_days> lerISO(const std::string& s) {
  int a, m, d;
  char resto;
  // Needs ten characters and exactly three fields: the trailing %c catches leftovers, so
  // "2025-1-023" reads four and is refused. ok() then rejects days that don't exist, such as
  // 2025-02-30.
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &a, &m, &d, &resto) != 3) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(a), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

// Only names of this folder: no separators, no "." or "..".
bool nomeSimples(const std::string& n) {
  // The name comes from assinatura.json and is joined to the folder before a read or a remove. An
  // empty name, as Windows entries have, fails too, so no file is removed for them.
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\\') == std::string::npos &&
         n.find('\0') == std::string::npos;
}

bool mesmoDER(X509* a, X509* b) { return derDe(a) == derDe(b); }

// The chain file's certificates; nothing unless it parses whole.
std::vector<sign::Certificado> lerArquivoCadeia(const std::string& caminho) {
  auto bytes = lerArquivo(caminho);
  if (!bytes) return {};
  std::vector<sign::Certificado> r;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes->data());
  const unsigned char* fim = p + bytes->size();
  // The file is DER certificates end to end, with no count: d2i_X509 moves p past each one it
  // reads. One that fails discards those already read.
  while (p < fim) {
    X509* c = d2i_X509(nullptr, &p, long(fim - p));
    if (!c) return {};
    r.push_back(sign::adotarCertificado(c));
  }
  return r;
}

void juntarSemRepetir(std::vector<sign::Certificado>& lista, const std::vector<sign::Certificado>& mais) {
  for (const auto& c : mais) {
    bool tem = false;
    for (const auto& x : lista) tem = tem || mesmoDER(x.get(), c.get());
    if (!tem) lista.push_back(c);
  }
}

// The professional's own certificate stays out: the file holds the issuers, and the certificate
// itself comes from the PFX or from Windows.
std::string bytesCadeia(X509* proprio, const std::vector<sign::Certificado>& lista) {
  std::string r;
  for (const auto& c : lista)
    if (!mesmoDER(c.get(), proprio)) r += derDe(c.get());
  return r;
}

// The folder created 0700 (an older one made looser is tightened).
Resultado<void> criarPastaAssinatura(const std::string& pasta) {
  if (falhaInjetada("assinatura-pasta")) return falha("falha de teste ao criar a pasta");
  if (auto r = criarPasta(pasta); !r) return r;
  if (::chmod(pasta.c_str(), 0700) != 0) return falha("não consegui proteger a pasta " + pasta + ": " + textoErrno(errno));
  return {};
}

Resultado<void> escreverArquivoAssin(const std::string& caminho, std::string_view bytes, const char* ponto) {
  if (falhaInjetada(ponto)) return falha(std::string("falha de teste ao gravar ") + caminho);
  return escreverAtomico(caminho, bytes);
}

// The id of "prof", checked before the method; then POST, then the role. Nothing on a refusal.
std::optional<std::string> abrirPedido(Pedido& p, Resposta& r, const char* recepcao) {
  std::string id = p.parametro("prof");
  if (!idProfValido(id)) {
    textoResp(r, 400, "profissional inválido");
    return std::nullopt;
  }
  if (p.metodo() != "POST") {
    textoResp(r, 405, "use POST");
    return std::nullopt;
  }
  if (papelDoPedido(p) == "recepcao") {
    textoResp(r, 403, recepcao);
    return std::nullopt;
  }
  return id;
}

void respostaNova(Resposta& r, const assinProf& a, X509* cert, const std::vector<sign::Certificado>& lista) {
  json j = resumoAssin(a);
  j["cadeiaCompleta"] = cadeiaAteRaiz(cert, lista);
  jsonResp(r, 200, j);
}

void rotaEstado(Pedido&, Resposta& r) {
  std::map<std::string, assinProf> cfg;
  {
    std::lock_guard g(assinTrava);
    cfg = lerAssinCfg();
  }
  json profs = json::object();
  for (const auto& [id, a] : cfg) profs[id] = resumoAssin(a);
  jsonResp(r, 200, json{{"profs", profs}});
}

void rotaCertificados(Pedido&, Resposta& r) {
  auto lista = listarCertWin();
  if (!lista) {
    // Failing to list is a normal answer: 200 with disponivel false and the reason, so the page
    // has something to show.
    jsonResp(r, 200, ojson{{"disponivel", false}, {"mensagem", lista.error().msg}, {"certs", ojson::array()}});
    return;
  }
  ojson certs = ojson::array();
  for (const auto& c : *lista) {
    X509* x = c->cert.get();
    Documento d = documentoCert(x);
    bool icp = certICP(x);
    ojson s = resumoCertWin(*c);
    // Both conditions are needed. The company warning is tested first, so a CNPJ certificate from
    // outside ICP-Brasil gets that one and not the second.
    s["serve"] = d.tipo == "CPF" && icp;
    if (d.tipo == "CNPJ") s["avisos"].push_back("É de empresa (e-CNPJ): não serve para assinar receitas e atestados.");
    else if (!icp) s["avisos"].push_back("Não é da ICP-Brasil.");
    certs.push_back(std::move(s));
  }
  jsonResp(r, 200, ojson{{"disponivel", true}, {"certs", certs}});
}

// A member that must be there and be a text.
bool textoDe(const json& j, const char* nome, std::string& destino) {
  return j.is_object() && j.contains(nome) && j[nome].is_string() && membro(j, nome, destino);
}

// Takes a PFX in Base64 with its password. The decoding, the password, the kind of holder and the
// validity are checked before anything is written, so a refused file leaves the installed
// certificate as it was.
void rotaInstalar(Pedido& p, Resposta& r) {
  auto id = abrirPedido(p, r, textoRecepcao);
  if (!id) return;
  auto corpo = corpoJSON(p, r, limiteA1);
  if (!corpo) return;
  std::string pfxB64, senha;
  if (!textoDe(*corpo, "pfx", pfxB64) || !textoDe(*corpo, "senha", senha)) return textoResp(r, 400, "pedido inválido");
  auto pfx = base64Decodificar(pfxB64);
  if (!pfx || pfx->empty()) return textoResp(r, 400, "arquivo do certificado inválido");
  auto nc = lerCertificado(*pfx, senha);
  if (!nc) return textoResp(r, 400, nc.error().msg);
  X509* x = nc->cert.get();
  Documento d = documentoCert(x);
  if (d.tipo != "CPF")
    return textoResp(r, 400, "Este certificado é de " + std::string(d.tipo == "CNPJ" ? "empresa (e-CNPJ)" : "tipo desconhecido") +
                                 ". Para assinar receitas e pedidos, use o certificado de pessoa física (e-CPF) do profissional.");
  auto fim = validoAte(x);
  if (relogio::agoraSistema() > fim) return textoResp(r, 400, "Este certificado venceu em " + dataBR(fim) + ".");
  // May download missing issuers, with up to 15 seconds for each address, so it runs before
  // assinTrava is taken.
  auto lista = completarCadeia(x, nc->cadeia);
  // An empty password is kept as an empty text, not protected; abrirCertProf makes the same
  // exception when it reads it back.
  auto protegida = senha.empty() ? Resultado<std::string>(std::string()) : guardarSegredo(senha);
  if (!protegida) return textoResp(r, 500, "não consegui guardar a senha com segurança: " + protegida.error().msg);

  assinProf a;
  // The file name is built from the checked id, which has no separators, so reinstalling
  // overwrites the same file instead of adding another.
  a.Arquivo = *id + ".pfx";
  a.SenhaCifrada = *protegida;
  a.Titular = nomeTitular(nomeComum(X509_get_subject_name(x)));
  a.CPF = d.numero;
  a.Emissor = nomeComum(X509_get_issuer_name(x));
  a.ValidoAte = dataISO(fim);
  a.Cadeia = int64_t(lista.size());
  {
    std::lock_guard g(assinTrava);
    std::string pasta = pastaAssinatura();
    if (auto e = criarPastaAssinatura(pasta); !e) return textoResp(r, 500, e.error().msg);
    if (auto e = escreverArquivoAssin(pasta + "/" + a.Arquivo, *pfx, "assinatura-a1"); !e)
      return textoResp(r, 500, e.error().msg);
    if (auto e = escreverArquivoAssin(arquivoCadeia(pasta, *id), bytesCadeia(x, lista), "assinatura-cadeia"); !e)
      return textoResp(r, 500, e.error().msg);
    // The config comes after both files, so a first installation that fails on a write leaves no
    // entry pointing to a file that isn't there. It is read under the lock to keep the other
    // professionals' entries.
    auto cfg = lerAssinCfg();
    cfg[*id] = a;
    if (auto e = gravarAssinCfg(cfg); !e) return textoResp(r, 500, e.error().msg);
    respostaNova(r, a, x, lista);
  }
}

bool hex40(const std::string& s) {
  // A SHA-1 has 20 bytes, hence 40 hex digits. The cast below matters because isxdigit is
  // undefined for a negative char.
  if (s.size() != 40) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Points the professional at a certificate that stays in Windows. It must be found, not contradict
// the registered CPF and pass a test signature before the first write. Only the issuers' file and
// the entry are stored here, with no PFX and no password.
void rotaUsarWindows(Pedido& p, Resposta& r) {
  auto id = abrirPedido(p, r, textoRecepcaoEscolha);
  if (!id) return;
  auto corpo = corpoJSON(p, r, limiteEscolha);
  if (!corpo) return;
  std::string sha1;
  if (!textoDe(*corpo, "sha1", sha1)) return textoResp(r, 400, "pedido inválido");
  for (char& c : sha1) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (!hex40(sha1)) return textoResp(r, 400, "pedido inválido");
  // The folder depends on the account open now; it is noted so that the comparison below can tell
  // whether the account changed during the slow steps.
  std::string notada = pastaAssinatura();
  Escolha e = escolherCertWin(sha1);
  if (!e.cert) return textoResp(r, 400, e.msg);
  if (auto m = conferirCPFProf(*id, e.ref.docTipo, e.ref.docNum); !m.empty()) return textoResp(r, 400, m);
  if (auto t = assinaturaDeTeste(*e.cert); !t) return textoResp(r, 400, t.error().msg);
  X509* x = e.cert->cert.get();
  auto lista = completarCadeia(x, e.cert->cadeia);

  assinProf a;
  a.Origem = "windows";
  a.SHA1 = e.ref.sha1;
  a.SHA256 = e.ref.sha256;
  a.Tipo = e.ref.tipo;
  a.Titular = e.ref.titular;
  a.CPF = e.ref.docNum;
  a.Emissor = e.ref.emissor;
  a.ValidoAte = e.ref.validoAte;
  a.Cadeia = int64_t(lista.size());
  std::lock_guard g(assinTrava);
  std::string pasta = pastaAssinatura();
  // Compared under the lock. Without this, a certificate checked against one account's team list
  // would be recorded in another account's folder.
  if (pasta != notada)
    return textoResp(r, 409,
                     "A conta do Tavik mudou enquanto o certificado era conferido. Nada foi gravado; escolha o "
                     "certificado de novo na conta certa.");
  if (auto f = criarPastaAssinatura(pasta); !f) return textoResp(r, 500, f.error().msg);
  if (auto f = escreverArquivoAssin(arquivoCadeia(pasta, *id), bytesCadeia(x, lista), "assinatura-cadeia"); !f)
    return textoResp(r, 500, f.error().msg);
  auto cfg = lerAssinCfg();
  // The old PFX name must be taken before the entry is replaced. That file goes only after the new
  // config is saved: if saving fails, the old entry still has its PFX.
  std::string antigo = cfg.contains(*id) ? cfg[*id].Arquivo : "";
  cfg[*id] = a;
  if (auto f = gravarAssinCfg(cfg); !f) return textoResp(r, 500, f.error().msg);
  std::error_code ec;
  if (nomeSimples(antigo)) std::filesystem::remove(caminhoFs(pasta + "/" + antigo), ec);
  respostaNova(r, a, x, lista);
}

void rotaRemover(Pedido& p, Resposta& r) {
  auto id = abrirPedido(p, r, textoRecepcao);
  if (!id) return;
  std::lock_guard g(assinTrava);
  auto cfg = lerAssinCfg();
  if (auto it = cfg.find(*id); it != cfg.end()) {
    std::string pasta = pastaAssinatura();
    std::error_code ec;
    // A Windows entry has an empty Arquivo, so only its chain file is removed; the certificate in
    // Windows stays.
    if (nomeSimples(it->second.Arquivo)) std::filesystem::remove(caminhoFs(pasta + "/" + it->second.Arquivo), ec);
    std::filesystem::remove(caminhoFs(arquivoCadeia(pasta, *id)), ec);
    cfg.erase(it);
    (void)gravarAssinCfg(cfg);
  }
  textoResp(r, 200, "ok");
}

void rotaAssinar(Pedido& p, Resposta& r) {
  auto id = abrirPedido(p, r, textoRecepcao);
  if (!id) return;
  // one byte past the limit is read, so that a longer document is refused rather than cut
  auto pdf = p.corpo(limitePDF);
  if (!pdf) {
    if (pdf.error().msg == "pedido grande demais") return textoResp(r, 400, "o PDF passa de 50 MB; nada foi assinado");
    return textoResp(r, 400, pdf.error().msg);
  }
  Resultado<certAssin> c;
  {
    // The lock covers reading the config and the files. After that c holds what the signing needs,
    // so a long signing doesn't hold up the other routes.
    std::lock_guard g(assinTrava);
    c = abrirCertProf(*id);
  }
  if (!c) return textoResp(r, 400, c.error().msg);
  auto assinado = assinarPDF(*pdf, *c, p.parametro("motivo"), p.parametro("local"), relogio::agoraSistema());
  if (!assinado) return textoResp(r, 400, assinado.error().msg);
  // The hash is of the signed bytes and must be computed before they are moved into the answer.
  r.set_header("X-Tavik-Hash", hexSHA256(*assinado));
  r.status = 200;
  bytesResp(r, std::move(*assinado), "application/pdf");
}

}  // namespace

bool idProfValido(std::string_view id) {
  // The id becomes part of file names, so dots and separators must not pass: "dr_1" is accepted,
  // "../x" is refused.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

ojson paraJSON(const assinProf& a) {
  ojson j = {{"arquivo", a.Arquivo}, {"senhaCifrada", a.SenhaCifrada}, {"titular", a.Titular}, {"cpf", a.CPF},
             {"emissor", a.Emissor},  {"validoAte", a.ValidoAte},       {"cadeia", a.Cadeia}};
  // A PFX entry has these four empty, and an empty origem is what windows() takes to mean a file.
  campoSeHouver(j, "origem", a.Origem);
  campoSeHouver(j, "sha1", a.SHA1);
  campoSeHouver(j, "sha256", a.SHA256);
  campoSeHouver(j, "tipo", a.Tipo);
  return j;
}

// The names must match those of paraJSON: a member missing from either side is lost on the next
// save, since the file is rewritten from what was read.
void preencher(const json& j, assinProf& a) {
  membroTolerante(j, "arquivo", a.Arquivo);
  membroTolerante(j, "senhaCifrada", a.SenhaCifrada);
  membroTolerante(j, "titular", a.Titular);
  membroTolerante(j, "cpf", a.CPF);
  membroTolerante(j, "emissor", a.Emissor);
  membroTolerante(j, "validoAte", a.ValidoAte);
  membroTolerante(j, "cadeia", a.Cadeia);
  membroTolerante(j, "origem", a.Origem);
  membroTolerante(j, "sha1", a.SHA1);
  membroTolerante(j, "sha256", a.SHA256);
  membroTolerante(j, "tipo", a.Tipo);
}

// Worked out at each call, as the folder follows the open account; an operation with several steps
// should keep one copy and compare it, as rotaUsarWindows does.
std::string pastaAssinatura() { return pastaDados() + "/Assinatura"; }

std::map<std::string, assinProf> lerAssinCfg() {
  std::map<std::string, assinProf> cfg;
  auto v = lerJSONValor(arquivoCfg());
  if (!v || !v->is_object()) return cfg;
  for (const auto& [id, e] : v->items()) {
    if (!e.is_object()) continue;
    preencher(e, cfg[id]);
  }
  return cfg;
}

// Rewrites the whole file from the map. The routes therefore read, change and save under one hold
// of assinTrava; otherwise a save made in between would be lost.
Resultado<void> gravarAssinCfg(const std::map<std::string, assinProf>& cfg) {
  if (falhaInjetada("assinatura-config")) return falha("falha de teste ao gravar assinatura.json");
  ojson j = ojson::object();
  for (const auto& [id, a] : cfg) j[id] = paraJSON(a);
  std::string pasta = pastaAssinatura();
  if (auto r = criarPastaAssinatura(pasta); !r) return r;
  return escreverAtomico(arquivoCfg(), jsonIndentado(j));
}

// What the page gets to see: the CPF masked, no password and no file name. A PFX entry shows as
// "arquivo" and "A1".
json resumoAssin(const assinProf& a) {
  json j = {{"titular", a.Titular},
            {"cpf", cpfMascarado(a.CPF)},
            {"emissor", a.Emissor},
            {"validoAte", a.ValidoAte},
            {"origem", a.windows() ? "windows" : "arquivo"},
            {"tipo", a.windows() ? a.Tipo : "A1"}};
  if (auto dia = lerISO(a.ValidoAte)) {
    // Counted to midnight UTC at the start of the last day, in whole days cut toward zero: 36
    // hours left give 1, and 15 hours past give 0. An unreadable date leaves dias out.
    auto horas = std::chrono::duration_cast<std::chrono::hours>(*dia - relogio::agoraSistema());
    j["dias"] = horas.count() / 24;
  }
  return j;
}

Resultado<certAssin> abrirCertProf(const std::string& id) {
  auto cfg = lerAssinCfg();
  auto it = cfg.find(id);
  if (it == cfg.end())
    return falha(
        "Este profissional ainda não instalou o certificado digital (Configurações → Profissionais → Assinatura "
        "digital).");
  const assinProf& a = it->second;
  if (a.windows()) return abrirCertProfWindows(id, a);
  std::string pasta = pastaAssinatura();
  // A name that isn't simple counts as a missing file; the empty text of this falha is replaced by
  // the message below.
  auto pfx = nomeSimples(a.Arquivo) ? lerArquivo(pasta + "/" + a.Arquivo) : Resultado<std::string>(falha(""));
  if (!pfx) return falha("O arquivo do certificado sumiu deste computador; instale de novo.");
  auto senha = a.SenhaCifrada.empty() ? Resultado<std::string>(std::string()) : abrirSegredo(a.SenhaCifrada);
  if (!senha) return falha("Não consegui abrir a senha guardada do certificado; instale de novo.");
  auto nc = lerCertificado(*pfx, *senha);
  if (!nc) return std::unexpected(nc.error());
  certAssin c{std::move(*nc), {}};
  // Issuers from the PFX come first, then those of the chain file that it lacked. If that file
  // can't be read the certificate still opens, with a shorter chain.
  c.cadeia = c.nc.cadeia;
  juntarSemRepetir(c.cadeia, lerArquivoCadeia(arquivoCadeia(pasta, id)));
  return c;
}

Resultado<certAssin> abrirCertProfWindows(const std::string& id, const assinProf& a) {
  certRef ref;
  ref.sha1 = a.SHA1;
  ref.sha256 = a.SHA256;
  auto aberto = abrirCertWin(ref);
  if (!aberto) return std::unexpected(aberto.error());
  const certWin& w = **aberto;
  X509* x = w.cert.get();
  Documento d = documentoCert(x);
  // The entry holds the CPF read when the certificate was chosen. It is compared again at each
  // opening, and the certificate is then held against the team list, whose CPF may have changed
  // since.
  if (d.tipo != "CPF" || d.numero != a.CPF)
    return falha("O certificado do Windows não é mais o deste profissional; escolha o certificado de novo.");
  if (auto m = conferirCPFProf(id, d.tipo, d.numero); !m.empty()) return falha(m);
  certAssin c;
  // signer takes the place of the private key: chave isn't filled here, and assinarPDF turns to it
  // only when signer is empty.
  c.nc.signer = w.signer;
  c.nc.windows = true;
  c.nc.tipo = tipoCert(x, w.provedor);
  c.nc.cert = w.cert;
  c.nc.cadeia = w.cadeia;
  c.nc.titular = nomeComum(X509_get_subject_name(x));
  c.nc.docTipo = d.tipo;
  c.nc.docNum = d.numero;
  c.nc.validoAte = validoAte(x);
  c.nc.certB64 = base64Codificar(derDe(x));
  c.cadeia = w.cadeia;
  juntarSemRepetir(c.cadeia, lerArquivoCadeia(arquivoCadeia(pastaAssinatura(), id)));
  return c;
}

Resultado<std::string> assinarPDF(std::string_view pdf, const certAssin& c, const std::string& motivo,
                                  const std::string& local, std::chrono::system_clock::time_point quando) {
  if (pdf.size() < 5 || !pdf.starts_with("%PDF-")) return falha("o arquivo não é um PDF");
  X509* x = c.nc.cert.get();
  // quando is both the time checked against the validity and the time written into the signature,
  // so the two can't disagree.
  if (quando > validoAte(x))
    return falha("o certificado venceu em " + dataBR(validoAte(x)) + "; renove e instale o novo");
  if (quando < validoDesde(x))
    return falha("o certificado ainda não está valendo (confira a data e a hora do computador)");
  auto leitor = sign::LeitorPDF::abrir(pdf);
  if (!leitor) return falha("não consegui ler o PDF (" + leitor.error().msg + ")");
  sign::SignData d;
  d.Signature.CertType = sign::TipoCert::aprovacao;
  d.Signature.Info.Name = c.nc.titular;
  d.Signature.Info.Location = local;
  d.Signature.Info.Reason = motivo;
  d.Signature.Info.Date = sign::momentoLocal(std::chrono::floor<std::chrono::seconds>(quando));
  // AssinanteEVP gets a plain pointer to the key, so c must live until the signing ends.
  d.Signer = c.nc.signer ? c.nc.signer : std::make_shared<sign::AssinanteEVP>(c.nc.chave.get());
  d.Certificate = c.nc.cert;
  // The signer's own certificate goes first, then the issuers in the order in which c holds them.
  std::vector<sign::Certificado> cadeia = {c.nc.cert};
  cadeia.insert(cadeia.end(), c.cadeia.begin(), c.cadeia.end());
  d.CertificateChains = {cadeia};
  d.Policy = &sign::politicaADRB();
  auto assinado = sign::assinarPDF(pdf, **leitor, std::move(d));
  if (!assinado) return falha("não consegui assinar (" + assinado.error().msg + ")");
  return assinado;
}

// The text is shown to the user as it is. Document type and length are checked before the database
// is read, so a company certificate is refused without it.
std::string conferirCPFProf(const std::string& id, const std::string& docTipo, const std::string& docNum) {
  if (docTipo == "CNPJ")
    return "Este certificado é de empresa (e-CNPJ). Receitas, atestados e pedidos de exame são assinados pela "
           "pessoa: use o certificado de pessoa física (e-CPF) do profissional. O e-CNPJ serve para a nota fiscal "
           "(Configurações → Nota fiscal).";
  if (docTipo != "CPF" || docNum.size() != 11)
    return "Não consegui ler o CPF deste certificado; para assinar documentos, use o e-CPF do profissional.";
  // A failed read is kept apart from "no CPF registered": the first refuses, the second passes at
  // the end, as there is nothing to compare.
  auto cadastrado = cpfDoProf(id);
  if (!cadastrado)
    return "Não consegui ler o cadastro do profissional para conferir o CPF do certificado (" +
           cadastrado.error().msg + "). Nada foi mudado; tente de novo.";
  if (cadastrado->size() == 11 && *cadastrado != docNum)
    return "Este e-CPF é de outra pessoa (CPF " + cpfMascarado(docNum) + "), não do profissional (CPF " +
           cpfMascarado(*cadastrado) + " no cadastro). Escolha o certificado dele.";
  return "";
}

Resultado<std::string> cpfDoProf(const std::string& id) {
  auto b = bancoAberto();
  // Reached with assinTrava held when a Windows certificate is opened for signing, so the order is
  // assinTrava, then this lock. Taking them the other way round elsewhere could deadlock.
  std::lock_guard g(b->trava);
  if (auto r = bancoCarregar(*b); !r) return std::unexpected(r.error());
  auto col = b->colecoes.find("config");
  if (col == b->colecoes.end()) return std::string();
  auto reg = col->second.find("equipe");
  if (reg == col->second.end()) return std::string();
  auto v = jsonDecodificar(reg->second);
  if (!v || !v->is_object()) return std::string();
  auto lista = v->find("lista");
  if (lista == v->end() || !lista->is_array()) return std::string();
  for (const auto& m : *lista) {
    if (!m.is_object() || !m.contains("id") || !m["id"].is_string() || m["id"].get<std::string>() != id) continue;
    // Punctuation goes: "123.456.789-01" becomes "12345678901", the form compared with the
    // certificate. The first entry with this id decides, even when its CPF is empty.
    std::string cpf;
    if (m.contains("cpf") && m["cpf"].is_string())
      for (char ch : m["cpf"].get<std::string>())
        if (ch >= '0' && ch <= '9') cpf += ch;
    return cpf;
  }
  return std::string();
}

void assinaturaRotas(Roteador& r) {
  r.registrar("/assinatura/estado", rotaEstado);
  r.registrar("/assinatura/instalar", rotaInstalar);
  r.registrar("/assinatura/remover", rotaRemover);
  r.registrar("/assinatura/certificados-windows", rotaCertificados);
  r.registrar("/assinatura/usar-windows", rotaUsarWindows);
  r.registrar("/assinatura/assinar", rotaAssinar);
}
