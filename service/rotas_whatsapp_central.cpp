// "/api/whatsapp/central": the vendor's shared WhatsApp number ("WhatsApp do Tavik"). The
// administrator configures its Meta number (token and app secret sealed under the service's key);
// an account switches it on with the terms and the key of the computer that gets its notices. A
// send names a model and its data; the texts and templates are the service's own. Each account's
// "ref" goes out at most once: it is reserved before the request to Meta and kept even when
// Meta's answer was lost. Meta's webhooks arrive on one fixed path, signed with the app secret
// (checked before anything is parsed), and are routed to the account whose message they answer,
// sealed to its computer's key into the notices of "/api/whatsapp/avisos".
#include <chrono>
#include <map>
#include <regex>

#include "base/base64.hpp"
#include "base/http_cliente.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "service/grupos.hpp"
#include "service/senhas.hpp"
#include "service/whatsapp.hpp"
#include "base/telefone.hpp"
#include "whatsapp/whatsapp_pede_sair.hpp"

namespace {
using namespace std::chrono_literals;

// Both hook routes are built from this path, and whatsappCentralConfigurar hands it to the
// administrator. Changing it stops the webhooks until the new path is registered at Meta.
constexpr const char* caminhoGancho = "/api/whatsapp/central/meta";
// a PDF of 2 MiB in Base64 and the rest of the body
constexpr size_t limiteEnvio = (3u << 20) + (512u << 10);
// Measured on the decoded bytes in montar. 2 MiB becomes about 2.67 MiB in Base64, which leaves
// roughly 0.8 MiB of limiteEnvio for the other fields.
constexpr size_t limitePdf = 2u << 20;
constexpr size_t limiteWebhook = (3u << 20) - 1024;
// The quota of an account with no rules row, or whose por_dia is NULL.
constexpr long long porDiaPadrao = 300;
// How far back contaDaMensagem looks when it routes by phone number. A message that quotes one of
// ours is routed whatever its age.
constexpr long long diasRota = 30;
// Brazil keeps UTC-3 all year: the quota's day turns at midnight there
constexpr long long fusoBrasilia = -3 * 3600;

const char* textoTermos =
    "Os avisos da clínica (confirmações e lembretes de consulta, link de agendamento) saem pelo número do "
    "WhatsApp do Tavik, em nome da clínica. A clínica manda só para pacientes que deram o sim a esses avisos; "
    "cada paciente pode parar de recebê-los quando quiser, pelo botão \"Não quero receber\" ou escrevendo.";
const char* textoTermosDocs =
    "Além dos avisos, a clínica pode mandar pelo WhatsApp do Tavik orçamentos, termos de consentimento, pedidos "
    "de exame, notas fiscais e avisos de parcelas, só para pacientes que deram o sim a esses envios.";

// Seconds since the Unix epoch, the unit of the INTEGER "em" columns. The TEXT dates come from
// agoraTexto instead, so the two kinds cannot be compared directly.
long long agoraS() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// CHECK (um = 1) allows a single configured number. The key (conta, ref) of the sends is what
// makes a ref usable once, and their id stays NULL until Meta's id is stored. Rules live apart
// from whatsapp_central so that switching off, which deletes the account's row there, clears
// neither a quota nor a suspension. IF NOT EXISTS lets this run repeatedly, but a column added
// here would not reach a table that already exists.
Resultado<void> centralEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS whatsapp_central_numero (
      um INTEGER PRIMARY KEY CHECK (um = 1),
      graph TEXT NOT NULL,
      phone_id TEXT NOT NULL,
      app_id TEXT NOT NULL,
      token TEXT NOT NULL,
      segredo TEXT NOT NULL,
      verificar TEXT NOT NULL,
      em TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS whatsapp_central (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      chave TEXT NOT NULL,
      clinica TEXT NOT NULL,
      tel TEXT NOT NULL,
      termo TEXT NOT NULL,
      aceito_em TEXT NOT NULL,
      termo_docs TEXT NOT NULL DEFAULT '',
      docs_em TEXT NOT NULL DEFAULT '');
    CREATE TABLE IF NOT EXISTS whatsapp_central_regras (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      por_dia INTEGER,
      suspensa INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS whatsapp_central_envios (
      conta TEXT NOT NULL REFERENCES contas(id),
      ref TEXT NOT NULL,
      id TEXT,
      tel TEXT NOT NULL,
      modelo TEXT NOT NULL,
      em INTEGER NOT NULL,
      PRIMARY KEY (conta, ref));
    CREATE INDEX IF NOT EXISTS whatsapp_central_envios_id ON whatsapp_central_envios (id);
    CREATE INDEX IF NOT EXISTS whatsapp_central_envios_tel ON whatsapp_central_envios (tel, em);
    CREATE TABLE IF NOT EXISTS whatsapp_central_entradas (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL REFERENCES contas(id),
      de TEXT NOT NULL,
      em INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS whatsapp_central_parar (
      conta TEXT NOT NULL REFERENCES contas(id),
      tel TEXT NOT NULL,
      motivo TEXT NOT NULL,
      em INTEGER NOT NULL,
      PRIMARY KEY (conta, tel));
  )");
}

// A value that is not an object, or a member that membro cannot read as a string, gives "".
// Callers therefore test for empty instead of handling missing and mistyped fields apart.
std::string texto(const json& j, const char* k) {
  std::string v;
  return j.is_object() && membro(j, k, v) ? v : "";
}

void recusar(Chamada& c, int status, const std::string& msg, const char* motivo) {
  c.erro(status, msg, json{{"motivo", motivo}});
}

// The Meta number, its secrets opened; none when the administrator has not configured it.
struct Numero {
  std::string graph, phoneId, token, segredo, verificar;
};
// Three outcomes: an error when the query or the unsealing fails, nullopt when there is no row,
// otherwise the opened number. Callers must keep the first two apart, since one is an internal
// failure and the other a normal state. No WHERE is needed because the table holds one row at
// most.
Resultado<std::optional<Numero>> numero(Servico& s) {
  auto r = s.banco().consultar("SELECT graph, phone_id, token, segredo, verificar FROM whatsapp_central_numero");
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return std::nullopt;
  const Linha& l = r->front();
  auto token = abrirNoServico(s.pastaDados(), l.texto(2));
  if (!token) return std::unexpected(token.error());
  auto segredo = abrirNoServico(s.pastaDados(), l.texto(3));
  if (!segredo) return std::unexpected(segredo.error());
  return Numero{l.texto(0), l.texto(1), std::move(*token), std::move(*segredo), l.texto(4)};
}

// The account's shared number as it switched it on, with the administrator's rules.
struct Conta {
  // True when the account has a row in whatsapp_central; no column stores it.
  bool ligada = false;
  std::string chave, clinica, tel, termo, aceitoEm, termoDocs;
  long long porDia = porDiaPadrao;
  bool suspensa = false;
};
// The two tables are read independently, so an account that is switched off still shows its
// suspension and quota. ligar depends on this to refuse a suspended account that has no row in
// whatsapp_central.
Resultado<Conta> contaDe(Banco& b, const std::string& conta) {
  Conta k;
  auto r = b.consultar("SELECT chave, clinica, tel, termo, aceito_em, termo_docs FROM whatsapp_central WHERE conta = ?",
                       {conta});
  if (!r) return std::unexpected(r.error());
  if (!r->empty()) {
    const Linha& l = r->front();
    k.ligada = true;
    k.chave = l.texto(0), k.clinica = l.texto(1), k.tel = l.texto(2), k.termo = l.texto(3), k.aceitoEm = l.texto(4),
    k.termoDocs = l.texto(5);
  }
  auto g = b.consultar("SELECT por_dia, suspensa FROM whatsapp_central_regras WHERE conta = ?", {conta});
  if (!g) return std::unexpected(g.error());
  if (!g->empty()) {
    // NULL means no quota of its own, which is what whatsappCentralRegras leaves when it only
    // changes the suspension. Zero is a real limit and blocks each send that counts.
    if (!g->front().nulo(0)) k.porDia = g->front().inteiro(0);
    k.suspensa = g->front().inteiro(1) != 0;
  }
  return k;
}

// Shifts to Brasília time, cuts to midnight and shifts back. For 1700000000 the local value is
// 1699989200, whose remainder by 86400 is 69200; that gives 1699920000 local and returns
// 1699930800, which is 03:00 UTC.
long long inicioDoDia() {
  long long local = agoraS() + fusoBrasilia;
  return local - local % 86400 - fusoBrasilia;
}

// The account's sends of today that count against its quota (automatic answers do not).
Resultado<long long> enviadasHoje(Banco& b, const std::string& conta) {
  // 'resposta' is the value reservarEMandar writes for automatic answers. A send of unknown fate
  // keeps its row and so counts, while one that certainly failed has its row deleted and gives its
  // place back.
  auto r = b.consultar("SELECT count(*) FROM whatsapp_central_envios WHERE conta = ? AND em >= ? AND modelo <> 'resposta'",
                       {conta, inicioDoDia()});
  if (!r) return std::unexpected(r.error());
  return r->empty() ? 0 : r->front().inteiro(0);
}

// Shared by estado, ligar and termos, so after a change the client gets the state read back from
// the database and not an echo of its request. numero opens the sealed secrets even though only
// its presence is reported, so a failure to unseal fails the whole answer.
void estadoResponder(Chamada& c, const std::string& conta) {
  Banco& b = c.servico.banco();
  auto k = contaDe(b, conta);
  if (!k) return c.falhaInterna("whatsapp do tavik", k.error());
  auto n = numero(c.servico);
  if (!n) return c.falhaInterna("whatsapp do tavik", n.error());
  auto hoje = enviadasHoje(b, conta);
  if (!hoje) return c.falhaInterna("whatsapp do tavik", hoje.error());
  c.ok(json{{"ligado", k->ligada},
            {"disponivel", n->has_value()},
            {"chave", k->chave},
            {"clinica", k->clinica},
            {"tel", k->tel},
            {"termo", k->termo},
            {"aceitoEm", k->aceitoEm},
            {"novosTermos", !k->termoDocs.empty()},
            {"termos", textoTermos},
            {"termosDocs", textoTermosDocs},
            {"cota", k->porDia},
            {"enviadasHoje", *hoje},
            {"suspensa", k->suspensa}});
}

void estado(Chamada& c) {
  // Here and in the other handlers, an empty result from sessao, corpoJSON or corpo ends the
  // request with no reply written by the handler itself.
  auto s = c.sessao();
  if (!s) return;
  estadoResponder(c, s->conta);
}

// Switched on (again) by a computer of the account, whose key gets the notices from now on.
void ligar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(8192);
  if (!j) return;
  std::string clinica, tel, termo, chave;
  bool aceite = false;
  if (!j->is_object() || !membro(*j, "clinica", clinica) || !membro(*j, "tel", tel) ||
      !membro(*j, "termo", termo) || !membro(*j, "chave", chave) ||
      !membro(*j, "aceite", aceite))
    return c.erro(400, "Pedido inválido para o WhatsApp do Tavik.");
  if (!aceite) return c.erro(400, "Para ligar o WhatsApp do Tavik, marque que leu e aceita os termos.");
  // The name is put into the messages patients read, so one made only of spaces and tabs is
  // refused here.
  if (clinica.find_first_not_of(" \t") == std::string::npos || clinica.size() > 120)
    return c.erro(400, "Escreva o nome da clínica como os pacientes a conhecem (até 120 letras).");
  if (tel.size() > 40 || termo.size() > 4000) return c.erro(400, "Pedido inválido para o WhatsApp do Tavik.");
  // Notices that arrive later are sealed to this key, so a malformed one is refused now, while the
  // user can still correct it, and not when a webhook comes in.
  if (!whatsappChave32(chave)) return c.erro(400, "A chave pública do computador precisa ter 32 bytes em Base64.");
  Banco& b = c.servico.banco();
  auto k = contaDe(b, s->conta);
  if (!k) return c.falhaInterna("whatsapp do tavik", k.error());
  // Checked before the write, so a suspended account can neither switch on again nor change its
  // key, name or terms.
  if (k->suspensa)
    return recusar(c, 403, "O WhatsApp do Tavik desta conta está suspenso: fale com o suporte do Tavik.", "suspensa");
  // The update leaves termo_docs and docs_em alone: moving the notices to another computer keeps
  // the accepted document terms. After desligar the row is gone, so those terms have to be
  // accepted again.
  auto w = b.executar(
      "INSERT INTO whatsapp_central (conta, chave, clinica, tel, termo, aceito_em) VALUES (?,?,?,?,?,?) "
      "ON CONFLICT (conta) DO UPDATE SET chave = excluded.chave, clinica = excluded.clinica, tel = excluded.tel, "
      "termo = excluded.termo, aceito_em = excluded.aceito_em",
      {s->conta, chave, clinica, tel, termo, agoraTexto()});
  if (!w) return c.falhaInterna("whatsapp do tavik", w.error());
  estadoResponder(c, s->conta);
}

void desligar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  // Switching on needs just a session of the account, but switching off needs the "titular" role.
  if (s->papel != "titular") return c.erro(403, "Só o titular da conta desliga o WhatsApp do Tavik.");
  // Only the switch-on row goes. Past sends, patients' stops and the administrator's rules stay,
  // so switching on again neither frees a used ref nor forgets a stop.
  if (auto r = c.servico.banco().executar("DELETE FROM whatsapp_central WHERE conta = ?", {s->conta}); !r)
    return c.falhaInterna("whatsapp do tavik", r.error());
  c.ok(json{{"ok", true}});
}

