// "/api/conta/": sign-in, revalidation, password change and recovery, sign-out and the
// account's computers.
#include "service/contas.hpp"
#include "service/grupos.hpp"
#include "service/limites.hpp"
#include "service/senhas.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

namespace {
constexpr size_t limiteConta = 16384;

// Wrong passwords per login (and per member for a password change), attempts per address.
Janela& falhasDeSenha() {
  static Janela j(limitesNuvem().entradaFalhas, limitesNuvem().entradaEspera);
  return j;
}
Janela& entradasDoEndereco() {
  static Janela j(limitesNuvem().entradasPorEndereco, std::chrono::minutes(1));
  return j;
}
Janela& esqueciDoEndereco() {
  static Janela j(limitesNuvem().esqueciPorEndereco, std::chrono::hours(1));
  return j;
}

// Takes one attempt of the login (and of the client's address, when given) before any password
// is hashed, so that attempts made at once cannot all pass the count; a right password forgets
// the login's attempts. False after answering 429 with the wait after which a try can succeed on
// both counts, so that a user who waits that long is not refused again by the other.
bool tomarTentativa(Chamada& c, const std::string& chave, const std::string& endereco = "") {
  auto esperaLogin = [&] { return falhasDeSenha().espera(chave); };
  auto esperaEndereco = [&] { return endereco.empty() ? std::chrono::seconds(0) : entradasDoEndereco().espera(endereco); };
  bool livre = std::max(esperaLogin(), esperaEndereco()).count() == 0 &&
               (endereco.empty() || entradasDoEndereco().contar(endereco).count() == 0) &&
               falhasDeSenha().contar(chave).count() == 0;
  if (livre) return true;
  auto login = esperaLogin(), doEndereco = esperaEndereco();
  if (login >= doEndereco)
    c.esperar(login, "Senha errada vezes demais. Espere " + std::to_string(login.count()) +
                         " segundos e tente de novo.");
  else
    c.esperar(doEndereco, "Tentativas demais de entrar a partir deste endereço. Espere " +
                              std::to_string(doEndereco.count()) + " segundos e tente de novo.");
  return false;
}

// What a computer tells of itself at sign-in and revalidation.
struct Aparelho {
  std::string nome, versao, windows, instalacao;
  long long build = 0;
};

bool lerAparelho(const json& j, Aparelho& a) {
  return membro(j, "build", a.build) && membro(j, "aparelho", a.nome) && membro(j, "versao", a.versao) &&
         membro(j, "windows", a.windows) && membro(j, "instalacao", a.instalacao);
}

// The sign-in and revalidation answer: the account and the member.
Resultado<json> respostaConta(Banco& b, const Membro& m) {
  auto conta = contaJSON(b, m.conta);
  if (!conta) return std::unexpected(conta.error());
  return json{{"conta", *conta}, {"membro", membroJSON(m)}};
}

// The computer of this installation in the account (a removed one is never reused), and a new
// session on it. The token.
Resultado<std::string> novaSessao(Banco& b, const Membro& m, const Aparelho& a) {
  std::string token = tokenNovo();
  auto r = b.transacao([&]() -> Resultado<void> {
    std::string id;
    if (!a.instalacao.empty()) {
      auto ja = b.consultar(
          "SELECT id FROM aparelhos WHERE conta = ? AND instalacao = ? AND removido IS NULL",
          {m.conta, a.instalacao});
      if (!ja) return std::unexpected(ja.error());
      if (!ja->empty()) id = ja->front().texto(0);
    }
    std::string agora = agoraTexto();
    std::string nome = a.nome.empty() ? "Computador" : a.nome;
    Resultado<long long> w;
    if (id.empty()) {
      id = idAleatorio();
      w = b.executar(
          "INSERT INTO aparelhos (id, conta, membro, instalacao, nome, versao, build, windows, "
          "entrou, visto) VALUES (?,?,?,?,?,?,?,?,?,?)",
          {id, m.conta, m.id, a.instalacao, nome, a.versao, a.build, a.windows, agora, agora});
    } else {
      w = b.executar(
          "UPDATE aparelhos SET membro = ?, nome = ?, versao = ?, build = ?, windows = ?, "
          "entrou = ?, visto = ? WHERE id = ?",
          {m.id, nome, a.versao, a.build, a.windows, agora, agora, id});
    }
    if (!w) return std::unexpected(w.error());
    auto s = b.executar("INSERT INTO sessoes (resumo, aparelho, criada) VALUES (?,?,?)",
                        {tokenResumo(token), id, agora});
    if (!s) return std::unexpected(s.error());
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return token;
}

void entrar(Chamada& c) {
  auto j = c.corpoJSON(limiteConta);
  if (!j) return;
  std::string usuario, senha;
  Aparelho a;
  if (!j->is_object() || !membro(*j, "usuario", usuario) || !membro(*j, "senha", senha) ||
      !lerAparelho(*j, a))
    return c.erro(400, "Pedido de entrada inválido.");
  if (usuario.empty() || senha.empty()) return c.erro(400, "Informe o usuário e a senha.");
  std::string chave = "login:" + minusculas(usuario);
  if (!tomarTentativa(c, chave, c.endereco())) return;
  auto m = membroPorLogin(c.servico.banco(), usuario);
  if (!m) return c.falhaInterna("conta", m.error());
  // the digest is checked even for an unknown user, so the answer does not tell them apart
  auto fora = *m ? membroRemovido(c.servico.banco(), (*m)->id) : Resultado<bool>(false);
  if (!fora) return c.falhaInterna("conta", fora.error());
  if (!senhaConfere(senha, *m ? (*m)->senha : "") || !*m || *fora)
    return c.erro(401, "Usuário ou senha incorretos.");
  falhasDeSenha().esquecer(chave);
  auto token = novaSessao(c.servico.banco(), **m, a);
  if (!token) return c.falhaInterna("conta", token.error());
  auto r = respostaConta(c.servico.banco(), **m);
  if (!r) return c.falhaInterna("conta", r.error());
  (*r)["token"] = *token;
  c.ok(*r);
}

void validar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(limiteConta);
  if (!j) return;
  Aparelho a;
  if (!j->is_object() || !lerAparelho(*j, a)) return c.erro(400, "Pedido de validação inválido.");
  auto w = c.servico.banco().executar(
      "UPDATE aparelhos SET versao = ?, build = ?, windows = ?, visto = ? WHERE id = ?",
      {a.versao, a.build, a.windows, agoraTexto(), s->aparelho});
  if (!w) return c.falhaInterna("conta", w.error());
  auto m = membroPorId(c.servico.banco(), s->membro);
  if (!m || !*m) return c.falhaInterna("conta", m ? Erro("membro sumiu") : m.error());
  auto r = respostaConta(c.servico.banco(), **m);
  if (!r) return c.falhaInterna("conta", r.error());
  c.ok(*r);
}

// A new password ends every other session of the member; this computer gets a new token.
void senha(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(limiteConta);
  if (!j) return;
  std::string atual, nova;
  if (!j->is_object() || !membro(*j, "atual", atual) || !membro(*j, "nova", nova))
    return c.erro(400, "Pedido de troca de senha inválido.");
  Banco& b = c.servico.banco();
  auto m = membroPorId(b, s->membro);
  if (!m || !*m) return c.falhaInterna("conta", m ? Erro("membro sumiu") : m.error());
  std::string chave = "membro:" + s->membro;
  if (!tomarTentativa(c, chave)) return;
  if (!senhaConfere(atual, (*m)->senha)) return c.erro(401, "A senha atual não confere.");
  falhasDeSenha().esquecer(chave);
  if (nova.size() < senhaMinima)
    return c.erro(400, "A senha nova precisa ter pelo menos " + std::to_string(senhaMinima) +
                           " caracteres.");
  auto resumo = senhaResumo(nova);
  if (!resumo) return c.falhaInterna("conta", resumo.error());
  std::string token = tokenNovo();
  auto r = b.transacao([&]() -> Resultado<void> {
    auto u = b.executar("UPDATE membros SET senha = ? WHERE id = ?", {*resumo, s->membro});
    if (!u) return std::unexpected(u.error());
    auto d = b.executar(
        "DELETE FROM sessoes WHERE aparelho IN (SELECT id FROM aparelhos WHERE membro = ?)",
        {s->membro});
    if (!d) return std::unexpected(d.error());
    auto i = b.executar("INSERT INTO sessoes (resumo, aparelho, criada) VALUES (?,?,?)",
                        {tokenResumo(token), s->aparelho, agoraTexto()});
    if (!i) return std::unexpected(i.error());
    return {};
  });
  if (!r) return c.falhaInterna("conta", r.error());
  c.ok(json{{"token", token}});
}

// Nothing is sent from here: the request waits for the administrator, and the answer is the same
// whether or not the address has an account.
void esqueci(Chamada& c) {
  auto j = c.corpoJSON(limiteConta);
  if (!j) return;
  std::string email;
  if (!j->is_object() || !membro(*j, "email", email)) return c.erro(400, "Pedido inválido.");
  auto arroba = email.find('@');
  if (arroba == std::string::npos || arroba == 0 || arroba + 1 == email.size())
    return c.erro(400, "Informe um e-mail válido.");
  if (auto w = esqueciDoEndereco().contar(c.endereco()); w.count())
    return c.esperar(w, "Pedidos demais de senha nova a partir deste endereço. Espere " +
                            std::to_string(w.count()) + " segundos e tente de novo.");
  Banco& b = c.servico.banco();
  // a few requests a day are kept per account; past that the answer is the same, nothing stored
  std::string ontem = textoRFC3339(relogio::agoraSistema() - std::chrono::hours(24), true);
  auto r = b.executar(
      "INSERT INTO senha_pedidos (conta, em) SELECT id, ? FROM contas WHERE email = ? AND "
      "(SELECT count(*) FROM senha_pedidos p WHERE p.conta = contas.id AND p.em > ?) < ?",
      {agoraTexto(), email, ontem, (long long)limitesNuvem().esqueciPorConta});
  if (!r) return c.falhaInterna("conta", r.error());
  if (*r > 0) logar("conta: pedido de senha nova anotado");
  c.ok(json{{"msg",
             "Se houver uma conta do Tavik com este e-mail, ela recebe as instruções para criar "
             "uma senha nova."}});
}

void sair(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto r = c.servico.banco().executar("DELETE FROM sessoes WHERE resumo = ?", {s->resumo});
  if (!r) return c.falhaInterna("conta", r.error());
  c.ok(json{{"ok", true}});
}

void aparelhos(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto r = c.servico.banco().consultar(
      "SELECT a.id, a.nome, m.nome, m.papel, a.versao, a.windows, a.entrou, a.visto FROM aparelhos a "
      "JOIN membros m ON m.id = a.membro WHERE a.conta = ? AND a.removido IS NULL ORDER BY a.entrou",
      {s->conta});
  if (!r) return c.falhaInterna("conta", r.error());
  json l = json::array();
  for (const auto& x : *r)
    l.push_back(json{{"id", x.texto(0)}, {"nome", x.texto(1)}, {"membro", x.texto(2)},
                     {"papel", x.texto(3)}, {"versao", x.texto(4)}, {"windows", x.texto(5)},
                     {"entrou", x.texto(6)}, {"visto", x.texto(7)}, {"este", x.texto(0) == s->aparelho}});
  c.ok(l);
}

// The holder removes any computer of the account, a member only its own. Its sessions stay in
// the store so that they answer "revogado" from now on.
void tirarAparelho(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = c.pedido.caminho().substr(std::string("/api/conta/aparelhos/").size());
  Banco& b = c.servico.banco();
  auto a = b.consultar("SELECT membro FROM aparelhos WHERE id = ? AND conta = ? AND removido IS NULL",
                       {id, s->conta});
  if (!a) return c.falhaInterna("conta", a.error());
  if (a->empty()) return c.erro(404, "Este aparelho não está na conta.");
  if (s->papel != "titular" && a->front().texto(0) != s->membro)
    return c.erro(403, "Só o titular da conta pode tirar os aparelhos de outras pessoas.");
  auto w = b.executar("UPDATE aparelhos SET removido = ? WHERE id = ?", {agoraTexto(), id});
  if (!w) return c.falhaInterna("conta", w.error());
  c.ok(json{{"ok", true}});
}
}  // namespace

Resultado<void> rotasConta(Servico& s) {
  // password requests wait here for the administrator
  if (auto r = s.banco().esquema(R"(
        CREATE TABLE IF NOT EXISTS senha_pedidos (
          id INTEGER PRIMARY KEY,
          conta TEXT NOT NULL REFERENCES contas(id),
          em TEXT NOT NULL);
      )");
      !r)
    return r;
  s.rota("POST /api/conta/entrar", entrar);
  s.rota("POST /api/conta/validar", validar);
  s.rota("POST /api/conta/senha", senha);
  s.rota("POST /api/conta/esqueci", esqueci);
  s.rota("POST /api/conta/sair", sair);
  s.rota("GET /api/conta/aparelhos", aparelhos);
  s.rota("DELETE /api/conta/aparelhos/", tirarAparelho);
  return {};
}
