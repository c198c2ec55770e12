/*
 * Takes the invoice settings from disk to the form the rest of the module uses: the JSON becomes
 * nfseCfgArq, which mirrors the file, and normalizarNFSe turns that into nfseCfg with defaults
 * filled in and values checked. Reading checks types only, so a half-filled file can still be
 * loaded, shown and saved; ranges and required fields wait for the second step. Saving encrypts
 * the certificate password before anything is written. Before each read, settings left in an older
 * folder in the user's home may be imported, once and only for an account entitled to them.
 */
#include "nfse/configuracao.hpp"

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/arquivo.hpp"
#include "base/computador.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "data/antes_das_contas.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/segredos.hpp"
#include "signing/certificados.hpp"

namespace fs = std::filesystem;

namespace {

const char* const naoConfigurada =
    "A nota fiscal ainda não está configurada: em Configurações → Nota fiscal, instale o certificado A1 (ou "
    "escolha o certificado A3 instalado no Windows) e preencha os dados da clínica.";

// Reads one member into destino; a value of another type is noted in erro.
template <class T>
void ler(const json& j, const char* nome, T& destino, std::string& erro) {
  // Only the first error is kept and reading goes on, so the message names the first wrong field
  // in reading order.
  if (!membro(j, nome, destino) && erro.empty()) erro = std::string("o campo \"") + nome + "\" tem o tipo errado";
}
// Absent and null both leave destino unset, which keeps "not given" apart from a given 0;
// normalizarNFSe chooses its defaults by that difference.
template <class T>
void lerOpcional(const json& j, const char* nome, std::optional<T>& destino, std::string& erro) {
  if (!j.is_object() || !j.contains(nome) || j[nome].is_null()) return;
  T v{};
  if (!valorDoTipo(j[nome], v)) {
    if (erro.empty()) erro = std::string("o campo \"") + nome + "\" tem o tipo errado";
    return;
  }
  destino = v;
}
// A missing or wrong section reads as an empty object, so callers need no test of their own. The
// reference points into j or to the static object, so j must outlive it.
const json& objeto(const json& j, const char* nome, std::string& erro) {
  static const json vazio = json::object();
  if (!j.contains(nome) || j[nome].is_null()) return vazio;
  if (!j[nome].is_object()) {
    if (erro.empty()) erro = std::string("o campo \"") + nome + "\" deve ser um objeto";
    return vazio;
  }
  return j[nome];
}

bool nfseDirDefinida() {
  const char* d = std::getenv("TAVIK_NFSE_DIR");
  return d && *d;
}

// The permissions are narrowed to the owner once the file is in place; if that is refused the
// caller gets an error although the bytes are written.
Resultado<void> gravarPrivado(const std::string& caminho, std::string_view bytes) {
  if (auto r = escreverAtomico(caminho, bytes); !r) return r;
  std::error_code ec;
  fs::permissions(caminhoFs(caminho), fs::perms::owner_read | fs::perms::owner_write, ec);
  if (ec) return falha("não consegui proteger " + caminho + ": " + ec.message());
  return {};
}

// 12345678000195 becomes 12.345.678/0001-95 and 12345678909 becomes 123.456.789-09. Another length
// comes back as it is, which also keeps substr within range.
std::string formatarDoc(const std::string& d) {
  if (d.size() == 11) return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
  if (d.size() == 14)
    return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" + d.substr(12);
  return d;
}

}  // namespace