void termos(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(8192);
  if (!j) return;
  bool novos = false;
  std::string termo;
  // novosTermos has to be present and true; a false value is refused like a malformed body and
  // does not withdraw an earlier acceptance.
  if (!j->is_object() || !membro(*j, "novosTermos", novos) || !membro(*j, "termo", termo) || !novos ||
      termo.size() > 4000)
    return c.erro(400, "Para mandar documentos, aceite os termos atualizados.");
  Banco& b = c.servico.banco();
  auto k = contaDe(b, s->conta);
  if (!k) return c.falhaInterna("whatsapp do tavik", k.error());
  // Without this check the UPDATE would match no row and still succeed, and the client would take
  // the terms as accepted.
  if (!k->ligada) return recusar(c, 409, "O WhatsApp do Tavik está desligado nesta conta.", "desligado");
  // A non-empty termo_docs is the very flag that montar and estadoResponder test. An empty text
  // from the client is therefore replaced by the service's own, or the acceptance would not
  // register.
  auto w = b.executar("UPDATE whatsapp_central SET termo_docs = ?, docs_em = ? WHERE conta = ?",
                      {termo.empty() ? std::string(textoTermosDocs) : termo, agoraTexto(), s->conta});
  if (!w) return c.falhaInterna("whatsapp do tavik", w.error());
  estadoResponder(c, s->conta);
}

