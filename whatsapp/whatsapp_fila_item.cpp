#include "whatsapp/whatsapp_fila_item.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/texto.hpp"
#include "data/dados.hpp"
#include "shell/telefone.hpp"
#include "whatsapp/whatsapp_enc.hpp"
#include "whatsapp/whatsapp_ler.hpp"
#include "whatsapp/whatsapp_lgpd.hpp"
#include "whatsapp/whatsapp_modelos.hpp"
#include "whatsapp/whatsapp_texto.hpp"

namespace {
namespace ch = std::chrono;

std::string dataTexto(ch::year_month_day d) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return b;
}
ch::year_month_day diaDe(const DataHora& a) {
  return ch::year_month_day{ch::year{a.ano}, ch::month{unsigned(a.mes)}, ch::day{unsigned(a.dia)}};
}
std::string hoje(const DataHora& a) { return dataTexto(diaDe(a)); }
std::string amanha(const DataHora& a) { return dataTexto(ch::sys_days{diaDe(a)} + ch::days{1}); }
// One year before, as YYYY-MM-DDTHH:MM:SS; 29 February falls back to the 28th.
std::string umAnoAntes(const DataHora& a) {
  auto d = diaDe(a) - ch::years{1};
  if (!d.ok()) d = d.year() / d.month() / ch::last;
  char b[16];
  std::snprintf(b, sizeof b, "T%02d:%02d:%02d", a.hora, a.minuto, a.segundo);
  return dataTexto(d) + b;
}
bool comeca(std::string_view s, std::string_view p) { return s.starts_with(p); }

const Colecao* colecao(const Banco& b, const char* k) {
  auto c = b.colecoes.find(k);
  return c == b.colecoes.end() ? nullptr : &c->second;
}

// The outgoing log records of the item's kind that did not fail, in scan order, each decoded.
template <class F>
void saidasDoTipo(const Banco& b, const wfItem& item, F&& f) {
  const Colecao* wa = colecao(b, "wa");
  if (!wa) return;
  for (const auto& [id, bytes] : *wa) {
    auto r = waLerReg(bytes);
    if (!r || waTxt(*r, "dir") != "out" || waTxt(*r, "tipo") != item.Tipo || waTxt(*r, "st") == "falhou") continue;
    if (f(*r)) return;
  }
}

bool textos(const json& j, const char* k, std::vector<std::string>& out) {
  auto v = j.find(k);
  if (v == j.end() || v->is_null()) return true;
  if (!v->is_array()) return false;
  for (const auto& e : *v) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}
bool texto(const json& j, const char* k, std::string& out) {
  auto v = j.find(k);
  if (v == j.end() || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}
}  // namespace

json wfItemJSON(const wfItem& i) {
  json j = {{"chave", i.Chave}, {"tipo", i.Tipo},     {"quando", i.Quando}, {"ate", i.Ate},
            {"para", i.Para},   {"modelo", i.Modelo}, {"params", i.Params}};
  if (!i.Payload.empty()) j["payload"] = i.Payload;
  for (auto [k, v] : {std::pair{"pid", &i.Pid}, {"appt", &i.Appt}, {"data", &i.Data}, {"hora", &i.Hora}, {"ref", &i.Ref}})
    if (!v->empty()) j[k] = *v;
  return j;
}

std::optional<wfItem> wfItemDe(const json& j) {
  if (!j.is_object()) return std::nullopt;
  wfItem i;
  bool ok = texto(j, "chave", i.Chave) && texto(j, "tipo", i.Tipo) && texto(j, "quando", i.Quando) &&
            texto(j, "ate", i.Ate) && texto(j, "para", i.Para) && texto(j, "modelo", i.Modelo) &&
            textos(j, "params", i.Params) && textos(j, "payload", i.Payload) && texto(j, "pid", i.Pid) &&
            texto(j, "appt", i.Appt) && texto(j, "data", i.Data) && texto(j, "hora", i.Hora) && texto(j, "ref", i.Ref);
  if (!ok) return std::nullopt;
  return i;
}

std::vector<std::string> wfDiaRelativo(const DataHora& agora, const wfItem& item) {
  if (item.Tipo != "confirmacao" || item.Data.empty() || item.Params.size() < 3) return item.Params;
  std::string_view resto = item.Params[2];
  if (comeca(resto, "hoje, ")) resto.remove_prefix(6);
  if (comeca(resto, "amanhã, ")) resto.remove_prefix(std::string_view("amanhã, ").size());
  auto p = item.Params;
  if (item.Data == hoje(agora))
    p[2] = "hoje, " + std::string(resto);
  else if (item.Data == amanha(agora))
    p[2] = "amanhã, " + std::string(resto);
  else
    p[2] = std::string(resto);
  return p;
}

std::string wfTextoComposto(const DataHora& agora, const wfItem& item) {
  const waModeloDef* m = waModeloDe(item.Modelo);
  if (!m) return "";
  auto p = wfDiaRelativo(agora, item);
  for (auto& v : p) v = waParam(v);
  return m->montar(p);
}

