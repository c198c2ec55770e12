/*
 * Holds the fixed table of message templates and brings Meta's account into line with it.
 * waModelosSituacao starts with every entry unsent (empty Status) and fills in what Meta's list
 * says; waCriarFaltantes then walks that list and hands each entry still empty to waCriarModelo,
 * which first calls waSubirExemplo when the template has a document header. waModelosNovos runs
 * the whole chain for one account folder on a 12-hour rhythm. The tries of single templates are
 * shared between callers and guarded by memoriaTrava, while the time of the last whole check has
 * no lock.
 */
#include "whatsapp/whatsapp_modelos.hpp"

#include <chrono>
#include <map>

#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "network/rede.hpp"
#include "whatsapp/whatsapp_envio.hpp"
#include "whatsapp/whatsapp_graph.hpp"
#include "whatsapp/whatsapp_texto.hpp"

namespace {
using namespace std::chrono_literals;

// Fictitious sample values of each kind Meta is shown at creation.
const std::string clinica = "Clínica Sorriso Leve";
const std::string prof = "Dra. Marina Costa";
const std::string nome = "Ana";
const std::string responsavel = "Carla";
// Child and professional share one placeholder in the templates to the person responsible, so "a
// consulta de {{2}}" reads "a consulta de Pedro com Dra. Marina Costa".
const std::string filhoComProf = "Pedro com Dra. Marina Costa";
const std::string filho = "Pedro";
const std::string endereco = "Rua das Acácias, 250, sala 12";
const std::string colega = "Ricardo";
const std::string quemEscreve = "Dra. Marina Costa, da Clínica Sorriso Leve";
const std::string paciente = "João Pereira da Silva";
// Built from clinica, which must stay defined above it: globals of one file are initialized in the
// order they are written.
const std::string dia = "amanhã, quinta-feira (09/10), às 14:30, na " + clinica;
const std::string canal = "revisão do tratamento de canal";

// Cap of 65536 bytes, given to waPedir for the answer to the sample's upload.
constexpr size_t limiteExemplo = 64u << 10;
// At 200 templates a page this reads up to 2000, and it also ends the loop should the cursors
// never run out.
constexpr int paginasMaximas = 10;

// When each template was last tried, by account, language and name.
TravaOrdenada memoriaTrava{posto::folha, "waModelosMemoria"};
// Lives in memory only, so after a restart each missing template may be tried again at once.
std::map<std::string, relogio::Instante> memoria;
// The last 12-hour check of each account folder: only the per-minute task reads and sets it.
std::map<std::string, relogio::Instante> ultimaConferencia;

// Whether less than 12 hours passed since; a clock set back since then tells nothing, so the
// wait is over rather than lasting until the clock gets back past that moment.
bool dentroDeDozeHoras(relogio::Instante desde, relogio::Instante agora) {
  // With a last time of 10:00, 21:59 is still inside and 22:00 is not, since exactly 12 hours
  // counts as over; 09:00 of the same day fails the first test.
  return agora >= desde && agora - desde < 12h;
}
}  // namespace

// Both the length announced to Meta and the bytes sent come from this view, so the two stay equal
// when the text is edited.
const std::string_view waExemploPdf =
    "%PDF-1.4\n"
    "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
    "trailer<</Root 1 0 R>>\n"
    "%%EOF\n";

// The "::" is needed: without it the name would find this one-argument member instead of the free
// function that takes the text.
std::string waModeloDef::montar(const std::vector<std::string>& valores) const { return ::montar(texto, valores); }

