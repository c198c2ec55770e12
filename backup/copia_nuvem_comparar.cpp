/*
 * Compares the clinic data on this computer with one version in the cloud and tells which side has
 * less or older data. cnCompararRota checks the request, obtains the secrets from cnSegredosPara
 * and passes them to cnComparar, which needs them to open the version's blocks. Both sides are
 * reduced to a cnLado by the same function, so patient counts and save times follow the same
 * rules. The result fills one cnComparacao, which is then turned into JSON or into the warning
 * text. The clinic data is only read.
 */
#include "backup/copia_nuvem_comparar.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "backup/copia_nuvem_baixar.hpp"
#include "backup/copia_nuvem_erros.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"

using namespace std::chrono_literals;

namespace {
const char* const msgSenhaNaoAbre =
    "A senha de segurança (ou a chave de recuperação) não abre a cópia na nuvem. Confira e tente de novo.";
const char* const msgDigiteSenha =
    "Digite a senha de segurança (ou a chave de recuperação) para comparar com a cópia na nuvem.";
const char* const msgVersaoSumiu = "Esta versão não está mais na nuvem.";
const char* const msgDadosEstragados = "os dados desta versão vieram estragados ou adulterados da nuvem";

// Builds a refusal with its own HTTP status and, where given, a code besides the text, such as
// "senha" with 428.
Erro recusa(int status, std::string msg, std::string codigo = "") {
  cnErro e;
  e.status = status;
  e.mensagem = std::move(msg);
  e.codigo = std::move(codigo);
  return erroCn(std::move(e));
}

ojson ladoJSON(const cnLado& l) { return {{"pacientes", l.pacientes}, {"mudou", l.mudou}, {"tem", l.tem}}; }

// "dados"."patients" of a clinic data file, or null when the bytes are not one.
const json* pacientesDe(const json& doc) {
  // Null means the bytes are not a data file; an empty object means a valid file without patients.
  // So {"dados":null} gives zero patients, while {"dados":[]} gives null. The empty object is
  // static so its pointer outlives the call; the other pointer refers into doc, which must stay
  // alive.
  if (!doc.is_object()) return nullptr;
  static const json vazio = json::object();
  auto d = doc.find("dados");
  if (d == doc.end() || d->is_null()) return &vazio;
  if (!d->is_object()) return nullptr;
  auto p = d->find("patients");
  if (p == d->end() || p->is_null()) return &vazio;
  return p->is_object() ? &*p : nullptr;
}

std::string contagem(int64_t n) { return n == 1 ? "1 paciente" : std::to_string(n) + " pacientes"; }

struct VersaoServico {
  std::string id, criada, computador;
};
}  // namespace

// Empty texts are left out, and a missing "nuvem" means no version was compared. Counts and flags
// are written even when zero or false.
ojson cnComparacaoJSON(const cnComparacao& c) {
  ojson j = {{"aqui", ladoJSON(c.Aqui)}};
  if (c.Nuvem) j["nuvem"] = ladoJSON(*c.Nuvem);
  if (!c.Versao.empty()) j["versao"] = c.Versao;
  if (!c.Criada.empty()) j["criada"] = c.Criada;
  if (!c.Computador.empty()) j["computador"] = c.Computador;
  j["versoes"] = c.Versoes;
  if (!c.Ultima.empty()) j["ultima"] = c.Ultima;
  if (!c.BaseNome.empty()) j["baseNome"] = c.BaseNome;
  j["baseEste"] = c.BaseEste;
  j["baseAtivo"] = c.BaseAtivo;
  j["menosAqui"] = c.MenosAqui;
  j["maisAqui"] = c.MaisAqui;
  j["soAqui"] = c.SoAqui;
  return j;
}

// A typed secret decides alone: if it does not open the key file the answer is 400, even when this
// computer holds working secrets. Without one, the local backup's secrets are tried, then those of
// the sync, and last comes the 428 that asks for the password.
Resultado<std::shared_ptr<const cnSegredos>> cnSegredosPara(const std::string& segredo) {
  std::string limpo = aparado(segredo);
  if (!limpo.empty()) {
    auto chaves = cnBaixarChaves(paradaDoPrograma());
    if (!chaves) return std::unexpected(chaves.error());
    auto chave = chaves->abrir(limpo);
    // The trimmed text is tried first, then the text as typed, in case the spaces belong to the
    // password. Both tries use the same downloaded key file.
    if (!chave && limpo != segredo) chave = chaves->abrir(segredo);
    if (!chave) return std::unexpected(recusa(400, msgSenhaNaoAbre));
    return cnDerivarSegredos(*chave);
  }
  cnEstado e = cnLer();
  // A failure to get the local secrets is not returned; it falls through to the sync's.
  if (e.ligada && !e.chave.empty())
    if (auto s = cnSegredosLocal(e)) return s;
  if (gancho::scSegredos)
    if (auto s = gancho::scSegredos(); s && *s) return s;
  return std::unexpected(recusa(428, msgDigiteSenha, "senha"));
}

