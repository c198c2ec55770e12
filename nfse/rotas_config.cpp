/*
 * Reads and changes the NFS-e settings and installs the signing certificate, either an A1 file or
 * one from the Windows store. The state shared by the routes is the settings file, the certificate
 * file and its staged copy, all changed under the NFS-e lock. Both install routes do the slow
 * checks first, then take the lock, write the settings and drop the cached context. An install cut
 * short is settled by concluirTrocaPendente, which runs before the routes are registered and again
 * at the start of the next file install.
 */
#include "nfse/rotas_config.hpp"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/hora_local.hpp"
#include "base/texto.hpp"
#include "base/base64.hpp"
#include "network/papel_local.hpp"
#include "nfse/configuracao.hpp"
#include "nfse/corpo_pedido.hpp"
#include "nfse/emissao.hpp"
#include "plataforma/segredos.hpp"
#include "signing/certificados.hpp"

namespace fs = std::filesystem;

namespace {

// A member that is absent or null leaves the value unset; another type is false.
template <class T>
bool opcional(const json& j, const char* nome, std::optional<T>& destino) {
  const json* m = membroSemCaixa(j, nome);
  // Cleared before the type check, so a value of the wrong type also leaves it unset.
  destino.reset();
  if (!m || m->is_null()) return true;
  T v{};
  if (!valorDoTipo(*m, v)) return false;
  destino = v;
  return true;
}

// The local end of a year-month-day date (23:59:59); nothing for another form.
std::optional<std::chrono::system_clock::time_point> fimDoDia(const std::string& s) {
  int a, m, d;
  char resto;
  // The trailing %c catches leftovers: "2025-03-10" converts three fields and passes, while
  // "2025-3-10x", also ten characters long, converts four and is refused.
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &a, &m, &d, &resto) != 3) return std::nullopt;
  std::tm tm{};
  tm.tm_year = a - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  // -1 leaves it to the time library to work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  std::time_t t = tempoLocal(&tm);
  if (t == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

// When no settings can be read, a certificate install starts from blank ones in "homologacao".
nfseCfgArq cfgOuNova() {
  auto a = lerCfgArq();
  if (a) return *a;
  nfseCfgArq n;
  n.ambiente = "homologacao";
  return n;
}

// The posted settings over the stored ones; false when a member has another type.
bool aplicar(const json& c, nfseCfgArq& a) {
  // Everything is read into locals first, so a member of the wrong type returns false with the
  // stored settings untouched.
  std::string ambiente, cnpj, im, municipio, fone, email, servico, nbs, servicoMun, serie, assinatura;
  std::optional<double> percentual;
  std::optional<long long> opcao, apuracao, especial, numeroInicial;
  bool ok = c.is_object() && membroSemCaixa(c, "ambiente", ambiente) && membroSemCaixa(c, "cnpj", cnpj) &&
            membroSemCaixa(c, "im", im) && membroSemCaixa(c, "municipio", municipio) &&
            membroSemCaixa(c, "fone", fone) && membroSemCaixa(c, "email", email) &&
            membroSemCaixa(c, "servico", servico) && membroSemCaixa(c, "nbs", nbs) &&
            membroSemCaixa(c, "servicoMun", servicoMun) && membroSemCaixa(c, "serie", serie) &&
            membroSemCaixa(c, "assinatura", assinatura) && opcional(c, "percentual", percentual) &&
            opcional(c, "opcao", opcao) && opcional(c, "apuracao", apuracao) && opcional(c, "especial", especial) &&
            opcional(c, "numeroInicial", numeroInicial);
  if (!ok) return false;
  // An unknown environment is ignored and the stored one stays; the signature form at the end
  // follows the same rule.
  if (ambiente == "producao" || ambiente == "homologacao") a.ambiente = ambiente;
  // The digit count picks the field: "123.456.789-09" leaves 11 digits and is stored as a CPF, and
  // any other length goes to the CNPJ. The other field is emptied, so the two are never both
  // filled.
  std::string doc = soDigitos(cnpj);
  a.prestador.cpf = doc.size() == 11 ? doc : "";
  a.prestador.cnpj = doc.size() == 11 ? "" : doc;
  a.prestador.inscricaoMunicipal = aparado(im);
  a.prestador.codigoMunicipio = soDigitos(municipio);
  a.prestador.fone = soDigitos(fone);
  a.prestador.email = aparado(email);
  // These four are assigned even when unset, so a post that omits one erases the stored value.
  // numeroInicial below is different: omitting it keeps the stored number.
  a.tributacao.percentualTributosSN = percentual;
  a.tributacao.opcaoSimples = opcao;
  a.tributacao.regimeApuracaoSN = apuracao;
  a.tributacao.regimeEspecial = especial;
  a.tributacao.codigoServico = soDigitos(servico);
  a.tributacao.codigoNBS = soDigitos(nbs);
  a.tributacao.codigoMunicipal = soDigitos(servicoMun);
  a.dps.serie = soDigitos(serie);
  if (numeroInicial) a.dps.numeroInicial = *numeroInicial;
  if (assinatura == "1.00-sha1" || assinatura == "1.01-sha256") a.assinatura = assinatura;
  return true;
}

template <class T>
ojson ouNulo(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// The stored password of an A1 file; an opening failure counts as an empty one.
std::string senhaGuardada(const nfseCfgArq& a) {
  // The plain password is used only when no sealed one is stored. If the sealed one can't be
  // opened, the empty result goes on to lerCertificado, whose answer decides what the caller sees.
  if (a.certificado.senhaCifrada.empty()) return a.certificado.senha;
  return abrirSegredo(a.certificado.senhaCifrada).value_or("");
}

// The page's view of the stored settings and of the certificate they name.
ojson vista(const nfseCfgArq& a) {
  const auto& t = a.tributacao;
  const auto& c = a.certificado;
  ojson v = {{"existe", true},
             {"ambiente", a.ambiente},
             {"cnpj", a.prestador.cnpj.empty() ? a.prestador.cpf : a.prestador.cnpj},
             {"im", a.prestador.inscricaoMunicipal},
             {"municipio", a.prestador.codigoMunicipio},
             {"fone", a.prestador.fone},
             {"email", a.prestador.email},
             {"percentual", ouNulo(t.percentualTributosSN)},
             {"opcao", ouNulo(t.opcaoSimples)},
             {"apuracao", ouNulo(t.regimeApuracaoSN)},
             {"especial", ouNulo(t.regimeEspecial)},
             {"servico", t.codigoServico},
             {"nbs", t.codigoNBS},
             {"servicoMun", t.codigoMunicipal},
             {"serie", a.dps.serie},
             {"numeroInicial", a.dps.numeroInicial},
             {"assinatura", a.assinatura},
             {"certificado", !c.arquivo.empty() || c.windows.has_value()}};
  // A Windows certificate takes precedence over a file and is shown from the stored reference,
  // without opening the Windows store.
  if (c.windows) {
    const certRef& w = *c.windows;
    ojson cert = {{"titular", w.titular}, {"documento", w.docNum}, {"validoAte", w.validoAte},
                  {"origem", "windows"},  {"tipo", w.tipo},        {"emissor", w.emissor}};
    // "dias" is left out when the stored date can't be parsed.
    if (auto fim = fimDoDia(w.validoAte)) cert["dias"] = diasAte(*fim);
    v["cert"] = cert;
  } else if (!c.arquivo.empty()) {
    fs::path arq = caminhoFs(c.arquivo);
    // A relative name is taken from the NFS-e folder, which is where an installed file lives.
    if (!arq.is_absolute()) arq = caminhoFs(pastaNFSe()) / arq;
    // The view gets "cert" when the file opens and "certErro" when it is read but doesn't open. A
    // file that can't be read adds neither, though "certificado" stays true.
    if (auto pfx = lerArquivo(textoDoCaminho(arq))) {
      if (auto n = lerCertificado(*pfx, senhaGuardada(a)))
        v["cert"] = {{"titular", n->titular}, {"documento", n->docNum}, {"validoAte", dataLocal(n->validoAte, false)}};
      else
        v["certErro"] = n.error().msg;
    }
  }
  return v;
}

void rotaConfig(Pedido& p, Resposta& r) {
  // Taken for reads as well, so the page doesn't get a view from the middle of an install.
  std::lock_guard g(nfseTrava());
  if (p.metodo() == "POST") {
    auto corpo = corpoNFSe(p, r);
    if (!corpo) return;
    nfseCfgArq a = lerCfgArq().value_or(nfseCfgArq{});
    if (!aplicar(*corpo, a)) return pedidoInvalido(r);
    if (auto e = gravarCfgArq(a); !e) return jsonResp(r, 500, json{{"erro", e.error().msg}});
  }
  // A successful post falls through to here, so its reply shows the settings as read back from
  // disk, not as they were posted.
  auto a = lerCfgArq();
  if (!a) return jsonResp(r, 200, json{{"existe", false}});
  jsonResp(r, 200, vista(*a));
}

// An install stages the new file beside the one in use and swaps it in only after the settings
// hold its password, so a failure or a kill on the way leaves the previous certificate working.
constexpr const char* pfxNome = "certificado.pfx";
constexpr const char* pfxNovo = "certificado.pfx.novo";

bool abreCom(const fs::path& arq, const std::string& senha) {
  auto b = lerArquivo(textoDoCaminho(arq));
  return b && lerCertificado(*b, senha).has_value();
}

// A staged file left by a kill: swapped in when the settings were already written for it (the
// stored password opens it and no longer opens the file in use), otherwise dropped. Runs with the
// NFS-e lock held or before the routes serve.
void concluirTrocaPendente() {
  fs::path pasta = caminhoFs(pastaNFSe());
  fs::path novo = pasta / caminhoFs(pfxNovo);
  std::error_code ec;
  if (!fs::exists(novo, ec)) return;
  auto a = lerCfgArq();
  // The staged file matters only while the settings name the installed file; with a Windows
  // certificate chosen, or another file name, it is just removed.
  if (a && a->certificado.arquivo == pfxNome && !a->certificado.windows) {
    std::string senha = senhaGuardada(*a);
    // Tells where the install stopped. Killed before the settings were written, the stored
    // password still opens the file in use, so the staged one is dropped. Killed after, the
    // password opens only the staged file, which is then copied over. If that copy fails, the
    // return keeps the staged file for the next run.
    if (!abreCom(pasta / caminhoFs(pfxNome), senha) && abreCom(novo, senha))
      if (auto b = lerArquivo(textoDoCaminho(novo)); b && !escreverAtomico(textoDoCaminho(pasta / caminhoFs(pfxNome)), *b)) return;
  }
  fs::remove(novo, ec);
}

void rotaCertificado(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  // Decoding, opening and sealing need no shared state, so they run before the lock, and a wrong
  // password is reported with nothing written.
  auto corpo = corpoNFSe(p, r);
  if (!corpo) return;
  std::string pfxB64, senha;
  if (!corpo->is_object() || !membroSemCaixa(*corpo, "pfx", pfxB64) || !membroSemCaixa(*corpo, "senha", senha))
    return pedidoInvalido(r);
  auto pfx = base64Decodificar(pfxB64);
  if (!pfx || pfx->size() < 100) return jsonResp(r, 400, json{{"erro", "arquivo de certificado vazio ou inválido"}});
  auto n = lerCertificado(*pfx, senha);
  if (!n) return jsonResp(r, 400, json{{"erro", n.error().msg}});
  auto selada = guardarSegredo(senha);
  if (!selada) return jsonResp(r, 500, json{{"erro", "não consegui proteger a senha: " + selada.error().msg}});

  std::lock_guard g(nfseTrava());
  // Must come before the staging below, which writes to the same name and would destroy a pending
  // file that the settings already depend on.
  concluirTrocaPendente();
  fs::path pasta = caminhoFs(pastaNFSe());
  const std::string novo = textoDoCaminho(pasta / caminhoFs(pfxNovo)), final = textoDoCaminho(pasta / caminhoFs(pfxNome));
  // Removes the staged file before replying, so it may be used only while the settings don't
  // depend on that file: before they are written, or after they are put back.
  auto erro500 = [&](const std::string& msg) {
    std::error_code ec;
    fs::remove(caminhoFs(novo), ec);
    jsonResp(r, 500, json{{"erro", msg}});
  };
  if (auto e = criarPasta(textoDoCaminho(pasta)); !e) return jsonResp(r, 500, json{{"erro", e.error().msg}});
  if (falhaInjetada("nfse-pfx")) return erro500("falha injetada ao gravar o certificado");
  if (auto e = escreverAtomico(novo, *pfx); !e) return erro500(e.error().msg);
  // Kept apart from the copy edited below, so that a failed swap can restore exactly what was
  // stored.
  auto antes = lerCfgArq();
  nfseCfgArq a = cfgOuNova();
  a.certificado.arquivo = pfxNome;
  a.certificado.senha.clear();
  a.certificado.senhaCifrada = *selada;
  // Clearing the Windows reference matters because vista and sefinParaTeste look at it first and
  // would go on using the old certificate.
  a.certificado.windows.reset();
  // The certificate's CNPJ is taken over only when neither document is configured; a document
  // already entered is never replaced.
  if (soDigitos(a.prestador.cnpj).empty() && soDigitos(a.prestador.cpf).empty() && n->docTipo == "CNPJ")
    a.prestador.cnpj = n->docNum;
  if (falhaInjetada("nfse-config")) return erro500("falha injetada ao gravar a configuração");
  // The order is staged file, settings, final file. Writing the final file before the settings
  // would leave, after a kill, a new certificate with the old password and no staged copy to
  // settle it.
  if (auto e = gravarCfgArq(a); !e) return erro500(e.error().msg);
  if (auto e = escreverAtomico(final, *pfx); !e) {
    // the settings go back to the file still in use, or away when there were none
    std::error_code ec;
    if (antes) (void)gravarCfgArq(*antes);
    else fs::remove(caminhoFs(arqConfigNFSe()), ec);
    return erro500(e.error().msg);
  }
  std::error_code ec;
  // A kill just before this line does no harm: the stored password already opens the final file,
  // so the next concluirTrocaPendente drops the staged one.
  fs::remove(caminhoFs(novo), ec);
  descartarContextoNFSe();
  jsonResp(r, 200,
           ojson{{"titular", n->titular}, {"documento", n->docNum}, {"validoAte", dataLocal(n->validoAte, false)}});
}

// Failing to list the store is a normal answer, 200 with "disponivel" false and an empty list, so
// the page can still offer the A1 file.
void rotaCertificadosWindows(Pedido&, Resposta& r) {
  auto lista = listarCertWin();
  if (!lista)
    return jsonResp(r, 200, ojson{{"disponivel", false}, {"mensagem", lista.error().msg}, {"certs", ojson::array()}});
  std::string doc;
  // The CNPJ is used when there is one, otherwise the CPF; the reply carries either under "cnpj".
  if (auto a = lerCfgArq()) {
    doc = soDigitos(a->prestador.cnpj);
    if (doc.empty()) doc = soDigitos(a->prestador.cpf);
  }
  ojson certs = ojson::array();
  for (const auto& c : *lista) {
    X509* x = c->cert.get();
    ojson s = resumoCertWin(*c);
    if (!certICP(x)) s["avisos"].push_back("Não é da ICP-Brasil: a Sefin não aceita.");
    Documento d = documentoCert(x);
    // Set only when both documents are known, so a missing "daClinica" means undecided, not a
    // mismatch.
    if (!doc.empty() && !d.numero.empty()) s["daClinica"] = certConfereDoc(d.tipo, d.numero, doc);
    if (d.tipo == "CNPJ") s["documento"] = d.numero;
    certs.push_back(std::move(s));
  }
  jsonResp(r, 200, ojson{{"disponivel", true}, {"certs", certs}, {"cnpj", doc}});
}

// Whether a chosen certificate is the clinic's, by the configured documents; nothing when it is.
std::optional<std::string> daClinica(const nfseCfgArq& a, const certRef& ref) {
  // Builds a configuration holding just the two documents, which is what the comparison is given.
  // With neither configured there is nothing to compare, so a certificate passes if its CNPJ or
  // CPF could be read.
  nfseCfg c;
  c.cnpj = soDigitos(a.prestador.cnpj);
  c.cpf = soDigitos(a.prestador.cpf);
  if (!c.cnpj.empty() || !c.cpf.empty()) return nfseCertDaClinica(c, ref.docTipo, ref.docNum);
  if (ref.docTipo != "CNPJ" && ref.docTipo != "CPF")
    return "Não consegui ler o CNPJ (ou o CPF) deste certificado; ele não serve para a nota fiscal da clínica.";
  return std::nullopt;
}

bool hex40(const std::string& s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A bare name inside the NFS-e folder: no folder part, not absolute.
bool nomeSimples(const std::string& n) {
  // Guards the removal of the replaced file: "certificado.pfx" passes, while a path such as
  // "/home/x/a.pfx" fails, so a file the settings named outside the folder isn't deleted.
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\\') == std::string::npos;
}

void rotaCertificadoWindows(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  // Refused before the body is read; only the "titular" role may change the certificate.
  if (papelDoPedido(p) != "titular")
    return jsonResp(r, 403,
                    json{{"erro", "Só o titular da conta muda isto. Nada foi mudado. Peça ao titular da clínica."}});
  auto corpo = corpoNFSe(p, r);
  if (!corpo) return;
  std::string sha1;
  if (!corpo->is_object() || !membroSemCaixa(*corpo, "sha1", sha1)) return pedidoInvalido(r);
  // Upper case first, so a thumbprint in either case gives the same search text.
  for (char& c : sha1) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (!hex40(sha1)) return pedidoInvalido(r);
  // Remembers which folder was current at the start. The test signature may wait on a person, and
  // the comparison under the lock then detects an account change in between, so the choice isn't
  // written to another account.
  std::string notada = pastaNFSe();
  Escolha e = escolherCertWin(sha1);
  if (!e.cert) return jsonResp(r, 400, json{{"erro", e.msg}});
  // Compared before the test signature, so nobody is asked for a PIN for a certificate that would
  // be refused anyway.
  if (auto a = lerCfgArq())
    if (auto m = daClinica(*a, e.ref)) return jsonResp(r, 400, json{{"erro", *m}});
  // the PIN or the phone's approval is asked now, before the lock
  if (auto t = assinaturaDeTeste(*e.cert); !t) return jsonResp(r, 400, json{{"erro", t.error().msg}});

  std::lock_guard g(nfseTrava());
  std::string pasta = pastaNFSe();
  if (pasta != notada)
    return jsonResp(r, 409,
                    json{{"erro",
                          "A conta do Tavik mudou enquanto o certificado era conferido. Nada foi gravado; escolha o "
                          "certificado de novo na conta certa."}});
  nfseCfgArq a = cfgOuNova();
  // Checked again because the settings may have changed while the lock was not held; this check is
  // the one that counts for the write.
  if (auto m = daClinica(a, e.ref)) return jsonResp(r, 400, json{{"erro", *m}});
  // With neither document configured, the certificate's own fills the field of its type. daClinica
  // has just ensured that this type is CNPJ or CPF.
  if (soDigitos(a.prestador.cnpj).empty() && soDigitos(a.prestador.cpf).empty())
    (e.ref.docTipo == "CNPJ" ? a.prestador.cnpj : a.prestador.cpf) = e.ref.docNum;
  // Saved before it is cleared, because the old A1 file may be deleted only once the new settings
  // are on disk; a failed write leaves it in use.
  std::string antigo = a.certificado.arquivo;
  a.certificado.windows = e.ref;
  a.certificado.arquivo.clear();
  a.certificado.senha.clear();
  a.certificado.senhaCifrada.clear();
  if (auto f = gravarCfgArq(a); !f)
    return jsonResp(r, 500, json{{"erro", "não consegui gravar a escolha: " + f.error().msg}});
  std::error_code ec;
  if (nomeSimples(antigo)) fs::remove(caminhoFs(pasta) / caminhoFs(antigo), ec);
  descartarContextoNFSe();
  jsonResp(r, 200,
           ojson{{"titular", e.ref.titular},
                 {"documento", e.ref.docNum},
                 {"validoAte", e.ref.validoAte},
                 {"tipo", e.ref.tipo},
                 {"origem", "windows"}});
}

}  // namespace

void nfseRotasConfig(Roteador& r) {
  // Runs before any route is registered, so no request from these routes can meet a half-finished
  // install, and the lock isn't needed.
  concluirTrocaPendente();
  r.registrar("/nfse/config", rotaConfig);
  r.registrar("/nfse/certificado", rotaCertificado);
  r.registrar("/nfse/certificados-windows", rotaCertificadosWindows);
  r.registrar("/nfse/certificado-windows", rotaCertificadoWindows);
}