// Built on the first call and never changed afterwards. The values follow the field order of
// waModeloDef, and the samples must match the placeholders in number and order. Meta's copy is
// matched by name and language only, so editing a text here leaves a template that already exists
// there as it was. Not to be called from another file's static initializer, which may run before
// the sample strings above exist.
const std::vector<waModeloDef>& waModelos() {
  static const std::vector<waModeloDef> m = {
      {"tavik_confirmacao", "UTILITY",
       "Olá, {{1}}! Passando para confirmar sua consulta com {{2}}: {{3}}. Você confirma a sua presença?",
       {nome, prof, dia}, {"Confirmo", "Preciso remarcar"}, false, "Confirmação de consulta"},
      {"tavik_lembrete", "UTILITY", "Olá, {{1}}! Lembrete da sua consulta com {{2}} hoje, às {{3}}, em {{4}}. Até logo!",
       {nome, prof, "14:30", endereco}, {}, false, "Lembrete no dia"},
      {"tavik_lembrete_amanha", "UTILITY",
       "Olá, {{1}}! Lembrete da sua consulta com {{2}} amanhã, {{3}}, em {{4}}. Até amanhã!",
       {nome, prof, "sexta (09/10), às 07:30", endereco}, {}, false, "Lembrete de amanhã (consultas cedo)"},
      {"tavik_documento", "UTILITY", "Olá, {{1}}! Segue {{2}}. Qualquer dúvida, é só responder esta mensagem.",
       {nome, "sua receita"}, {}, true, "Documento em PDF"},
      {"tavik_cobranca", "UTILITY",
       "Olá, {{1}}! Passando para lembrar {{2}}. Qualquer dúvida sobre o pagamento, é só responder esta mensagem.",
       {nome, "da parcela 2/3 do seu tratamento, de R$ 300,00, que venceu em 05/10"}, {}, false, "Parcela vencida"},
      {"tavik_aniversario", "MARKETING",
       "Olá, {{1}}! Hoje é um dia especial: toda a equipe de {{2}} deseja um feliz aniversário, com muita saúde e "
       "muitos sorrisos! 🎉",
       {nome, clinica}, {}, false, "Aniversário"},
      {"tavik_retorno", "MARKETING",
       "Olá, {{1}}! Já está na hora do seu retorno com {{2}} ({{3}}). Quer marcar um horário? É só tocar no botão ou "
       "responder esta mensagem.",
       {nome, prof, canal}, {"Quero marcar"}, false, "Retorno"},
      {"tavik_contato", "UTILITY",
       "Olá, {{1}}! Aqui é de {{2}}, sobre o seu atendimento. Pode responder esta mensagem para continuarmos a "
       "conversa?",
       {nome, clinica}, {}, false, "Retomar conversa"},
      {"tavik_confirmacao_resp", "UTILITY",
       "Olá, {{1}}! Passando para confirmar a consulta de {{2}}: {{3}}. Você confirma a presença?",
       {responsavel, filhoComProf, dia}, {"Confirmo", "Preciso remarcar"}, false,
       "Confirmação de consulta (ao responsável)"},
      {"tavik_lembrete_resp", "UTILITY", "Olá, {{1}}! Lembrete da consulta de {{2}} hoje, às {{3}}, em {{4}}. Até logo!",
       {responsavel, filhoComProf, "14:30", endereco}, {}, false, "Lembrete no dia (ao responsável)"},
      {"tavik_lembrete_amanha_resp", "UTILITY",
       "Olá, {{1}}! Lembrete da consulta de {{2}} amanhã, {{3}}, em {{4}}. Até amanhã!",
       {responsavel, filhoComProf, "sexta (09/10), às 07:30", endereco}, {}, false,
       "Lembrete de amanhã (ao responsável)"},
      {"tavik_aniversario_resp", "MARKETING",
       "Olá, {{1}}! Hoje é um dia especial: toda a equipe de {{2}} deseja um feliz aniversário para {{3}}, com muita "
       "saúde e muitos sorrisos! 🎉",
       {responsavel, clinica, filho}, {}, false, "Aniversário (ao responsável)"},
      {"tavik_retorno_resp", "MARKETING",
       "Olá, {{1}}! Já está na hora do retorno de {{2}} ({{3}}). Quer marcar um horário? É só tocar no botão ou "
       "responder esta mensagem.",
       {responsavel, filhoComProf, canal}, {"Quero marcar"}, false, "Retorno (ao responsável)"},
      {"tavik_contato_resp", "UTILITY",
       "Olá, {{1}}! Aqui é de {{2}}, sobre o atendimento de {{3}}. Pode responder esta mensagem para continuarmos a "
       "conversa?",
       {responsavel, clinica, filho}, {}, false, "Retomar conversa (ao responsável)"},
      {"tavik_encaminhamento_agendado", "UTILITY",
       "Olá, {{1}}! Aqui é de {{2}}. O paciente que você encaminhou, {{3}}, está agendado para {{4}}. Obrigado pela "
       "confiança!",
       {colega, quemEscreve, paciente, "quinta-feira (09/10), às 14:30"}, {}, false,
       "Encaminhamento: paciente agendado (ao colega)"},
      {"tavik_encaminhamento_concluido", "UTILITY",
       "Olá, {{1}}! Aqui é de {{2}}. O tratamento do paciente que você encaminhou, {{3}}, foi concluído ({{4}}). "
       "Obrigado pela confiança!",
       {colega, quemEscreve, paciente, "tratamento de canal do dente 36"}, {}, false,
       "Encaminhamento: tratamento concluído (ao colega)"},
      {"tavik_posoperatorio", "UTILITY",
       "Olá, {{1}}! Aqui é de {{2}}. Como você está depois do atendimento de ontem? Se tiver dor forte, inchaço ou "
       "dúvida, responda esta mensagem.",
       {nome, prof}, {"Estou bem", "Tenho dor"}, false, "Pós-operatório (dia seguinte)"},
      {"tavik_posoperatorio_resp", "UTILITY",
       "Olá, {{1}}! Aqui é de {{2}}. Como {{3}} está depois do atendimento de ontem? Se tiver dor forte, inchaço ou "
       "dúvida, responda esta mensagem.",
       {responsavel, prof, filho}, {"Está bem", "Está com dor"}, false, "Pós-operatório (ao responsável)"},
      {"tavik_avaliacao", "MARKETING",
       "Olá, {{1}}! Aqui é de {{2}}. Obrigado pela confiança no tratamento. Se puder, deixe sua avaliação no Google: "
       "{{3}} Ela ajuda outras pessoas a encontrarem um bom atendimento.",
       {nome, clinica, "https://g.page/r/clinica-sorriso-leve/review"}, {}, false, "Pedido de avaliação no Google"},
      {"tavik_encaminhamento_recebido", "UTILITY",
       "Olá, {{1}}! Aqui é de {{2}}. Recebemos o encaminhamento de {{3}}. Avisaremos quando for agendado. Obrigado "
       "pela confiança!",
       {colega, quemEscreve, paciente}, {}, false, "Encaminhamento: recebido (ao colega)"},
  };
  return m;
}