// Fills out step by step, so an error can leave it partly filled. An account with no versions is a
// success with Nuvem unset.
Resultado<void> cnComparar(const cnSegredos& seg, const std::string& versao, cnComparacao& out) {
  // No open database and a failed read both become empty text, which counts as no data here.
  if (auto banco = bancoAberto()) out.dadosAqui = lerDados(*banco).value_or("");
  out.Aqui = cnLadoDeDados(out.dadosAqui);

  json resp;
  if (auto r = cnPedirInsistindoCtx(paradaDoPrograma(), "GET", "/api/nuvem/versoes", std::nullopt, {}, &resp, 60s);
      !r)
    return std::unexpected(r.error());
  cnEstadoServico servico = cnEstadoServicoDe(resp);
  std::vector<VersaoServico> lista;
  if (auto l = resp.find("lista"); resp.is_object() && l != resp.end() && l->is_array())
    for (const auto& v : *l) {
      VersaoServico x;
      if (v.is_object()) {
        membroTolerante(v, "id", x.id);
        membroTolerante(v, "criada", x.criada);
        membroTolerante(v, "computador", x.computador);
      }
      // An entry that is not an object is kept with empty fields, so Versoes counts the whole
      // list. If it is the one chosen, the id check below stops it.
      lista.push_back(std::move(x));
    }
  out.Versoes = int64_t(lista.size());
  out.Ultima = servico.Ultima;
  out.BaseNome = servico.BaseNome;
  out.BaseEste = servico.Base;
  // True only for another computer: a base exists, it is not this one, and it gave a sign within
  // the last 14 days.
  out.BaseAtivo = servico.TemBase && !servico.Base && cnBaseAtivoSt(servico);
  if (lista.empty()) return {};

  // Without a requested id the first listed version is taken. The pointer refers into lista, which
  // must not change from here on.
  const VersaoServico* v = versao.empty() ? &lista.front() : nullptr;
  for (const auto& x : lista)
    if (!v && x.id == versao) v = &x;
  if (!v) return std::unexpected(recusa(404, msgVersaoSumiu));
  // the id goes into a request's path
  if (!cnVersaoValida(v->id)) return falha("a nuvem listou uma versão com id inválido");
  out.Versao = v->id;
  out.Criada = v->criada;
  out.Computador = v->computador;

  auto dados = cnDadosDaVersao(paradaDoPrograma(), seg, v->id);
  if (!dados) return std::unexpected(dados.error());
  cnLado nuvem = cnLadoDeDados(*dados);
  out.Nuvem = nuvem;
  out.SoAqui = cnPacientesSoAqui(out.dadosAqui, *dados);
  const cnLado& aqui = out.Aqui;
  // Both flags can be true at once: 10 patients saved at 200 here against 12 saved at 100 in the
  // cloud gives fewer here, but also newer here. For MenosAqui, save times count only when both
  // are above zero.
  out.MenosAqui = nuvem.tem && (!aqui.tem || nuvem.pacientes > aqui.pacientes ||
                                (aqui.mudou > 0 && nuvem.mudou > 0 && nuvem.mudou > aqui.mudou));
  out.MaisAqui = aqui.tem && (!nuvem.tem || nuvem.pacientes < aqui.pacientes || nuvem.mudou < aqui.mudou);
  return {};
}

// Joins the blocks of the first "tavik" entry named "dados.json" in manifest order. A version
// without that file gives empty text and no error, which cnLadoDeDados reads as a side with no
// data. One block that fails discards the whole result, so partial data is not returned.
Resultado<std::string> cnDadosDaVersao(std::stop_token ctx, const cnSegredos& seg, const std::string& versao) {
  auto m = cnBaixarManifesto(ctx, seg, versao);
  if (!m) return std::unexpected(m.error());
  std::string dados;
  for (const auto& a : m->arquivos) {
    if (a.r != "tavik" || a.c != "dados.json") continue;
    for (const auto& b : a.b) {
      auto obj = cnPedirInsistindoCtx(ctx, "GET", "/api/nuvem/bloco/" + b.i, std::nullopt, {}, nullptr, 300s);
      if (!obj) return std::unexpected(obj.error());
      auto carga = seg.abrirBloco(b.i, *obj);
      if (!carga) return falha(msgDadosEstragados);
      dados += *carga;
    }
    break;
  }
  return dados;
}