// ---- the templates ----

// A template parameter as Meta takes it: no line breaks or tabs, no runs of spaces, never empty.
std::string parametro(std::string_view v, std::string_view padrao) {
  // Breaks and tabs become spaces first, then a space is dropped at the start or after another
  // space. "  Ana\n\tLima " becomes "Ana Lima": the tab follows the space made from the line break
  // and is skipped, and the last space is popped.
  std::string r;
  for (char ch : v) {
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    if (ch == ' ' && (r.empty() || r.back() == ' ')) continue;
    r += ch;
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  if (r.size() > 200) r.resize(200);
  // Text made only of blanks ends up empty here and takes the default. The default is returned as
  // written, so it must already be fit for Meta.
  return r.empty() ? std::string(padrao) : r;
}

struct Modelo {
  const char* nome;   // the approved template on Meta
  const char* texto;  // its body, {{n}} the parameters
};
// The key is the "modelo" of the request. Meta receives only nome and the values; texto serves
// preencher, which rebuilds the wording for the reply. Name, wording and number of parameters must
// agree with the template approved at Meta, and the valores built in montar and responder must
// follow the same order.
const std::map<std::string, Modelo, std::less<>> modelos = {
    {"confirmacao",
     {"tavik_confirmacao", "Olá, {{1}}! {{2}} lembra a sua consulta com {{3}} em {{4}} às {{5}}. Você confirma?"}},
    {"lembrete", {"tavik_lembrete", "Olá, {{1}}! Lembrete de {{2}}: sua consulta com {{3}} é em {{4}} às {{5}}."}},
    {"parcela",
     {"tavik_parcela", "Olá, {{1}}! {{2}} lembra que a parcela {{3}} de {{4}}, de R$ {{5}}, vence em {{6}}."}},
    {"nota", {"tavik_nota", "Olá, {{1}}! {{2}} mandou a sua nota fiscal, emitida em {{3}}."}},
    {"documento", {"tavik_documento", "Olá, {{1}}! {{2}} mandou {{3}} em PDF."}},
    {"agendamento", {"tavik_agendamento", "Olá, {{1}}! Marque o seu horário com {{2}} pelo botão abaixo."}},
    {"resposta_sim", {"tavik_resposta_sim", "Obrigado! {{1}} recebeu a confirmação da sua consulta."}},
    {"resposta_remarcar", {"tavik_resposta_remarcar", "Certo! {{1}} vai falar com você para remarcar a consulta."}},
};

// Mark {{i}} takes ps[i - 1]. The search resumes after the inserted value, so a value that
// contains its own mark is not expanded again and cannot loop forever.
std::string preencher(const Modelo& m, const std::vector<std::string>& ps) {
  std::string t = m.texto;
  for (size_t i = ps.size(); i > 0; --i) {
    std::string marca = "{{" + std::to_string(i) + "}}";
    for (size_t p = t.find(marca); p != std::string::npos; p = t.find(marca, p + ps[i - 1].size()))
      t.replace(p, marca.size(), ps[i - 1]);
  }
  return t;
}

// The index is the button's position in the approved template, sent as a string. When the patient
// taps it, Meta returns the payload in the webhook, where pedidoDeParar recognises "tavik:sair".
json botaoResposta(int indice, const std::string& payload) {
  return {{"type", "button"},
          {"sub_type", "quick_reply"},
          {"index", std::to_string(indice)},
          {"parameters", json::array({{{"type", "payload"}, {"payload", payload}}})}};
}

// A send as it goes to Meta: the template with its values and buttons, the PDF to upload first.
struct Montado {
  std::string modelo;  // the kind as the quota counts it
  // Points into the constant map modelos, which lives as long as the program, so copying a Montado
  // is harmless.
  const Modelo* m = nullptr;
  std::vector<std::string> valores;
  json botoes = json::array();
  // The decoded PDF bytes and the file name the patient sees. An empty pdf means there is no
  // document, and reservarEMandar then skips the upload.
  std::string pdf, arquivo;
};

// Checks the shape, not the calendar. The shape is what diaBR needs for its fixed positions.
bool dia(const std::string& s) {
  static const std::regex f(R"(^\d{4}-\d\d-\d\d$)");
  return std::regex_match(s, f);
}
// "2025-03-07" becomes "07/03/2025". The text must have passed dia or an equivalent pattern,
// because substr throws when it is shorter than the offset.
std::string diaBR(const std::string& d) { return d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4); }

// A dot goes before each digit that has a multiple of three digits from itself to the end.
// 123456789 centavos give "1234567", dots at positions 1 and 4, and the result "1.234.567,89". The
// amount must not be negative, which montar checks.
std::string reais(long long centavos) {
  std::string inteiro = std::to_string(centavos / 100), r;
  for (size_t i = 0; i < inteiro.size(); ++i) {
    if (i > 0 && (inteiro.size() - i) % 3 == 0) r += '.';
    r += inteiro[i];
  }
  // Room for exactly the comma, two digits and the terminating zero.
  char c[4];
  std::snprintf(c, sizeof c, ",%02lld", centavos % 100);
  return r + c;
}