// Linear search by exact name. The pointer leads into the static catalogue, so it stays valid for
// the whole run and must not be freed.
const waModeloDef* waModeloDe(std::string_view n) {
  for (const auto& m : waModelos())
    if (m.nome == n) return &m;
  return nullptr;
}

// An empty status goes out as it is: the template was not found at Meta and was not created just
// now, and the reason, if there is one, tells why.
ojson waModeloSitJSON(const waModeloSit& s) {
  ojson j = {{"nome", s.Nome}, {"rotulo", s.Rotulo}, {"categoria", s.Categoria}, {"status", s.Status}};
  campoSeHouver(j, "motivo", s.Motivo);
  return j;
}

// A failed request on any page gives up the whole list instead of returning part of it: the
// templates not yet read would look missing, and the callers would try to create them again.
Resultado<std::vector<waModeloSit>> waModelosSituacao(const waConfig& c) {
  std::vector<waModeloSit> r;
  // The catalogue's own category stands until Meta's list gives one; the empty status means
  // missing.
  for (const auto& m : waModelos()) r.push_back({m.nome, m.rotulo, m.categoria, "", ""});
  std::string depois;
  // Meta pages its list; a template past the first page must not read as missing
  for (int pagina = 0; pagina < paginasMaximas; ++pagina) {
    std::string caminho = "/" + codificarURL(c.WABA) +
                          "/message_templates?fields=name,status,language,category,rejected_reason&limit=200";
    if (!depois.empty()) caminho += "&after=" + codificarURL(depois);
    auto resposta = waGraph("GET", caminho, c.Token, std::monostate{}, c);
    if (!resposta) return std::unexpected(resposta.error());
    auto j = jsonDecodificar(*resposta);
    if (!j || !j->is_object()) break;
    if (auto d = j->find("data"); d != j->end() && d->is_array())
      for (const auto& t : *d) {
        // Meta keeps one entry per name and language. If the settings say pt_BR, an en_US entry of
        // the same name does not count, and the template remains missing.
        if (waCampo(t, "language") != c.Idioma) continue;
        for (auto& s : r) {
          if (s.Nome != waCampo(t, "name")) continue;
          s.Status = waCampo(t, "status");
          // Meta may file a template under another category than the one asked for, so its answer
          // replaces the catalogue's.
          s.Categoria = waCampo(t, "category");
          std::string motivo = waCampo(t, "rejected_reason");
          // Meta writes "NONE" for a template it did not reject; kept, it would be shown as a
          // reason.
          if (!motivo.empty() && motivo != "NONE") s.Motivo = motivo;
        }
      }
    const json* pag = j->contains("paging") ? &(*j)["paging"] : nullptr;
    depois = pag && pag->contains("cursors") ? waCampo((*pag)["cursors"], "after") : "";
    // The "after" cursor can come on the last page too, so it is "next" that tells whether more
    // follows. Without a cursor the next round would ask for the first page again.
    if (!pag || waCampo(*pag, "next").empty() || depois.empty()) break;
  }
  return r;
}

