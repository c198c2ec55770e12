/*
 * Answers the account page's requests: sign-in, password, sign-out, old data, devices, consent and
 * the overall state. A handler checks the method and the body, calls the service without holding
 * contaTrava, and then reads the record again under the lock before changing it, because another
 * request may have changed it meanwhile. Steps that touch the data folder or the network come
 * after the lock is released. Errors from the service pass through erroDoServico, which lets the
 * page tell a refusal from a lost connection.
 */
#include "cloud/conta_rotas.hpp"


#include "cloud/atualizacao.hpp"
#include "cloud/conta_revalidar.hpp"
#include "cloud/conta_saidas.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/relatorios_enviar.hpp"
#include "cloud/uso.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "data/pasta_decidir.hpp"
#include "base/log.hpp"
#include "plataforma/recuperar.hpp"
#include "plataforma/relatorios.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "plataforma/segredo.hpp"
#include "plataforma/segredos.hpp"
#include "base/texto.hpp"
#include "base/tarefas.hpp"

using namespace std::chrono_literals;

namespace {
// Every token the service issues begins with it; another answer is not taken for a token.
constexpr std::string_view prefixoToken = "tvk_";
constexpr const char* semConta = "sem conta neste computador";

std::string agoraLocal() { return textoRFC3339(relogio::agoraSistema(), false); }

// A copy that may be out of date as soon as the lock is released. It serves for reading; code that
// writes must read the record again under its own lock.
contaCfg registro() {
  std::lock_guard g(contaTrava);
  return contaLer();
}

// A refusal by the service is the user's to read; anything else means no connection.
void erroDoServico(Resposta& res, const Erro& e) {
  // A refusal gives 400 to the page whatever status the service used; the original status travels
  // inside the JSON.
  if (const errServico* s = erroComo<errServico>(e))
    return jsonResp(res, 400, json{{"erro", s->mensagem}, {"status", s->status}});
  jsonResp(res, 503, json{{"erro", e.msg}, {"semRede", true}});
}

// The body's first JSON value within limite bytes; a body that does not decode, or whose named
// members have the wrong type, answers 400 "pedido inválido".
template <class... T>
bool corpo(Pedido& p, Resposta& res, size_t limite, std::pair<const char*, T*>... membros) {
  // A JSON null passes and leaves the variables at their defaults, as a member of the wrong type
  // does not. The checks stop at the first failure, so earlier variables may already be filled;
  // the caller must return on false, when the answer has been written.
  auto j = jsonPrimeiroValor(p.inicioDoCorpo(limite));
  bool ok = j && (j->is_null() || (j->is_object() && (membroSemCaixa(*j, membros.first, *membros.second) && ...)));
  if (!ok) textoResp(res, 400, "pedido inválido");
  return ok;
}

bool soPost(Pedido& p, Resposta& res) {
  if (p.metodo() == "POST") return true;
  textoResp(res, 405, "use POST");
  return false;
}

// The folder action as the page reads it: the shell opens a window on a folder opened now.
std::string acaoParaPagina(const std::string& acao) { return acao == "abrir" ? "janela" : acao; }

// A folder opened now has a session secret of its own. The page that asked takes it with the
// action: a plain browser's tab, which no script may close, goes on in the new folder.
void anotarAbrir(json& r, const PcAposEntrar& pasta) {
  r["abrir"] = acaoParaPagina(pasta.acao);
  if (pasta.acao == "abrir") r["k"] = segredoAtual();
}

// May run twice on the same object, before and after a revocation is noticed, so each outcome also
// removes the keys the other one sets.
void estadoDaConta(json& st, const contaCfg& c) {
  st["usuario"] = c.usuario;
  st["email"] = c.email;
  st["nome"] = c.nome;
  st["cro"] = c.cro;
  st["membroNome"] = c.membroNome;
  st["membroUsuario"] = c.membroUsuario;
  // When the login-role hook is set, its role replaces the stored one; an empty result is shown as
  // the holder's.
  std::string papel = papelDoLogin ? papelDoLogin(c).first : c.papel;
  st["papel"] = papel.empty() ? "titular" : papel;
  if (!contaToken(c).empty()) {
    st["liberado"] = true;
    st.erase("motivo");
    st.erase("jaEntrou");
    return;
  }
  st["liberado"] = false;
  st["motivo"] = "entrar";
  // The sign-in date survives both a sign-out and a revocation, so the page can tell a returning
  // user from a new one.
  if (!c.entrou.empty()) st["jaEntrou"] = true;
  else st.erase("jaEntrou");
}

bool validadoHaMaisDeUmaHora(const contaCfg& c) {
  auto t = lerRFC3339(c.validado);
  // An empty or unreadable date counts as overdue. Validated at 09:00:00, the record is still
  // fresh at 10:00:00 and overdue at 10:00:01.
  return !t || relogio::agoraSistema() - *t > 1h;
}

// The service is asked first, then the token is sealed, the record written, and the account's
// folder decided last. A failure before the write leaves the earlier sign-in as it was.
void entrar(Pedido& p, Resposta& res) {
  if (!soPost(p, res)) return;
  std::string usuario, senha;
  if (!corpo(p, res, 4096, std::pair{"usuario", &usuario}, std::pair{"senha", &senha})) return;
  ojson pedido = {{"usuario", usuario}, {"senha", senha}, {"aparelho", nomeAparelho()}};
  ojson aparelho = contaAparelho();
  for (auto& [k, v] : aparelho.items()) pedido[k] = v;
  pedido["instalacao"] = idInstalacao();
  json resposta;
  auto e = nuvemAPI("POST", "/api/conta/entrar", "", pedido, 30s, &resposta);
  std::string token;
  Resultado<ContaResposta> r = ContaResposta{};
  if (e) r = contaRespostaDe(resposta);
  // a 200 without a token would leave this computer signed out while saying it signed in
  if (e && (!r || !membro(resposta, "token", token) || token.empty()))
    e = falha(TipoErro::incerto, "o serviço do Tavik não mandou a entrada");
  if (!e) return erroDoServico(res, e.error());

  auto selado = guardarSegredo(token);
  if (!selado)
    return jsonResp(res, 500, json{{"erro", "não consegui guardar a entrada neste computador: " + selado.error().msg}});
  std::string papel;
  {
    std::lock_guard g(contaTrava);
    // Starting from the stored record keeps the pending sign-outs and the consent choices, which
    // the service's answer does not carry.
    contaCfg c = contaLer();
    c.servidor = nuvemServidor();
    // Set before anotarMembro, which reports the role together with this sealed token.
    c.tokenCifrado = *selado;
    c.validado = c.entrou = agoraLocal();
    c.usuario = r->usuario;
    c.nome = r->nome;
    c.email = r->email;
    c.cro = r->cro;
    c.conta = r->id;
    c.anotarMembro(r->membroId, r->membroUsuario, r->membroNome, r->membroPapel);
    papel = c.papel;
    if (auto w = contaGravar(c); !w) return jsonResp(res, 500, json{{"erro", w.error().msg}});
  }
  logar("conta: entrou neste computador");
  // Only the holder's password is handed on, because the hook files it under the account id; a
  // member's password is not the account's.
  if (papel == "titular" && resumoContaGuardar) resumoContaGuardar(r->id, senha);
  // In the background, so the sign-in does not wait for reports or for an update check.
  emSegundoPlano("conta", [](std::stop_token) {
    relatoriosEnviar();
    atualizacaoVerificar();
  });

  PcAposEntrar pasta = contaPastaAposEntrar(r->id);
  // A member is greeted by their own name when there is one; the holder, or a member without a
  // name, gets the account's name.
  std::string nome = papel != "titular" && !r->membroNome.empty() ? r->membroNome : r->nome;
  json corpo{{"ok", true}, {"nome", nome}, {"usuario", r->usuario}, {"papel", papel}, {"membroNome", r->membroNome},
            {"pergunta", pasta.pergunta}, {"conta", r->id}, {"contaNome", r->nome}};
  anotarAbrir(corpo, pasta);
  jsonResp(res, 200, corpo);
}

void senha(Pedido& p, Resposta& res) {
  if (!soPost(p, res)) return;
  std::string atual, nova;
  if (!corpo(p, res, 4096, std::pair{"atual", &atual}, std::pair{"nova", &nova})) return;
  std::string token = contaToken(registro());
  if (token.empty()) return jsonResp(res, 400, json{{"erro", semConta}});
  json resposta;
  auto e = nuvemAPI("POST", "/api/conta/senha", token, ojson{{"atual", atual}, {"nova", nova}}, 30s, &resposta);
  if (!e) return erroDoServico(res, e.error());

  contaCfg c = registro();
  // An empty role counts as the holder's, as in anotarMembro.
  if ((c.papel.empty() || c.papel == "titular") && resumoContaGuardar) resumoContaGuardar(c.conta, nova);
  std::string novo;
  // an unreadable new token is as none: the old one stays until the service ends it
  (void)membro(resposta, "token", novo);
  // the service ended the old token: keep the new one, unless someone signed in or out meanwhile
  if (novo.starts_with(prefixoToken)) {
    auto selado = guardarSegredo(novo);
    // Starts as success. If the record changed meanwhile, nothing is written, the new token is
    // dropped and the answer is still ok, because the password itself was changed.
    Resultado<void> w;
    if (selado) {
      std::lock_guard g(contaTrava);
      contaCfg agora = contaLer();
      if (!agora.tokenCifrado.empty() && contaToken(agora) == token) {
        agora.tokenCifrado = *selado;
        w = contaGravar(agora);
      }
    }
    // The password is already changed at the service at this point, so the message must send the
    // user to sign in again, not to repeat the change.
    if (!selado || !w)
      return jsonResp(res, 500,
                      json{{"erro", "A senha foi trocada, mas não consegui guardar a entrada nova neste "
                                    "computador. Entre de novo com a senha nova."}});
  }
  jsonResp(res, 200, json{{"ok", true}});
}

void esqueci(Pedido& p, Resposta& res) {
  if (!soPost(p, res)) return;
  std::string email;
  if (!corpo(p, res, 2048, std::pair{"email", &email})) return;
  json resposta;
  auto e = nuvemAPI("POST", "/api/conta/esqueci", "", ojson{{"email", email}}, 30s, &resposta);
  if (!e) return erroDoServico(res, e.error());
  std::string msg;
  // The text shown to the user comes from the service, so an answer whose message has the wrong
  // type is handled as a failure.
  if (!membro(resposta, "msg", msg)) return erroDoServico(res, Erro(TipoErro::incerto, "o serviço do Tavik mandou uma resposta malformada"));
  jsonResp(res, 200, json{{"msg", msg}});
}

// The local sign-out comes first and does not depend on the network: the token moves to the queue
// and leaves the record in a single write. Only after that write succeeds are the usage data, the
// folder and the service dealt with.
void sair(Pedido& p, Resposta& res) {
  if (!soPost(p, res)) return;
  std::string conta;
  {
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    // A token that cannot be opened, or that belongs to another service address, is not queued,
    // but it is cleared below all the same.
    if (!contaToken(c).empty()) {
      // the service hears of it when it can be reached
      c.saidas.push_back({c.servidor, c.tokenCifrado, agoraLocal()});
      // Keeps the newest ten: with eleven in the list, the first one is dropped.
      if (c.saidas.size() > 10) c.saidas.erase(c.saidas.begin(), c.saidas.end() - 10);
    }
    c.tokenCifrado.clear();
    c.validado.clear();
    if (auto w = contaGravar(c); !w) {
      logar("conta: não consegui gravar a saída: {}", w.error().msg);
      return jsonResp(res, 500, json{{"erro", "Não consegui sair da conta neste computador (" + w.error().msg +
                                                  "). Nada foi mudado; tente de novo."}});
    }
    conta = c.conta;
  }
  usoApagarConta(conta);
  contaPastaSaiu();
  if (pcEstadoCopia().modo == 2 && gancho::gaAoTrocarPasta) gancho::gaAoTrocarPasta(pastaDados(), true);
  bool trocou = contaPastaFecharTrocando(true);
  // Contacting the service waits until the folder is closed, since it may take as long as the 15 s
  // limit.
  if (contaSaidasEnviar(15s) > 0) {
    logar("conta: saiu sem internet; o serviço fica sabendo quando a internet voltar");
    contaSaidasInsistir();
  }
  json r = {{"ok", true}};
  // The old session secret ends with the old folder, so the page needs the new one to go on.
  if (trocou) r["k"] = segredoAtual();
  jsonResp(res, 200, r);
}

void dadosAntigos(Pedido& p, Resposta& res) {
  if (!soPost(p, res)) return;
  bool sim = false, confirmo = false;
  if (!corpo(p, res, 1024, std::pair{"sim", &sim}, std::pair{"confirmo", &confirmo})) return;
  auto r = contaPastaResponder(sim, confirmo);
  if (r) {
    json corpo{{"ok", true}};
    anotarAbrir(corpo, *r);
    return jsonResp(res, 200, corpo);
  }
  // Not a failure but a question: the 409 carries what is at stake, and the page can ask the user
  // and send the request again with "confirmo".
  if (const auto* c = erroComo<errConfirmarAntigos>(r.error())) {
    contaCfg reg = registro();
    return jsonResp(res, 409, json{{"erro", r.error().msg}, {"confirmar", true}, {"pacientes", c->pacientes},
                                   {"oQue", c->oQue}, {"contaNome", reg.nome}, {"usuario", reg.usuario}});
  }
  jsonResp(res, 400, json{{"erro", r.error().msg}});
}

void devolver(Pedido& p, Resposta& res) {
  if (!soPost(p, res)) return;
  if (auto r = contaPastaDevolver(); !r) return jsonResp(res, 409, json{{"erro", r.error().msg}});
  jsonResp(res, 200, json{{"ok", true}, {"abrir", "reiniciar"}});
}

void aparelhos(Pedido& p, Resposta& res) {
  std::string token = contaToken(registro());
  if (token.empty()) return jsonResp(res, 400, json{{"erro", semConta}});
  std::string id = p.parametro("revogar");
  // Without "revogar" the request only lists the devices, whatever its method; removing one
  // requires POST.
  if (id.empty()) {
    json lista;
    auto e = nuvemAPI("GET", "/api/conta/aparelhos", token, std::nullopt, 20s, &lista);
    if (!e) return erroDoServico(res, e.error());
    return jsonResp(res, 200, lista);
  }
  if (!soPost(p, res)) return;
  // the service's ids share the account id's form; the id stays one segment of the path
  if (!contaIdValido(id)) return jsonResp(res, 400, json{{"erro", "Este aparelho não está na conta."}});
  auto e = nuvemAPI("DELETE", "/api/conta/aparelhos/" + codificarURL(id), token, std::nullopt, 20s, nullptr);
  if (!e) return erroDoServico(res, e.error());
  jsonResp(res, 200, json{{"ok", true}});
}

// "/conta/uso" and "/conta/relatorios": the user's consent. Switched off, what was kept is deleted
// even when the record could not be written.
Manipulador chave(bool contaCfg::*sem, void (*limpar)()) {
  return [sem, limpar](Pedido& p, Resposta& res) {
    if (!soPost(p, res)) return;
    bool on = false;
    if (!corpo(p, res, 1024, std::pair{"on", &on})) return;
    Resultado<void> w;
    {
      std::lock_guard g(contaTrava);
      contaCfg c = contaLer();
      // Stored inverted, so a record without the key means consent is on, which fits contaGravar
      // leaving out false values.
      c.*sem = !on;
      w = contaGravar(c);
    }
    // Runs after the lock is released, and before the write error is reported so that a failed
    // write cannot skip the deletion.
    if (!on) limpar();
    if (!w) return jsonResp(res, 500, json{{"erro", w.error().msg}});
    jsonResp(res, 200, json{{"on", on}});
  };
}
}  // namespace