std::string soDigitos(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

// An unknown name gives nullopt, which normalizarNFSe reports as a problem with the environment.
std::optional<EnderecosNFSe> enderecosPadrao(const std::string& ambiente) {
  if (ambiente == "producao") return EnderecosNFSe{"https://sefin.nfse.gov.br/SefinNacional", "https://adn.nfse.gov.br"};
  if (ambiente == "homologacao")
    return EnderecosNFSe{"https://sefin.producaorestrita.nfse.gov.br/SefinNacional",
                         "https://adn.producaorestrita.nfse.gov.br"};
  return std::nullopt;
}

// The variable replaces the whole folder, and an empty value counts as not set. While it is set,
// importarPonteAntiga does nothing.
std::string pastaNFSe() {
  if (const char* d = std::getenv("TAVIK_NFSE_DIR"); d && *d) return d;
  return textoDoCaminho(caminhoFs(pastaDados()) / "nfse");
}

std::string arqConfigNFSe() { return textoDoCaminho(caminhoFs(pastaNFSe()) / "config.json"); }

Resultado<nfseCfgArq> cfgArqDeJSON(std::string_view texto) {
  json j;
  try {
    j = json::parse(texto);
  } catch (const std::exception& e) {
    return falha(TipoErro::entrada, std::string("configuração da nota fiscal inválida: ") + e.what());
  }
  std::string erro;
  nfseCfgArq a;
  // Noted before the members are read, so that a later type error cannot take its place.
  if (!j.is_object()) erro = "o arquivo não é um objeto JSON";
  ler(j, "ambiente", a.ambiente, erro);
  const json& c = objeto(j, "certificado", erro);
  ler(c, "arquivo", a.certificado.arquivo, erro);
  ler(c, "senha", a.certificado.senha, erro);
  ler(c, "senhaCifrada", a.certificado.senhaCifrada, erro);
  // The conversion to certRef reports a bad shape by throwing; it is caught here so that it joins
  // the other field errors.
  if (c.contains("windows") && !c["windows"].is_null()) {
    try {
      a.certificado.windows = c["windows"].get<certRef>();
    } catch (const std::exception&) {
      if (erro.empty()) erro = "o campo \"windows\" tem o tipo errado";
    }
  }
  const json& p = objeto(j, "prestador", erro);
  ler(p, "cnpj", a.prestador.cnpj, erro);
  ler(p, "cpf", a.prestador.cpf, erro);
  ler(p, "inscricaoMunicipal", a.prestador.inscricaoMunicipal, erro);
  ler(p, "codigoMunicipio", a.prestador.codigoMunicipio, erro);
  ler(p, "fone", a.prestador.fone, erro);
  ler(p, "email", a.prestador.email, erro);
  const json& t = objeto(j, "tributacao", erro);
  lerOpcional(t, "opcaoSimples", a.tributacao.opcaoSimples, erro);
  lerOpcional(t, "regimeApuracaoSN", a.tributacao.regimeApuracaoSN, erro);
  lerOpcional(t, "regimeEspecial", a.tributacao.regimeEspecial, erro);
  lerOpcional(t, "retencaoISS", a.tributacao.retencaoISS, erro);
  lerOpcional(t, "percentualTributosSN", a.tributacao.percentualTributosSN, erro);
  ler(t, "codigoServico", a.tributacao.codigoServico, erro);
  ler(t, "codigoNBS", a.tributacao.codigoNBS, erro);
  ler(t, "codigoMunicipal", a.tributacao.codigoMunicipal, erro);
  const json& d = objeto(j, "dps", erro);
  ler(d, "serie", a.dps.serie, erro);
  ler(d, "numeroInicial", a.dps.numeroInicial, erro);
  ler(j, "assinatura", a.assinatura, erro);
  ler(j, "timeoutSegundos", a.timeoutSegundos, erro);
  const json& u = objeto(j, "urls", erro);
  // The keys are environment names and are not checked here; normalizarNFSe looks up only the
  // entry of the current environment.
  for (const auto& [amb, v] : u.items()) {
    if (!v.is_object()) {
      if (erro.empty()) erro = "o campo \"urls\" tem o tipo errado";
      continue;
    }
    nfseCfgArq::Urls x;
    lerOpcional(v, "sefin", x.sefin, erro);
    lerOpcional(v, "adn", x.adn, erro);
    a.urls[amb] = x;
  }
  // One wrong field refuses the whole file, so a partly read configuration does not reach the
  // caller.
  if (!erro.empty()) return falha(TipoErro::entrada, "configuração da nota fiscal inválida: " + erro);
  return a;
}

std::string cfgArqParaJSON(const nfseCfgArq& a) {
  ojson j;
  j["ambiente"] = a.ambiente;
  ojson c;
  c["arquivo"] = a.certificado.arquivo;
  campoSeHouver(c, "senha", a.certificado.senha);
  campoSeHouver(c, "senhaCifrada", a.certificado.senhaCifrada);
  // The reference is converted as plain json and parsed again from its text to become the ordered
  // type used here.
  if (a.certificado.windows) c["windows"] = ojson::parse(json(*a.certificado.windows).dump());
  j["certificado"] = c;
  ojson p;
  p["cnpj"] = a.prestador.cnpj;
  campoSeHouver(p, "cpf", a.prestador.cpf);
  p["inscricaoMunicipal"] = a.prestador.inscricaoMunicipal;
  p["codigoMunicipio"] = a.prestador.codigoMunicipio;
  p["fone"] = a.prestador.fone;
  p["email"] = a.prestador.email;
  j["prestador"] = p;
  // Started as an object because a default ojson is null: with no field set the section is written
  // as {}.
  ojson t = ojson::object();
  const auto& tr = a.tributacao;
  // The optional fields are written only when set, so a saved 0 and a missing value stay different
  // after a reload.
  if (tr.opcaoSimples) t["opcaoSimples"] = *tr.opcaoSimples;
  if (tr.regimeApuracaoSN) t["regimeApuracaoSN"] = *tr.regimeApuracaoSN;
  if (tr.regimeEspecial) t["regimeEspecial"] = *tr.regimeEspecial;
  campoSeHouver(t, "codigoServico", tr.codigoServico);
  campoSeHouver(t, "codigoNBS", tr.codigoNBS);
  campoSeHouver(t, "codigoMunicipal", tr.codigoMunicipal);
  if (tr.percentualTributosSN) t["percentualTributosSN"] = *tr.percentualTributosSN;
  if (tr.retencaoISS) t["retencaoISS"] = *tr.retencaoISS;
  j["tributacao"] = t;
  ojson d = ojson::object();
  campoSeHouver(d, "serie", a.dps.serie);
  campoSeHouver(d, "numeroInicial", a.dps.numeroInicial);
  j["dps"] = d;
  campoSeHouver(j, "assinatura", a.assinatura);
  if (!a.urls.empty()) {
    ojson u = ojson::object();
    for (const auto& [amb, x] : a.urls) {
      ojson e = ojson::object();
      if (x.sefin) e["sefin"] = *x.sefin;
      if (x.adn) e["adn"] = *x.adn;
      u[amb] = e;
    }
    j["urls"] = u;
  }
  campoSeHouver(j, "timeoutSegundos", a.timeoutSegundos);
  return jsonIndentado(j);
}

Resultado<nfseCfgArq> lerCfgArq() {
  // Runs first so that an import made now is already seen by the read below.
  importarPonteAntiga();
  auto t = lerArquivo(arqConfigNFSe());
  if (!t) return falha(TipoErro::naoExiste, naoConfigurada);
  return cfgArqDeJSON(*t);
}

Resultado<void> gravarCfgArq(nfseCfgArq a) {
  // An empty password keeps the encrypted one already in a, so saving other fields does not lose
  // it. The plain text is cleared from this copy before it is turned into JSON, and if encryption
  // fails nothing is written.
  if (!a.certificado.senha.empty()) {
    auto s = guardarSegredo(a.certificado.senha);
    if (!s) return falha(s.error());
    a.certificado.senhaCifrada = *s;
    a.certificado.senha.clear();
  }
  if (auto r = criarPasta(pastaNFSe()); !r) return r;
  return gravarPrivado(arqConfigNFSe(), cfgArqParaJSON(a));
}

// Problems are gathered in p instead of stopping at the first, so the user sees all of them in one
// message. c is returned only when p is empty.
Resultado<nfseCfg> normalizarNFSe(const nfseCfgArq& a) {
  std::vector<std::string> p;
  nfseCfg c;
  // Production has to be named explicitly; an empty field means homologacao.
  c.ambiente = a.ambiente.empty() ? "homologacao" : a.ambiente;
  if (auto e = enderecosPadrao(c.ambiente)) {
    c.sefin = e->sefin;
    c.adn = e->adn;
  } else {
    p.push_back("ambiente deve ser homologação ou produção");
  }
  // Each address given for the environment replaces its default separately, so giving only "sefin"
  // keeps the default "adn".
  if (auto u = a.urls.find(c.ambiente); u != a.urls.end()) {
    if (u->second.sefin) c.sefin = *u->second.sefin;
    if (u->second.adn) c.adn = *u->second.adn;
    // the signed DPS carries the takers' documents and names: never over plain HTTP
    auto https = [](const std::string& s) { return s.starts_with("https://"); };
    if ((u->second.sefin && !https(c.sefin)) || (u->second.adn && !https(c.adn)))
      p.push_back("o endereço da Sefin e do ADN deve começar com https://");
  }
  c.tpAmb = c.ambiente == "producao" ? 1 : 2;

  c.arqCert = a.certificado.arquivo;
  // A relative name such as the "certificado.pfx" left by the import is resolved against the
  // invoice folder, not the working directory.
  if (!c.arqCert.empty() && !caminhoFs(c.arqCert).is_absolute()) c.arqCert = textoDoCaminho(caminhoFs(pastaNFSe()) / caminhoFs(c.arqCert));
  c.senha = a.certificado.senha;
  if (a.certificado.windows) {
    c.certWin = a.certificado.windows;
    // A Windows certificate takes precedence: the file and its stored password are then ignored,
    // so a missing file is no problem.
    c.arqCert.clear();
  } else {
    if (c.arqCert.empty()) p.push_back("certificado A1 não instalado (nem escolhido um certificado do Windows)");
    if (!a.certificado.senhaCifrada.empty()) {
      if (auto s = abrirSegredo(a.certificado.senhaCifrada)) {
        // The encrypted password, when it opens, replaces a plain one taken from the file.
        c.senha = *s;
      } else {
        p.push_back("não consegui abrir a senha guardada do certificado; instale o certificado de novo");
      }
    }
  }

  c.cnpj = soDigitos(a.prestador.cnpj);
  c.cpf = soDigitos(a.prestador.cpf);
  if (c.cnpj.empty() && c.cpf.empty()) p.push_back("CNPJ da clínica não informado");
  else if (!c.cnpj.empty() && c.cnpj.size() != 14) p.push_back("o CNPJ deve ter 14 dígitos");
  else if (c.cnpj.empty() && c.cpf.size() != 11) p.push_back("o CPF deve ter 11 dígitos");

  c.cMun = soDigitos(a.prestador.codigoMunicipio);
  if (c.cMun.empty()) p.push_back("informe o código IBGE do município da clínica (7 dígitos)");
  else if (c.cMun.size() != 7) p.push_back("o código do município (IBGE) deve ter 7 dígitos");
  c.im = aparado(a.prestador.inscricaoMunicipal);
  c.fone = soDigitos(a.prestador.fone);
  c.email = aparado(a.prestador.email);

  const auto& t = a.tributacao;
  // The default of 3 has effects below: regApTribSN then defaults to 1 instead of 0, and the
  // approximate tax percentage becomes required.
  long long op = t.opcaoSimples.value_or(3);
  if (op < 1 || op > 3) p.push_back("opção do Simples deve ser 1, 2 ou 3");
  c.opSimpNac = int(op);
  c.regApTribSN = t.regimeApuracaoSN.value_or(op == 3 ? 1 : 0);
  c.regEspTrib = t.regimeEspecial.value_or(0);
  c.cTribNac = soDigitos(t.codigoServico);
  if (c.cTribNac.empty()) c.cTribNac = "041201";
  if (c.cTribNac.size() != 6) p.push_back("o código do serviço deve ter 6 dígitos");
  c.cNBS = t.codigoNBS.empty() ? "123012300" : soDigitos(t.codigoNBS);
  c.cTribMun = soDigitos(t.codigoMunicipal);
  if (!c.cTribMun.empty() && c.cTribMun.size() != 3)
    p.push_back(
        "o código municipal do serviço deve ter 3 dígitos (veja numa nota emitida pelo Emissor Nacional)");
  if (op == 3) {
    if (t.percentualTributosSN) c.pTotTribSN = *t.percentualTributosSN;
    else p.push_back("percentual aproximado de tributos do Simples não informado (peça ao seu contador)");
  }
  // Absent, zero and negative all become 1; a positive value passes as it is.
  c.tpRetISSQN = t.retencaoISS.value_or(0) > 0 ? *t.retencaoISS : 1;

  // Version, algorithm names and the sha1 flag are set together by the profile; assinarXML writes
  // the names but computes by the flag, so a new profile must set them consistently.
  c.perfil = a.assinatura.empty() ? "1.01-sha256" : a.assinatura;
  if (c.perfil == "1.01-sha256") {
    c.versao = "1.01";
    c.algAssin = nfseXML::rsaSha256;
    c.algHash = nfseXML::sha256;
  } else if (c.perfil == "1.00-sha1") {
    c.versao = "1.00";
    c.algAssin = nfseXML::rsaSha1;
    c.algHash = nfseXML::sha1;
    c.sha1 = true;
  } else {
    p.push_back("assinatura deve ser 1.01-sha256 ou 1.00-sha1");
  }

  c.serie = soDigitos(a.dps.serie);
  if (c.serie.empty()) c.serie = "1";
  long long n = 0;
  // Stopping once past 49999 prevents overflow on a long series: "999999" stops at 99999 and is
  // refused. Leading zeros pass the check and stay in c.serie.
  for (char d : c.serie)
    if ((n = n * 10 + (d - '0')) > 49999) break;
  if (n < 1 || n > 49999) p.push_back("a série da DPS deve estar entre 1 e 49999");
  c.numeroInicial = std::max<long long>(a.dps.numeroInicial, 1);
  c.timeout = std::chrono::seconds(a.timeoutSegundos > 0 ? a.timeoutSegundos : 60);

  if (!p.empty()) {
    std::string m = "Configuração da nota fiscal incompleta: ";
    // Two problems read "incompleta: a; b.", with the separator before each one except the first.
    for (size_t i = 0; i < p.size(); ++i) m += (i ? "; " : "") + p[i];
    return falha(TipoErro::entrada, m + ".");
  }
  return c;
}

// Gives the account to record and whether the import may go ahead. In mode 2 it must be the
// migration's recorded owner or, with no owner recorded, the only account; mode 3 refuses, and
// other modes allow it with an empty account name.
std::pair<std::string, bool> nfsePodeImportar() {
  PcEstado e = pcEstadoCopia();
  if (e.modo == 2) {
    pcMigracao m = pcLerMigracao(e.base);
    if (m.dono == e.conta || (m.dono.empty() && pcOutrasContas() == 0)) return {e.conta, true};
    return {"", false};
  }
  if (e.modo == 3) return {"", false};
  return {"", true};
}

void importarPonteAntiga() {
  if (nfseDirDefinida()) return;
  std::error_code ec;
  std::string destino = pastaNFSe();
  // An existing configuration is left alone; this is also what makes the later calls return early.
  if (fs::exists(caminhoFs(destino) / "config.json", ec)) return;
  std::string casa = pastaPessoal();
  if (casa.empty()) return;
  fs::path velha = caminhoFs(casa) / ".tavik-nfse";
  auto texto = lerArquivo(textoDoCaminho(velha / "config.json"));
  // The marker in the old folder means its settings were already taken, perhaps by another
  // account.
  if (!texto || fs::exists(velha / "importada-por.json", ec)) return;
  auto [conta, pode] = nfsePodeImportar();
  if (!pode) return;
  // Parsed before the marker is written, so an invalid old file does not use up the single import.
  auto a = cfgArqDeJSON(*texto);
  if (!a) return;
  ojson marca;
  marca["conta"] = conta;
  marca["em"] = textoRFC3339(relogio::agoraSistema(), false);
  // The marker comes before the copies: if it cannot be written nothing is imported, so two
  // accounts do not end up with the same certificate and numbering.
  if (!gravarJSON(textoDoCaminho(velha / "importada-por.json"), marca)) return;
  if (!criarPasta(destino)) return;
  if (!a->certificado.arquivo.empty()) {
    fs::path arq = caminhoFs(a->certificado.arquivo);
    // Relative paths in the old settings refer to the old folder. The name changes to
    // "certificado.pfx" only after the copy succeeds.
    if (!arq.is_absolute()) arq = velha / arq;
    if (auto pfx = lerArquivo(textoDoCaminho(arq)))
      if (gravarPrivado(textoDoCaminho(caminhoFs(destino) / "certificado.pfx"), *pfx)) a->certificado.arquivo = "certificado.pfx";
  }
  // If encryption fails here the plain password stays in a, and gravarCfgArq tries again before it
  // writes.
  if (!a->certificado.senha.empty())
    if (auto s = guardarSegredo(a->certificado.senha)) {
      a->certificado.senhaCifrada = *s;
      a->certificado.senha.clear();
    }
  // The ledgers are copied before the settings are saved, because config.json marks the new folder
  // as configured. A ledger that does not exist is skipped.
  for (const char* nome : {"estado-producao.json", "estado-homologacao.json"})
    if (auto b = lerArquivo(textoDoCaminho(velha / caminhoFs(nome)))) (void)gravarPrivado(textoDoCaminho(caminhoFs(destino) / caminhoFs(nome)), *b);
  (void)gravarCfgArq(*a);
}

// Returns nullopt when the certificate fits and otherwise the message for the user. An unreadable
// document is refused here, while statusNFSe lets it count as matching.
std::optional<std::string> nfseCertDaClinica(const nfseCfg& cfg, const std::string& docTipo,
                                             const std::string& docNum) {
  std::string nome = cfg.cnpj.empty() ? "CPF" : "CNPJ";
  const std::string& doc = cfg.cnpj.empty() ? cfg.cpf : cfg.cnpj;
  if (docNum.empty())
    return "Não consegui ler o CNPJ (ou o CPF) deste certificado; ele não serve para a nota fiscal da clínica.";
  if (certConfereDoc(docTipo, docNum, doc)) return std::nullopt;
  return "Este certificado é do " + docTipo + " " + formatarDoc(docNum) + ", diferente do " + nome +
         " da clínica na nota fiscal (" + formatarDoc(doc) + "). Use o certificado da clínica ou corrija o CNPJ em "
         "Configurações → Nota fiscal.";
}