// The body of a send checked and turned into a template; the error's motivo "fora" for a model the
// shared number does not send or documents without the updated terms, none for a malformed body.
Resultado<Montado> montar(const json& j, const Conta& k) {
  std::string modelo = texto(j, "modelo");
  auto m = modelos.find(modelo);
  // The automatic answers are in the same map but belong to responder, so a client that names one
  // is refused like an unknown model.
  if (m == modelos.end() || modelo.starts_with("resposta")) {
    Erro e("O WhatsApp do Tavik não manda este tipo de aviso.");
    e.motivo = "fora";
    return std::unexpected(e);
  }
  Montado r;
  r.modelo = modelo;
  r.m = &m->second;
  std::string paciente = parametro(texto(j, "paciente"), "paciente"), clinica = parametro(k.clinica, "a clínica");
  auto invalido = [](std::string msg) { return std::unexpected(Erro(TipoErro::entrada, std::move(msg))); };
  if (modelo == "confirmacao" || modelo == "lembrete") {
    // The two groups split the day from the time: "2025-03-07T14:30" gives "07/03/2025" and
    // "14:30" for {{4}} and {{5}}.
    static const std::regex quando(R"(^(\d{4}-\d\d-\d\d)T(\d\d:\d\d)$)");
    // The colon is left out on purpose, since it separates the parts of the button payload.
    static const std::regex consulta(R"(^[A-Za-z0-9_.\-]{1,100}$)");
    std::string q = texto(j, "quando"), ap = texto(j, "consulta");
    std::smatch sm;
    if (!std::regex_match(q, sm, quando)) return invalido("\"quando\" precisa ser dia e hora (AAAA-MM-DDTHH:MM).");
    if (!std::regex_match(ap, consulta)) {
      // the buttons could not carry it back: the program reads "tavik:conf:<id>:<answer>" in four parts
      Erro e("Esta consulta tem um código que os botões do WhatsApp do Tavik não levam.");
      e.motivo = "fora";
      return std::unexpected(e);
    }
    // The order is that of {{1}} to {{5}} in the template; confirmacao and lembrete share it.
    r.valores = {paciente, clinica, parametro(texto(j, "profissional"), "a equipe da clínica"), diaBR(sm[1].str()),
                 sm[2].str()};
    // Button positions have to match the approved templates: the stop button is third in a
    // confirmation, after the two answers, and the only one in a reminder.
    if (modelo == "confirmacao") {
      r.botoes.push_back(botaoResposta(0, "tavik:conf:" + ap + ":sim"));
      r.botoes.push_back(botaoResposta(1, "tavik:conf:" + ap + ":remarcar"));
      r.botoes.push_back(botaoResposta(2, "tavik:sair"));
    } else {
      r.botoes.push_back(botaoResposta(0, "tavik:sair"));
    }
    return r;
  }
  // The two appointment models have returned by now, so they work with the first terms alone. The
  // models handled below need termo_docs as well.
  if (k.termoDocs.empty()) {
    Erro e("Para mandar documentos e parcelas pelo WhatsApp do Tavik, aceite os termos atualizados em "
           "Configurações → WhatsApp.");
    e.motivo = "fora";
    return std::unexpected(e);
  }
  if (modelo == "parcela") {
    long long n = 0, de = 0, centavos = 0;
    std::string vence = texto(j, "vence");
    // The instalment must lie between 1 and the total, so 3 of 2 is refused. A negative amount
    // would break the formatting in reais.
    if (!membro(j, "parcN", n) || !membro(j, "parcDe", de) || !membro(j, "centavos", centavos) || n < 1 || de < n ||
        centavos < 0 || !dia(vence))
      return invalido("Parcela inválida: \"parcN\", \"parcDe\" e \"centavos\" são inteiros, \"vence\" AAAA-MM-DD.");
    r.valores = {paciente, clinica, std::to_string(n), std::to_string(de), reais(centavos), diaBR(vence)};
    r.botoes.push_back(botaoResposta(0, "tavik:sair"));
    return r;
  }
  if (modelo == "agendamento") {
    // The client sends only the code that completes the button's address in the approved template.
    // With no slash, dot or colon allowed, a request cannot put an address of its own there.
    static const std::regex codigo(R"(^[A-Za-z0-9_\-]{1,100}$)");
    std::string l = texto(j, "link");
    if (!std::regex_match(l, codigo)) return invalido("Link de agendamento inválido.");
    r.valores = {paciente, clinica};
    r.botoes.push_back({{"type", "button"},
                        {"sub_type", "url"},
                        {"index", "0"},
                        {"parameters", json::array({{{"type", "text"}, {"text", l}}})}});
    r.botoes.push_back(botaoResposta(1, "tavik:sair"));
    return r;
  }
  // nota and documento carry a PDF
  auto pdf = base64Decodificar(texto(j, "pdf"));
  // The decoded bytes are tested, so other content labelled as a PDF is refused before a ref is
  // reserved or anything is uploaded.
  if (!pdf || pdf->size() < 5 || !pdf->starts_with("%PDF-")) return invalido("O documento precisa ser um PDF.");
  if (pdf->size() > limitePdf) return invalido("O PDF passa de 2 MB.");
  r.pdf = std::move(*pdf);
  if (modelo == "nota") {
    std::string emitida = texto(j, "emitida");
    if (!dia(emitida)) return invalido("\"emitida\" precisa ser AAAA-MM-DD.");
    r.valores = {paciente, clinica, diaBR(emitida)};
    r.arquivo = "Nota fiscal.pdf";
  } else {
    // The client picks a key, and the wording and file name come from here. The file name is
    // written unescaped into the multipart header by subirPdf, so it must stay free of quotes and
    // line breaks.
    static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> docs = {
        {"orcamento", {"o seu orçamento", "Orçamento.pdf"}},
        {"termo", {"o termo de consentimento", "Termo de consentimento.pdf"}},
        {"exame", {"o pedido de exame", "Pedido de exame.pdf"}}};
    auto d = docs.find(texto(j, "doc"));
    if (d == docs.end()) return invalido("Pelo WhatsApp do Tavik saem só orçamento, termo de consentimento e pedido de exame.");
    r.valores = {paciente, clinica, d->second.first};
    r.arquivo = d->second.second;
  }
  // Reached by both nota and documento, whose templates carry the stop button as their only one.
  r.botoes.push_back(botaoResposta(0, "tavik:sair"));
  return r;
}

// ---- Meta ----

std::string metaErro(const RespostaHTTP& r) {
  // Takes Meta's own message from {"error": {"message": ...}}. A body that is not JSON, or has no
  // such text, falls back to the HTTP status.
  auto j = jsonDecodificar(r.corpo);
  std::string msg = j && j->is_object() && j->contains("error") ? texto((*j)["error"], "message") : "";
  return msg.empty() ? "o WhatsApp respondeu " + std::to_string(r.status) : msg;
}

// The PDF uploaded to the number; its media id. Any failure sends nothing to the patient.
Resultado<std::string> subirPdf(const Numero& n, const std::string& pdf, const std::string& arquivo) {
  // The PDF goes in as raw bytes, so the boundary must not occur inside it; the random part makes
  // that practically impossible.
  std::string fronteira = "----tavik" + idAleatorio(12);
  std::string corpo = "--" + fronteira + "\r\nContent-Disposition: form-data; name=\"messaging_product\"\r\n\r\nwhatsapp\r\n" +
                      "--" + fronteira + "\r\nContent-Disposition: form-data; name=\"type\"\r\n\r\napplication/pdf\r\n" +
                      "--" + fronteira + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + arquivo +
                      "\"\r\nContent-Type: application/pdf\r\n\r\n" + pdf + "\r\n--" + fronteira + "--\r\n";
  PedidoHTTP p;
  p.metodo = "POST";
  p.url = n.graph + "/" + n.phoneId + "/media";
  p.cabecalhos = {{"Authorization", "Bearer " + n.token}, {"Content-Type", "multipart/form-data; boundary=" + fronteira}};
  p.corpo = std::move(corpo);
  p.tempoTotal = 60s;
  p.limiteResposta = 64u << 10;
  auto r = pedirHTTP(p);
  // Even a cut connection is reported as certo. A lost upload leaves at most an unused file at
  // Meta and no message to the patient, so the caller may release the ref and let the client
  // retry.
  if (!r) return falha(TipoErro::certo, r.error().msg);
  // A 200 whose body cannot be parsed becomes a null json, texto gives "", and the upload counts
  // as failed.
  std::string id = r->status == 200 ? texto(jsonDecodificar(r->corpo).value_or(json()), "id") : "";
  if (id.empty()) return falha(TipoErro::certo, metaErro(*r));
  return id;
}