// Takes two requests: the first opens an upload session under the app, stating length and type;
// the second sends the bytes to that session and gets back the handle that waCriarModelo puts in
// the header's example.
Resultado<std::string> waSubirExemplo(const waConfig& c) {
  auto sessao = waGraph("POST",
                        "/" + codificarURL(c.AppID) + "/uploads?file_length=" + std::to_string(waExemploPdf.size()) +
                            "&file_name=exemplo.pdf&file_type=" + codificarURL("application/pdf"),
                        c.Token, std::monostate{}, c);
  if (!sessao) return std::unexpected(sessao.error());
  std::string id;
  if (auto j = jsonDecodificar(*sessao)) membroTolerante(*j, "id", id);
  // Covers an unreadable answer as well as one without an id, since both leave the string empty.
  if (id.empty()) return falha("a Meta não abriu o envio do exemplo");
  // Meta's session ids begin with "upload:", hence the ":" passed along to codificarURL.
  PedidoHTTP p = waPedido("POST", waBase(c) + "/" + codificarURL(id, ":"));
  // This step takes the token under the "OAuth" scheme. Offset 0 means the file is sent from its
  // first byte, here in a single request.
  p.cabecalhos = {{"Authorization", "OAuth " + c.Token}, {"file_offset", "0"}};
  p.corpo = std::string(waExemploPdf);
  auto r = waPedir(std::move(p), limiteExemplo);
  if (!r) return std::unexpected(r.error());
  std::string h;
  if (auto j = jsonDecodificar(*r)) membroTolerante(*j, "h", h);
  if (h.empty()) return falha("a Meta não devolveu o exemplo");
  return h;
}

// Builds the components in the order header, body, buttons, leaving out the header or the buttons
// when the template has none. Success means only that Meta took the request; approval comes later
// and is read by waModelosSituacao.
Resultado<void> waCriarModelo(const waConfig& c, const waModeloDef& m) {
  ojson componentes = ojson::array();
  if (m.comDoc) {
    // The upload comes first because the header must carry its handle; if it fails, nothing is
    // created.
    auto h = waSubirExemplo(c);
    if (!h) return std::unexpected(h.error());
    componentes.push_back({{"type", "HEADER"}, {"format", "DOCUMENT"}, {"example", {{"header_handle", ojson::array({*h})}}}});
  }
  // Meta wants body_text as a list of sample sets, so the values sit in a second array:
  // tavik_documento gives [["Ana", "sua receita"]].
  componentes.push_back(
      {{"type", "BODY"}, {"text", m.texto}, {"example", {{"body_text", ojson::array({ojson(m.exemplo)})}}}});
  if (!m.botoes.empty()) {
    ojson botoes = ojson::array();
    for (const auto& b : m.botoes) botoes.push_back({{"type", "QUICK_REPLY"}, {"text", b}});
    componentes.push_back({{"type", "BUTTONS"}, {"buttons", botoes}});
  }
  ojson corpo = {{"name", m.nome}, {"language", c.Idioma}, {"category", m.categoria}, {"components", componentes}};
  auto r = waGraph("POST", "/" + codificarURL(c.WABA) + "/message_templates", c.Token, corpo, c);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Changes the list in place, so a caller can show the outcome without asking Meta again. One
// failure does not stop the templates after it.
void waCriarFaltantes(std::vector<waModeloSit>& lista, const waConfig& c) {
  for (auto& s : lista) {
    const waModeloDef* m = waModeloDe(s.Nome);
    if (!s.Status.empty() || !m) continue;
    {
      // The lock covers only the check and the mark, not the requests to Meta. Marking before the
      // request keeps a second caller, such as the page while the periodic check runs, from
      // creating the same template.
      std::lock_guard g(memoriaTrava);
      auto& quando = memoria[c.WABA + "|" + c.Idioma + "|" + s.Nome];
      auto agora = relogio::agoraSistema();
      // A key just inserted holds the default Instante, which stands for never tried.
      if (quando != relogio::Instante{} && dentroDeDozeHoras(quando, agora)) continue;
      // Failures count as tries too: one that fails at 10:00 is not repeated before 22:00.
      quando = agora;
    }
    if (auto r = waCriarModelo(c, *m); !r) {
      s.Motivo = r.error().msg;
      logar("whatsapp: criar o modelo {}: {}", s.Nome, r.error().msg);
    } else {
      // Spares a new reading of the list: a template just accepted waits for Meta's approval.
      s.Status = "PENDING";
    }
  }
}

void waModelosNovos(const std::string& pasta) {
  if (papel() == "estacao") return;
  auto agora = relogio::agoraSistema();
  if (auto u = ultimaConferencia.find(pasta); u != ultimaConferencia.end() && dentroDeDozeHoras(u->second, agora))
    return;
  waConfig c = waLer(pasta);
  if (c.PhoneID.empty() || c.Token.empty() || c.WABA.empty()) return;
  // Set after the settings are found complete, so an account still being filled in is looked at
  // again on the next call. Set before the request, so a failing Meta is not asked again for 12
  // hours.
  ultimaConferencia[pasta] = agora;
  auto lista = waModelosSituacao(c);
  if (!lista) {
    logar("whatsapp: conferir os modelos: {}", lista.error().msg);
    return;
  }
  waCriarFaltantes(*lista, c);
}