// Counts and time are set only after every check passed; otherwise the default cnLado comes back
// with tem unset. For example, {"salvo_em":5,"dados":{"patients":{"a":{},"b":null}}} gives 1
// patient and mudou 5, since null entries do not count.
cnLado cnLadoDeDados(std::string_view bytes) {
  cnLado l;
  if (aparar(bytes).empty()) return l;
  auto doc = jsonDecodificar(bytes);
  if (!doc || !doc->is_object()) return l;
  int64_t salvo = 0;
  if (!membro(*doc, "salvo_em", salvo)) return l;
  const json* p = pacientesDe(*doc);
  if (!p) return l;
  for (const auto& [id, v] : p->items())
    if (!v.is_null()) ++l.pacientes;
  l.mudou = salvo;
  l.tem = true;
  return l;
}

// Skips null entries as cnLadoDeDados does, but does not look at "salvo_em". Unreadable bytes give
// an empty set.
std::set<std::string> cnIDsPacientes(std::string_view bytes) {
  std::set<std::string> ids;
  auto doc = jsonDecodificar(bytes);
  const json* p = doc ? pacientesDe(*doc) : nullptr;
  if (p)
    for (const auto& [id, v] : p->items())
      if (!v.is_null()) ids.insert(id);
  return ids;
}

// With a, b, c here and b, c, d in the version the result is 1. If the version is unreadable, all
// patients here count.
int64_t cnPacientesSoAqui(std::string_view aqui, std::string_view versao) {
  auto daVersao = cnIDsPacientes(versao);
  int64_t n = 0;
  for (const auto& id : cnIDsPacientes(aqui))
    if (!daVersao.contains(id)) ++n;
  return n;
}

// The later of the two times; one that does not parse is ignored, and with neither there is no
// sign.
std::optional<relogio::Instante> cnBaseSinal(const cnEstadoServico& s) {
  auto u = lerRFC3339(s.Ultima), v = lerRFC3339(s.BaseVisto);
  if (u && v) return std::max(*u, *v);
  return u ? u : v;
}

// Exactly 14 days is already inactive, as is having no sign at all. A time ahead of this clock
// counts as active.
bool cnBaseAtivoSt(const cnEstadoServico& s) {
  auto t = cnBaseSinal(s);
  return t && relogio::agoraSistema() - *t < std::chrono::days(14);
}

// The id tied to the folder wins; empty or "-" falls back to the account state, read under its
// lock.
std::string cnContaDaPasta() {
  std::string id = idDaPasta();
  if (!id.empty() && id != "-") return id;
  std::lock_guard g(contaTrava);
  return contaLer().conta;
}

std::string cnDataMs(int64_t ms) {
  if (ms <= 0) return "sem data";
  DataHora d = localDe(relogio::Instante(std::chrono::milliseconds(ms)));
  return fmt::format("{:02}/{:02}/{:04} às {:02}:{:02}", d.dia, d.mes, d.ano, d.hora, d.minuto);
}

// A missing cloud side is replaced by an empty cnLado, so the sentence can still be built.
std::string cnMsgDesatualizado(const cnComparacao& c) {
  std::string r = "Este computador tem menos dados (ou dados mais antigos) que a cópia na nuvem da clínica. Aqui: ";
  if (c.Aqui.tem)
    r += contagem(c.Aqui.pacientes) + ", última mudança em " + cnDataMs(c.Aqui.mudou);
  else
    r += "nenhum dado do Tavik";
  cnLado nuvem = c.Nuvem.value_or(cnLado{});
  r += ". Na nuvem: " + contagem(nuvem.pacientes) + ", última mudança em " + cnDataMs(nuvem.mudou);
  if (!c.Computador.empty()) r += ", do computador " + c.Computador;
  return r +
         ". Por isso ele não passa a fazer a cópia: ela ficaria com os dados velhos. Nada foi mudado. Para "
         "usar os dados da clínica aqui, traga-os da nuvem (Configurações → Cópia de segurança → Trazer "
         "dados da nuvem).";
}

void cnCompararRota(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = corpoJSON(p, r, 4096);
  if (!corpo) return;
  std::string segredo, versao;
  if (!corpo->is_object() || !membroSemCaixa(*corpo, "segredo", segredo) ||
      !membroSemCaixa(*corpo, "versao", versao))
    return textoResp(r, 400, "pedido inválido");
  // Checked before the secrets, so a malformed id costs no download or key derivation. Empty is
  // allowed and means the first listed version.
  if (!versao.empty() && !cnVersaoValida(versao)) return textoResp(r, 400, "versão inválida");
  auto seg = cnSegredosPara(segredo);
  if (!seg) return cnResponderErro(r, seg.error());
  cnComparacao c;
  if (auto e = cnComparar(**seg, versao, c); !e) return cnResponderErro(r, e.error());
  jsonResp(r, 200,
           ojson{{"ok", true}, {"comparacao", cnComparacaoJSON(c)},
                 {"sincroniza", gancho::scLigada && gancho::scLigada()}});
}