// The template sent; Meta's message id. TipoErro::incerto when the request left and no clear
// answer came back (cut, a 5xx, a 200 without an id): Meta may have sent it.
Resultado<std::string> mandarMeta(const Numero& n, const std::string& para, const Montado& m, const std::string& midia) {
  // Meta fills the placeholders by position, so the order of valores must be kept.
  json corpo = json::array();
  for (const auto& v : m.valores) corpo.push_back({{"type", "text"}, {"text", v}});
  json componentes = json::array();
  // The header with the document is added only when something was uploaded. The approved templates
  // of nota and documento must have a document header to receive it.
  if (!midia.empty())
    componentes.push_back(
        {{"type", "header"},
         {"parameters", json::array({{{"type", "document"}, {"document", {{"id", midia}, {"filename", m.arquivo}}}}})}});
  componentes.push_back({{"type", "body"}, {"parameters", corpo}});
  for (const auto& b : m.botoes) componentes.push_back(b);
  json msg = {{"messaging_product", "whatsapp"},
              {"to", para},
              {"type", "template"},
              {"template", {{"name", m.m->nome}, {"language", {{"code", "pt_BR"}}}, {"components", componentes}}}};
  PedidoHTTP p;
  p.metodo = "POST";
  p.url = n.graph + "/" + n.phoneId + "/messages";
  p.cabecalhos = {{"Authorization", "Bearer " + n.token}, {"Content-Type", "application/json"}};
  p.corpo = msg.dump();
  p.tempoTotal = 30s;
  p.limiteResposta = 64u << 10;
  auto r = pedirHTTP(p);
  // The error keeps the tipo pedirHTTP gave it, because reservarEMandar decides from that whether
  // the ref is kept or released.
  if (!r) return std::unexpected(r.error());
  // Must come before the general test for a status other than 200, which reports a certain
  // refusal. There the ref is released, and a message Meta had already sent after a 5xx could then
  // go out twice.
  if (r->status >= 500) return falha(TipoErro::incerto, metaErro(*r));
  if (r->status != 200) return falha(TipoErro::certo, metaErro(*r));
  auto j = jsonDecodificar(r->corpo);
  std::string id;
  if (j && j->is_object() && j->contains("messages") && (*j)["messages"].is_array() && !(*j)["messages"].empty())
    id = texto((*j)["messages"][0], "id");
  if (id.empty()) return falha(TipoErro::incerto, "o WhatsApp não devolveu o id da mensagem");
  return id;
}

// Meta's form of a Brazilian number given with or without the country code.
std::string paraMeta(const std::string& digitos) {
  return digitos.size() == 10 || digitos.size() == 11 ? "55" + digitos : digitos;
}

// Reserves the account's ref, sends, and answers {"id", "texto", "modelo"}. A ref seen before is
// refused; a send whose fate is unknown keeps its ref, so it never goes twice.
void reservarEMandar(Chamada& c, const std::string& conta, const std::string& ref, const std::string& para,
                     const Montado& m, const Numero& n, bool contaCota, long long porDia) {
  Banco& b = c.servico.banco();
  // The same normal form is used when replies are routed and stops are looked up, so the form in
  // which the client wrote the number does not matter there.
  std::string tel = chaveTel(para);
  // Set inside the transaction when the send is refused. A refusal returns success there, so that
  // it is not mistaken for a database failure.
  const char* recusa = nullptr;
  // The ref check, the quota count and the insert share one transaction, so two requests at the
  // same time cannot both claim the same ref or the last place of the day. The calls to Meta stay
  // outside, so the transaction is not held open during a slow request.
  auto t = b.transacao([&]() -> Resultado<void> {
    auto v = b.consultar("SELECT 1 FROM whatsapp_central_envios WHERE conta = ? AND ref = ?", {conta, ref});
    if (!v) return std::unexpected(v.error());
    if (!v->empty()) return recusa = "repetido", Resultado<void>{};
    if (contaCota) {
      auto hoje = enviadasHoje(b, conta);
      if (!hoje) return std::unexpected(hoje.error());
      // With a quota of 300, the send that finds 299 rows goes out as the last one and the next is
      // refused.
      if (*hoje >= porDia) return recusa = "cota", Resultado<void>{};
    }
    // Automatic answers are stored as plain "resposta", the value that enviadasHoje and
    // contaDaMensagem leave out; the exact kind is not kept for them.
    auto w = b.executar("INSERT INTO whatsapp_central_envios (conta, ref, tel, modelo, em) VALUES (?,?,?,?,?)",
                        {conta, ref, tel, contaCota ? m.modelo : std::string("resposta"), agoraS()});
    if (!w) return std::unexpected(w.error());
    return {};
  });
  if (!t) return c.falhaInterna("whatsapp do tavik", t.error());
  if (recusa && std::string_view(recusa) == "repetido")
    return recusar(c, 409, "Este aviso já foi mandado pelo WhatsApp do Tavik.", "repetido");
  if (recusa)
    return recusar(c, 429, "Esta conta chegou ao limite de " + std::to_string(porDia) +
                               " mensagens por dia no WhatsApp do Tavik; amanhã elas voltam.", "cota");
  // Frees the ref after a certain failure so that the client may try again. The test for a NULL id
  // protects a completed send. The result is ignored because, if the delete fails, the ref merely
  // stays taken, which errs towards not sending twice.
  auto soltar = [&] {
    (void)b.executar("DELETE FROM whatsapp_central_envios WHERE conta = ? AND ref = ? AND id IS NULL", {conta, ref});
  };
  std::string midia;
  if (!m.pdf.empty()) {
    auto u = subirPdf(n, m.pdf, m.arquivo);
    if (!u) {
      soltar();
      return c.erro(503, "O WhatsApp do Tavik não conseguiu mandar o PDF agora: " + u.error().msg);
    }
    midia = *u;
  }
  auto id = mandarMeta(n, paraMeta(para), m, midia);
  // Has to be handled before the general failure below, which releases the ref. Here the row stays
  // with a NULL id, and a retry is answered with "repetido".
  if (!id && id.error().tipo == TipoErro::incerto) {
    logar("whatsapp do tavik: envio incerto da conta {} ({}): {}", conta, m.m->nome, id.error().msg);
    return recusar(c, 502, "Não deu para saber se o aviso saiu pelo WhatsApp do Tavik; ele não será mandado de novo.",
                   "incerto");
  }
  if (!id) {
    soltar();
    return c.erro(422, "O WhatsApp recusou o aviso: " + id.error().msg);
  }
  // The message has already gone, so a failure here is only logged and the client still gets its
  // success. What is lost is the link by id: delivery statuses for this message find no account,
  // and a reply that quotes it is routed by phone number instead.
  if (auto w = b.executar("UPDATE whatsapp_central_envios SET id = ? WHERE conta = ? AND ref = ?", {*id, conta, ref}); !w)
    logar("whatsapp do tavik: o id do envio {} não foi guardado: {}", *id, w.error().msg);
  // The filled wording goes back so that the client knows what the patient was sent without
  // keeping a copy of the templates.
  json r = {{"id", *id}, {"texto", preencher(*m.m, m.valores)}};
  if (contaCota) r["modelo"] = m.m->nome;
  c.ok(r);
}