// Builds the page's state from the stored record and asks the service only when a token is
// present. With confirmar it waits for the answer, up to 8 s; otherwise a validation older than an
// hour is renewed in the background and shows in a later request.
json contaEstadoConfirmando(bool confirmar) {
  bool usar = !nuvemServidor().empty();
  contaCfg c = registro();
  json st = {{"usar", usar}, {"relatorios", !c.semRelatorios}, {"uso", !c.semUso}, {"versao", TAVIK_VERSAO}};
  if (usar) {
    estadoDaConta(st, c);
    if (st["liberado"] == true) {
      if (confirmar && contaConfirmarAgora()) {
        auto r = contaRevalidarPrazo(8s);
        // Only a revocation changes what is shown, and the record is read again for it; on other
        // failures the state already built stands.
        if (!r && contaSaiuPor(r.error())) estadoDaConta(st, registro());
      } else if (validadoHaMaisDeUmaHora(c)) {
        emSegundoPlano("conta", [](std::stop_token) { (void)contaRevalidar(); });
      }
    }
  } else {
    // With no service configured there is nothing to sign in to, so the program is open for use.
    st["liberado"] = true;
  }
  st["aparelhoNome"] = nomeAparelho();
  // Read again instead of using c, because the revalidation above may have changed the account id.
  pcEstadoPagina(st, registro().conta);
  if (st["liberado"] == true && gancho::recepcaoSemBase && gancho::recepcaoSemBase()) st["recepcaoSemBase"] = true;
  return st;
}

void contaRotas(Roteador& r) {
  r.registrar("/conta/estado", [](Pedido& p, Resposta& res) {
    jsonResp(res, 200, contaEstadoConfirmando(p.parametro("confirmar") == "1"));
  });
  r.registrar("/conta/entrar", entrar);
  r.registrar("/conta/senha", senha);
  r.registrar("/conta/esqueci", esqueci);
  r.registrar("/conta/sair", sair);
  r.registrar("/conta/dados-antigos", dadosAntigos);
  r.registrar("/conta/dados-antigos/devolver", devolver);
  r.registrar("/conta/aparelhos", aparelhos);
  // The member pointer selects which consent the shared handler changes, and the function deletes
  // what that consent had allowed to be kept.
  r.registrar("/conta/uso", chave(&contaCfg::semUso, usoLimpar));
  r.registrar("/conta/relatorios", chave(&contaCfg::semRelatorios, relatoriosLimparFila));
}