std::string wfConsultaOk(const wfItem& item) {
  if (item.Appt.empty()) return "";
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  // Unreadable data lets the item go: the send itself will tell.
  if (!bancoCarregar(*b)) return "";
  const Colecao* as = colecao(*b, "appts");
  auto a = as ? as->find(item.Appt) : Colecao::const_iterator{};
  if (!as || a == as->end()) return "consulta apagada";
  auto r = waLerReg(a->second);
  std::string data = r ? waTxt(*r, "date") : "", hora = r ? waTxt(*r, "time") : "", st = r ? waTxt(*r, "status") : "";
  if (data != item.Data || hora != item.Hora) return "consulta mudou de horário";
  if (st == "agendado") return "";
  if (st == "confirmado") return item.Tipo == "confirmacao" ? "já confirmada" : "";
  return "consulta " + st;
}

std::string wfPular(const DataHora& agora, const wfItem& item) {
  std::string composto = wfTextoComposto(agora, item), chavePara = chaveTel(item.Para), dia = hoje(agora),
              corte = umAnoAntes(agora);
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return "";
  if (!item.Pid.empty() && !comeca(item.Tipo, "encaminhamento_")) {
    const Colecao* ps = colecao(*b, "patients");
    auto p = ps ? ps->find(item.Pid) : Colecao::const_iterator{};
    if (ps && p != ps->end() && waPacSemAuto(p->second)) return "o paciente pediu para não receber mensagens automáticas";
  }
  if (std::string t = waNumSemAutoTrava(*b, item.Para); !t.empty()) return t;
  std::string motivo;
  saidasDoTipo(*b, item, [&](const json& r) {
    bool mesmoTel = !chavePara.empty() && chavePara == chaveTel(waTxt(r, "tel"));
    std::string em = waTxt(r, "em");
    if (mesmoTel && item.Appt.empty() && comeca(em, dia) && waTxt(r, "texto") == composto)
      motivo = "a mesma mensagem já saiu hoje para este número";
    else if (item.Tipo == "avaliacao" && !(em < corte) &&
             (mesmoTel || (!item.Pid.empty() && item.Pid == waTxt(r, "pid"))))
      motivo = "o pedido de avaliação já saiu para este paciente nos últimos 12 meses";
    return !motivo.empty();
  });
  return motivo;
}

bool wfJaSaiuHoje(const DataHora& agora, const wfItem& item) {
  if (item.Appt.empty() || !waModeloDe(item.Modelo)) return false;
  std::string composto = wfTextoComposto(agora, item), chavePara = chaveTel(item.Para), dia = hoje(agora);
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return false;
  bool saiu = false;
  saidasDoTipo(*b, item, [&](const json& r) {
    saiu = waTxt(r, "appt") == item.Appt && comeca(waTxt(r, "em"), dia) && waTxt(r, "texto") == composto &&
           chaveTel(waTxt(r, "tel")) == chavePara;
    return saiu;
  });
  return saiu;
}

namespace {
std::string doCartao(wfItem& item, const json& cartao, const std::string& nome) {
  if (!encGancho::wfEncDoCartao) return "";
  json j = wfItemJSON(item);
  std::string r = encGancho::wfEncDoCartao(j, cartao, nome);
  if (auto novo = wfItemDe(j)) item = std::move(*novo);
  return r;
}
std::string txt(const json& j, const char* k) {
  auto v = j.is_object() ? j.find(k) : j.end();
  return v != j.end() && v->is_string() ? v->get<std::string>() : "";
}
}  // namespace

std::string wfEncConferir(wfItem& item) {
  if (!comeca(item.Tipo, "encaminhamento_")) return "";
  bool recebido = item.Tipo == "encaminhamento_recebido";
  if (recebido && encGancho::encCartaoDoEnvio)
    if (auto c = encGancho::encCartaoDoEnvio(item.Ref)) return doCartao(item, *c, txt(*c, "colega"));
  std::optional<waEncPaciente> pac = encGancho::wfEncPaciente ? encGancho::wfEncPaciente(item.Pid) : std::nullopt;
  bool convidado = false;
  if (pac && pac->encQR && pac->encQR->is_object()) {
    auto av = pac->encQR->find("avisar");
    convidado = av != pac->encQR->end() && av->is_boolean() && av->get<bool>() &&
                chaveTel(txt(*pac->encQR, "colegaTel")) == chaveTel(item.Para);
  }
  if (!convidado && !(recebido && item.Pid.empty())) {
    auto c = encGancho::encCartaoAceito ? encGancho::encCartaoAceito(item.Para) : std::nullopt;
    if (!c)
      return "o colega não aceitou receber os avisos automáticos neste número (no prontuário: Convidar o colega "
             "para receber os avisos)";
    std::string chaveCartao = chaveTel(txt(*c, "tel"));
    const json aceite = c->value("aceite", json::object());
    std::string antes = txt(aceite, "antes");
    if (pac && !pac->encQR &&
        !chaveTel(pac->encTel).empty() &&
        (chaveTel(pac->encTel) == chaveCartao || (!antes.empty() && chaveTel(pac->encTel) == chaveTel(antes)))) {
      std::string nome = aparado(txt(aceite, "nome"));
      return doCartao(item, *c, nome.empty() ? txt(*c, "colega") : nome);
    }
    return "o prontuário não tem este colega no Telefone do dentista";
  }
  if (!recebido) return "";
  auto c = encGancho::encCartaoDoTel ? encGancho::encCartaoDoTel(item.Para) : std::nullopt;
  if (c && waNumCompleto(txt(*c, "tel")).size() > 11) return doCartao(item, *c, txt(*c, "colega"));
  return "o número do aviso não é o WhatsApp de nenhum cartão de encaminhamento (Configurações → Encaminhamentos)";
}