// Why the account may not send now (with its motivo), or nothing.
bool podeMandar(Chamada& c, const Conta& k, const std::optional<Numero>& n) {
  // When this returns false the reply has already been written, so the caller must simply return.
  // The number is checked last, and after true the caller may dereference it.
  if (!k.ligada) {
    recusar(c, 409, "O WhatsApp do Tavik está desligado nesta conta: ligue-o em Configurações → WhatsApp.", "desligado");
    return false;
  }
  if (k.suspensa) {
    recusar(c, 403, "O WhatsApp do Tavik desta conta está suspenso: fale com o suporte do Tavik.", "suspensa");
    return false;
  }
  if (!n) {
    c.erro(503, "O WhatsApp do Tavik não está disponível agora; tente mais tarde.");
    return false;
  }
  return true;
}

// The moment of the patient's consent sent with the notice ("sim"."em", the clinic's local time),
// read at the earliest offset a Brazilian clock has (UTC-2) so that a consent never counts as later
// than it was; nothing when it is missing or unreadable.
std::optional<long long> simEm(const json& corpo) {
  auto sim = corpo.find("sim");
  // An explicit false means no consent, even with a date beside it. A missing "sim" member inside
  // the object does not, and the date alone then decides.
  if (sim == corpo.end() || !sim->is_object() || sim->value("sim", json()) == json(false)) return std::nullopt;
  std::string em = texto(*sim, "em");
  // A time without seconds gets them: "2025-03-07T09:30" becomes "2025-03-07T09:30:00-02:00",
  // which is 11:30 UTC. Read at UTC-3 it would be 12:30 UTC and could wrongly pass a stop made at
  // noon UTC.
  if (em.size() == 16) em += ":00";
  auto t = em.size() == 19 ? lerRFC3339(em + "-02:00") : std::nullopt;
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

void enviar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(limiteEnvio);
  if (!j) return;
  if (!j->is_object()) return c.erro(400, "Pedido inválido para o WhatsApp do Tavik.");
  Banco& b = c.servico.banco();
  auto k = contaDe(b, s->conta);
  if (!k) return c.falhaInterna("whatsapp do tavik", k.error());
  auto n = numero(c.servico);
  if (!n) return c.falhaInterna("whatsapp do tavik", n.error());
  if (!podeMandar(c, *k, *n)) return;
  std::string para = texto(*j, "para"), ref = texto(*j, "ref");
  // Digits only, with no plus sign or spaces; paraMeta adds the country code later by length
  // alone.
  if (para.size() < 10 || para.size() > 15 || para.find_first_not_of("0123456789") != std::string::npos)
    return c.erro(400, "Número de WhatsApp inválido.");
  if (ref.empty() || ref.size() > 200) return c.erro(400, "Aviso sem identificação (\"ref\").");
  // An error with a motivo answers 409, a send this account cannot make through the shared number;
  // one without answers 400, a malformed body.
  auto m = montar(*j, *k);
  if (!m) {
    if (!m.error().motivo.empty()) return recusar(c, 409, m.error().msg, m.error().motivo.c_str());
    return c.erro(400, m.error().msg);
  }
  // Looked up before the reservation, so a send to a patient who stopped uses neither a ref nor a
  // place in the quota. A consent lifts the stop only when it is strictly later; at the same
  // second the stop stands.
  auto p = b.consultar("SELECT motivo, em FROM whatsapp_central_parar WHERE conta = ? AND tel = ?",
                       {s->conta, chaveTel(para)});
  if (!p) return c.falhaInterna("whatsapp do tavik", p.error());
  // the patient asked to stop, then said yes again at the clinic: the later word stands
  if (!p->empty())
    if (auto sim = simEm(*j); sim && *sim > p->front().inteiro(1)) {
      // The stop is deleted and not just passed over, so later notices go out even when they do
      // not carry the date of the consent.
      auto d = b.executar("DELETE FROM whatsapp_central_parar WHERE conta = ? AND tel = ?", {s->conta, chaveTel(para)});
      if (!d) return c.falhaInterna("whatsapp do tavik", d.error());
      // Empties the copy already read, or the refusal below would still apply to this send.
      p->clear();
    }
  if (!p->empty()) {
    bool sair = p->front().texto(0) == "sair";
    return recusar(c, 409,
                   sair ? "O paciente tocou em \"Não quero receber\": o WhatsApp do Tavik não manda mais avisos desta "
                          "clínica para este número."
                        : "O paciente escreveu pedindo para parar: o WhatsApp do Tavik não manda mais avisos desta "
                          "clínica para este número.",
                   sair ? "sair" : "parar");
  }
  reservarEMandar(c, s->conta, ref, para, *m, **n, true, k->porDia);
}

// The automatic answer to a patient's confirmation reply that came to this account.
void responder(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(4096);
  if (!j) return;
  // texto gives "" for a body that is not an object, so no separate check is needed before the
  // 400.
  std::string id = texto(*j, "id"), resposta = texto(*j, "resposta");
  if (id.empty() || (resposta != "sim" && resposta != "remarcar"))
    return c.erro(400, "Pedido inválido: \"id\" da resposta e \"resposta\" sim ou remarcar.");
  Banco& b = c.servico.banco();
  // receberWebhook records each routed message with its account and sender. Matching both id and
  // account keeps one account from answering a message that was routed to another.
  auto e = b.consultar("SELECT de FROM whatsapp_central_entradas WHERE id = ? AND conta = ?", {id, s->conta});
  if (!e) return c.falhaInterna("whatsapp do tavik", e.error());
  if (e->empty()) return recusar(c, 404, "Esta resposta não chegou para esta conta.", "fora");
  auto k = contaDe(b, s->conta);
  if (!k) return c.falhaInterna("whatsapp do tavik", k.error());
  auto n = numero(c.servico);
  if (!n) return c.falhaInterna("whatsapp do tavik", n.error());
  if (!podeMandar(c, *k, *n)) return;
  Montado m;
  // resposta is already limited to "sim" or "remarcar", so at() finds its entry. Adding an answer
  // means changing that check and the map together.
  m.modelo = "resposta_" + resposta;
  m.m = &modelos.at(m.modelo);
  // Both answer templates take the clinic's name alone. The ref is then made from the incoming
  // message's id, so a message is answered at most once, and the quota is neither checked nor
  // used.
  m.valores = {parametro(k->clinica, "a clínica")};
  // to the number that wrote, whatever the request says
  reservarEMandar(c, s->conta, "resp|" + id, e->front().texto(0), m, **n, false, 0);
}

// ---- Meta's webhook ----

void verificarGancho(Chamada& c) {
  // Meta's subscription handshake: it sends a GET with the agreed token and expects its challenge
  // back unchanged as plain text. With no number configured the answer is the same 403 as for a
  // wrong token, and the row is not read.
  auto r = c.servico.banco().consultar("SELECT verificar FROM whatsapp_central_numero");
  if (!r) return c.falhaInterna("whatsapp do tavik", r.error());
  if (r->empty() || c.pedido.parametro("hub.mode") != "subscribe" ||
      c.pedido.parametro("hub.verify_token") != r->front().texto(0))
    return c.erro(403, "Verificação recusada.");
  c.resposta.status = 200;
  c.resposta.set_content(c.pedido.parametro("hub.challenge"), "text/plain; charset=utf-8");
}

// A missing or mistyped member gives a static empty object, so lookups can be chained without
// checks. The result refers into j or to that static, so j must outlive it; do not pass a
// temporary.
const json& obj(const json& j, const char* k) {
  static const json vazio = json::object();
  auto it = j.is_object() ? j.find(k) : j.end();
  return j.is_object() && it != j.end() && it->is_object() ? *it : vazio;
}
// The counterpart of obj for arrays: a missing or mistyped list makes the loops run zero times.
// The same rule on the lifetime of j applies.
const json& lista(const json& j, const char* k) {
  static const json vazia = json::array();
  auto it = j.is_object() ? j.find(k) : j.end();
  return j.is_object() && it != j.end() && it->is_array() ? *it : vazia;
}

// The account a message answers: the one whose message it quotes, else the last that sent to the
// number within 30 days; empty when none.
Resultado<std::string> contaDaMensagem(Banco& b, const json& msg) {
  // A quoted id names one exact send, so it wins over the phone number and has no age limit. It
  // may also be the id of an automatic answer.
  if (std::string ctx = texto(obj(msg, "context"), "id"); !ctx.empty()) {
    auto r = b.consultar("SELECT conta FROM whatsapp_central_envios WHERE id = ?", {ctx});
    if (!r) return std::unexpected(r.error());
    if (!r->empty()) return r->front().texto(0);
  }
  std::string tel = chaveTel(texto(msg, "from"));
  // Too short a key cannot identify a patient's number, so the message counts as belonging to no
  // account.
  if (tel.size() < 10) return std::string();
  // If clinic A wrote on Monday and clinic B on Tuesday, an unquoted message goes to B. rowid
  // settles sends of the same second. Automatic answers are left out so that they do not pull the
  // conversation towards an account.
  auto r = b.consultar(
      "SELECT conta FROM whatsapp_central_envios WHERE tel = ? AND em >= ? AND modelo <> 'resposta' "
      "ORDER BY em DESC, rowid DESC LIMIT 1",
      {tel, agoraS() - diasRota * 86400});
  if (!r) return std::unexpected(r.error());
  return r->empty() ? std::string() : r->front().texto(0);
}

// A patient's stop for this clinic: the button, or a text asking it.
const char* pedidoDeParar(const json& msg) {
  // A tap on a template's button arrives as type "button" with a payload, and a tap in an
  // interactive message as "button_reply" with an id. The word returned is stored as the motivo of
  // the stop, and enviar reads it to choose its message.
  std::string tipo = texto(msg, "type");
  if (tipo == "button" && texto(obj(msg, "button"), "payload") == "tavik:sair") return "sair";
  if (tipo == "interactive" && texto(obj(obj(msg, "interactive"), "button_reply"), "id") == "tavik:sair") return "sair";
  if (tipo == "text" && waPedeSair(texto(obj(msg, "text"), "body"))) return "parar";
  return nullptr;
}

void receberWebhook(Chamada& c) {
  // read whole before anything is answered; never logged
  auto corpo = c.corpo(limiteWebhook, false);
  if (!corpo) return;
  auto n = numero(c.servico);
  if (!n) return c.falhaInterna("whatsapp do tavik", n.error());
  if (!*n) return c.erro(404, "Gancho desconhecido.");
  // The signature covers the exact bytes received, so the raw body is passed and not a parsed and
  // rewritten one.
  if (!whatsappAssinaturaConfere((*n)->segredo, *corpo, c.pedido.cabecalho("X-Hub-Signature-256")))
    return c.erro(401, "Assinatura inválida.");
  auto j = jsonDecodificar(*corpo);
  if (!j || !j->is_object()) return c.erro(400, "Webhook inválido.");
  Banco& b = c.servico.banco();
  long long agora = agoraS();
  // each account's share of the webhook, in the order it came
  std::map<std::string, json> porConta;
  // Gives the account's part of the webhook, created on first use in the shape of Meta's "value".
  // The phone number id is replaced by a fixed name, so the clinic's program sees the shared
  // number under one constant id. The reference stays valid while other accounts are added, since
  // std::map does not move its entries.
  auto valorDe = [&](const std::string& conta, const json& v) -> json& {
    auto [it, novo] = porConta.try_emplace(conta, json::object());
    if (novo) {
      it->second = {{"messaging_product", "whatsapp"},
                    {"metadata", {{"display_phone_number", texto(obj(v, "metadata"), "display_phone_number")},
                                  {"phone_number_id", "tavik-central"}}},
                    {"contacts", json::array()},
                    {"messages", json::array()},
                    {"statuses", json::array()}};
    }
    return it->second;
  };
  for (const auto& entrada : lista(*j, "entry"))
    for (const auto& mudanca : lista(entrada, "changes")) {
      const json& v = obj(mudanca, "value");
      // Skips changes that concern a number other than the configured one.
      if (texto(obj(v, "metadata"), "phone_number_id") != (*n)->phoneId) continue;
      for (const auto& msg : lista(v, "messages")) {
        auto conta = contaDaMensagem(b, msg);
        // A failure ends the request without a 200, and Meta delivers the webhook again. The
        // writes in this loop can be repeated: the incoming id is ignored the second time, and the
        // stop is overwritten.
        if (!conta) return c.falhaInterna("whatsapp do tavik", conta.error());
        if (conta->empty()) {
          logar("whatsapp do tavik: mensagem recebida de um número sem aviso nos últimos {} dias: descartada", diasRota);
          continue;
        }
        std::string de = texto(msg, "from"), id = texto(msg, "id");
        // This row lets responder find who wrote and prove that the message came to the account.
        // On a repeated delivery the first routing is kept.
        if (!id.empty())
          if (auto w = b.executar("INSERT OR IGNORE INTO whatsapp_central_entradas (id, conta, de, em) VALUES (?,?,?,?)",
                                  {id, *conta, de, agora});
              !w)
            return c.falhaInterna("whatsapp do tavik", w.error());
        // Recorded before it is known whether the account is still switched on, so a stop counts
        // even if the clinic turned the number off and returns later. A repeated stop moves "em"
        // forward, and only a consent given after that lifts it.
        if (const char* parar = pedidoDeParar(msg))
          if (auto w = b.executar(
                  "INSERT INTO whatsapp_central_parar (conta, tel, motivo, em) VALUES (?,?,?,?) "
                  "ON CONFLICT (conta, tel) DO UPDATE SET motivo = excluded.motivo, em = excluded.em",
                  {*conta, chaveTel(de), std::string(parar), agora});
              !w)
            return c.falhaInterna("whatsapp do tavik", w.error());
        json& destino = valorDe(*conta, v);
        destino["messages"].push_back(msg);
        // Only the contact who wrote this message is copied, because one webhook may carry
        // patients of several clinics.
        for (const auto& ct : lista(v, "contacts"))
          if (texto(ct, "wa_id") == de) destino["contacts"].push_back(ct);
      }
      for (const auto& st : lista(v, "statuses")) {
        // Statuses are matched by message id alone. One whose id is not stored here is dropped
        // without a log line.
        auto r = b.consultar("SELECT conta FROM whatsapp_central_envios WHERE id = ?", {texto(st, "id")});
        if (!r) return c.falhaInterna("whatsapp do tavik", r.error());
        if (r->empty()) continue;
        valorDe(r->front().texto(0), v)["statuses"].push_back(st);
      }
    }
  // The second pass comes after the whole webhook is sorted, so each account gets one notice
  // however many messages and statuses it had.
  for (auto& [conta, valor] : porConta) {
    auto k = contaDe(b, conta);
    if (!k) return c.falhaInterna("whatsapp do tavik", k.error());
    if (!k->ligada) {
      logar("whatsapp do tavik: aviso para a conta {}, que desligou o número: descartado", conta);
      continue;
    }
    // The lists were created empty for convenience; the unused ones are removed so that the notice
    // carries only what Meta sent for this account.
    for (const char* vazio : {"contacts", "messages", "statuses"})
      if (valor[vazio].empty()) valor.erase(vazio);
    // The envelope is rebuilt in the form of Meta's own webhook, with a fixed entry id, so it can
    // be read like one from Meta.
    json aviso = {{"object", "whatsapp_business_account"},
                  {"entry", json::array({{{"id", "tavik-central"},
                                          {"changes", json::array({{{"field", "messages"}, {"value", valor}}})}}})}};
    if (auto g = whatsappGuardarAviso(b, conta, k->chave, aviso.dump()); !g)
      return c.falhaInterna("whatsapp do tavik", g.error());
  }
  // Answered only after the notices are stored, because a 200 tells Meta not to deliver this
  // webhook again.
  c.ok(json{{"ok", true}});
}

// Lets the administrator name an account either way; callers go on with the id, which is what the
// other tables refer to.
Resultado<std::string> contaPorIdOuEmail(Banco& b, const std::string& conta) {
  auto c = b.consultar("SELECT id FROM contas WHERE id = ? OR email = ?", {conta, conta});
  if (!c) return std::unexpected(c.error());
  if (c->empty()) return falha(TipoErro::entrada, "conta não encontrada: " + conta);
  return c->front().texto(0);
}
}  // namespace

Resultado<WcGancho> whatsappCentralConfigurar(Banco& b, const std::string& pastaDados, const WcNumero& n) {
  if (!enderecoWeb(n.graph)) return falha("--graph precisa ser um endereço http:// ou https://");
  // The phone number id becomes part of the path of each request to Meta, so only digits are
  // accepted.
  for (const auto& [nome, v] : {std::pair{"--phone-id", &n.phoneId}, {"--app-id", &n.appId}})
    if (v->empty() || v->size() > 40 || v->find_first_not_of("0123456789") != std::string::npos)
      return falha(std::string(nome) + " precisa ser o número do id na Meta");
  if (n.token.empty() || n.segredo.empty())
    return falha("falta o token ou a chave secreta do aplicativo na entrada padrão (uma linha cada)");
  // The administrator may configure the number before the routes have ever created the tables.
  if (auto e = centralEsquema(b); !e) return std::unexpected(e.error());
  // Both secrets are sealed before the write, so a failure in either leaves the previous
  // configuration whole.
  auto token = selarNoServico(pastaDados, n.token);
  if (!token) return std::unexpected(token.error());
  auto segredo = selarNoServico(pastaDados, n.segredo);
  if (!segredo) return std::unexpected(segredo.error());
  // subirPdf and mandarMeta add their own slash after this address, so trailing ones are removed.
  std::string graph = n.graph;
  while (graph.ends_with('/')) graph.pop_back();
  // A new verification token is drawn on each call, even when only the Meta token changes. Meta's
  // subscription must be verified with the value returned here, since the previous one is
  // overwritten.
  WcGancho g{caminhoGancho, idAleatorio(24)};
  auto r = b.executar(
      "INSERT INTO whatsapp_central_numero (um, graph, phone_id, app_id, token, segredo, verificar, em) "
      "VALUES (1,?,?,?,?,?,?,?) ON CONFLICT (um) DO UPDATE SET graph = excluded.graph, phone_id = excluded.phone_id, "
      "app_id = excluded.app_id, token = excluded.token, segredo = excluded.segredo, verificar = excluded.verificar, "
      "em = excluded.em",
      {graph, n.phoneId, n.appId, *token, *segredo, g.verificar, agoraTexto()});
  if (!r) return std::unexpected(r.error());
  return g;
}

Resultado<void> whatsappCentralRegras(Banco& b, const std::string& conta, std::optional<long long> porDia,
                                      std::optional<bool> suspensa) {
  if (auto e = centralEsquema(b); !e) return e;
  auto id = contaPorIdOuEmail(b, conta);
  if (!id) return std::unexpected(id.error());
  // Zero is accepted and stops the sends that count, while automatic answers still go out.
  if (porDia && *porDia < 0) return falha(TipoErro::entrada, "--por-dia precisa ser 0 ou mais");
  // Makes sure there is a row, with a NULL quota and no suspension, for the updates below. Each
  // option is then written only if given, so setting one leaves the other as it was.
  if (auto w = b.executar("INSERT OR IGNORE INTO whatsapp_central_regras (conta) VALUES (?)", {*id}); !w)
    return std::unexpected(w.error());
  if (porDia)
    if (auto w = b.executar("UPDATE whatsapp_central_regras SET por_dia = ? WHERE conta = ?", {*porDia, *id}); !w)
      return std::unexpected(w.error());
  if (suspensa)
    if (auto w = b.executar("UPDATE whatsapp_central_regras SET suspensa = ? WHERE conta = ?",
                            {*suspensa ? 1LL : 0LL, *id});
        !w)
      return std::unexpected(w.error());
  return {};
}

Resultado<void> rotasWhatsappCentral(Servico& s) {
  // The tables must exist before a route can be called; if this fails, no route is registered.
  if (auto r = centralEsquema(s.banco()); !r) return r;
  s.rota("GET /api/whatsapp/central", estado);
  s.rota("PUT /api/whatsapp/central", ligar);
  s.rota("DELETE /api/whatsapp/central", desligar);
  s.rota("POST /api/whatsapp/central/termos", termos);
  s.rota("POST /api/whatsapp/central/enviar", enviar);
  s.rota("POST /api/whatsapp/central/responder", responder);
  // One path with two methods: Meta verifies the subscription by GET and delivers by POST. Neither
  // handler asks for a session; the GET is checked by the verification token and the POST by its
  // signature.
  s.rota(std::string("GET ") + caminhoGancho, verificarGancho);
  s.rota(std::string("POST ") + caminhoGancho, receberWebhook);
  return {};
}
