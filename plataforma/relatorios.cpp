/*
 * Collects error reports into one JSON queue file and schedules their upload. relatar scrubs the
 * texts, derives an identity from them and then, under relTrava, reads the file, merges or rejects
 * repeats, applies the limits and writes the file back. The first new report marks a send and
 * starts a background task that waits five seconds before calling the upload hook; reports filed
 * meanwhile share that send. The page's own failures enter through the "/conta/erro" route and
 * follow the same path.
 */
#include "plataforma/relatorios.hpp"

#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/config.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "base/log.hpp"
#include "plataforma/recuperar.hpp"
#include "base/relogio.hpp"
#include "plataforma/sistema.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "base/tarefas.hpp"
#include "plataforma/versao.hpp"
#include "base/resumo.hpp"

TravaOrdenada relTrava{posto::arquivo, "relTrava"};

namespace {
// Module state under relTrava: the filing times of the last hour and the send-pending flag.
std::deque<relogio::Instante> anotados;
// True from the scheduling of a send until its wait ends, so a burst of reports starts a single
// task.
bool envioMarcado = false;

// Drops every byte that does not start a well-formed UTF-8 sequence.
std::string soUTF8Valido(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = sequenciaUTF8(s, i);
    if (n) r.append(s.substr(i, n));
    i += n ? n : 1;
  }
  return r;
}

// The first n code points of a valid UTF-8 text.
std::string_view primeiros(std::string_view s, size_t n) {
  size_t i = 0;
  // Only lead bytes count; continuation bytes (10xxxxxx) are passed over, so the cut never splits
  // a character. For "ção" with n = 1 the loop stops at i = 2, just after the two bytes of "ç".
  for (; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n-- == 0) break;
  return s.substr(0, i);
}

struct Regra {
  std::unique_ptr<RE2> re;
  std::string troca;
};

const std::vector<Regra>& regrasFixas() {
  static const auto* r = [] {
    auto* v = new std::vector<Regra>;
    auto add = [&](const char* p, const char* t) { v->push_back({std::make_unique<RE2>(p), t}); };
    // a second escape level for RE2's own rewrite syntax
    add(R"re((?i)(file:/{2,3})?\b[a-z]:[\\/][^\s"'<>|]*)re", "<caminho>");
    add(R"re(\\\\[^\s"'<>|]+)re", "<caminho>");
    add(R"re((?i)(file://)?/(home|users|root|mnt|media|tmp|var/folders)/[^\s"'<>|]*)re", "<caminho>");
    add(R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})re", "<e-mail>");
    add(R"re(blob:http://[^\s"')]+)re", "blob:<arquivo>");
    add(R"re((https?://[^\s"'?#]+)[?#][^\s"')]*)re", "\\1");
    // Needs a digit at both ends and at least eight digits or separators between them: ten
    // characters are replaced, nine stay.
    add(R"re(\d[\d.\-/]{8,}\d)re", "<número>");
    return v;
  }();
  return *r;
}

// The user's name on this system: "USERNAME" where it is set, else the POSIX "USER".
std::string nomeDoUsuario() {
  std::string n = envSempre("USERNAME");
  return n.empty() ? envSempre("USER") : n;
}

}  // namespace

bool relEnvioMarcado() { return envioMarcado; }

ojson relItemJSON(const relItem& r, bool comConta) {
  ojson j;
  j["hash"] = r.hash;
  j["tipo"] = r.tipo;
  j["area"] = r.area;
  j["mensagem"] = r.mensagem;
  campoSeHouver(j, "pilha", r.pilha);
  campoSeHouver(j, "placa", r.placa);
  campoSeHouver(j, "windows", r.windows);
  j["versao"] = r.versao;
  campoSeHouver(j, "build", r.build);
  j["vezes"] = r.vezes;
  j["quando"] = r.quando;
  if (comConta) campoSeHouver(j, "conta", r.conta);
  return j;
}

relItem relItemDe(const json& j) {
  relItem r;
  if (!j.is_object()) return r;
  membroTolerante(j, "hash", r.hash);
  membroTolerante(j, "tipo", r.tipo);
  membroTolerante(j, "area", r.area);
  membroTolerante(j, "mensagem", r.mensagem);
  membroTolerante(j, "pilha", r.pilha);
  membroTolerante(j, "placa", r.placa);
  membroTolerante(j, "windows", r.windows);
  membroTolerante(j, "versao", r.versao);
  membroTolerante(j, "build", r.build);
  membroTolerante(j, "vezes", r.vezes);
  membroTolerante(j, "quando", r.quando);
  membroTolerante(j, "conta", r.conta);
  return r;
}

std::string arqRelatorios() {
  std::string base = gancho::pastaBase ? gancho::pastaBase() : pastaBaseSistema();
  return base + "/Conta/relatorios.json";
}

// Takes no lock itself: a caller that writes the result back must hold relTrava over both steps,
// or a report filed in between is lost.
relFila relLer() {
  relFila f;
  auto v = lerJSONValor(arqRelatorios());
  if (!v || !v->is_object()) return f;
  if (auto it = v->find("fila"); it != v->end() && it->is_array())
    for (const auto& i : *it) f.fila.push_back(relItemDe(i));
  if (auto it = v->find("enviados"); it != v->end() && it->is_object())
    for (const auto& [h, t] : it->items())
      if (t.is_string()) f.enviados[h] = t.get<std::string>();
  return f;
}

Resultado<void> relGravar(const relFila& f) {
  ojson j;
  j["fila"] = ojson::array();
  for (const auto& i : f.fila) j["fila"].push_back(relItemJSON(i, true));
  j["enviados"] = ojson::object();
  for (const auto& [h, t] : f.enviados) j["enviados"][h] = t;
  return gravarJSON(arqRelatorios(), j);
}

bool relatoriosLigados() {
  if (!gancho::nuvemServidor || gancho::nuvemServidor().empty()) return false;
  // A hook that is not set counts as reports switched on.
  return !(gancho::semRelatorios && gancho::semRelatorios());
}

// Deletes the whole file, so the identities already sent are forgotten too and a repeat can be
// filed again at once.
void relatoriosLimparFila() {
  std::lock_guard g(relTrava);
  std::error_code ec;
  std::filesystem::remove(caminhoFs(arqRelatorios()), ec);
}

// The order matters: known folders go before the user's name, because a name replaced inside a
// path would keep the folder from matching. The cut comes after the rules, since half an e-mail
// address would no longer match its pattern.
std::string relLimpar(const std::string& texto, size_t limite) {
  std::string s = soUTF8Valido(texto);
  std::vector<std::string> pastas;
  if (gancho::pastaDados) pastas.push_back(gancho::pastaDados());
  if (gancho::pastaBase) pastas.push_back(gancho::pastaBase());
  for (const char* v : {"USERPROFILE", "LOCALAPPDATA", "HOME"}) pastas.push_back(envSempre(v));
  for (const auto& p : pastas) {
    // Skips unset variables and bare roots such as "C:\" (three characters); an empty folder would
    // leave a pattern that swallows nearly any text.
    if (p.size() <= 3) continue;
    std::string barras = p;
    std::replace(barras.begin(), barras.end(), '\\', '/');
    for (const auto& forma : {p, barras}) {
      // the folder is quoted: its text never acts as a pattern
      RE2 re(RE2::QuoteMeta(forma) + R"([^"'<>|\r\n]*)");
      if (re.ok()) RE2::GlobalReplace(&s, re, "<caminho>");
    }
  }
  // Names of one or two bytes are left alone, as they would match ordinary short words.
  if (std::string u = nomeDoUsuario(); u.size() > 2) {
    RE2 re("(?i)\\b" + RE2::QuoteMeta(u) + "\\b");
    if (re.ok()) RE2::GlobalReplace(&s, re, "<usuário>");
  }
  for (const auto& r : regrasFixas()) RE2::GlobalReplace(&s, *r.re, r.troca);
  if (pontosDeCodigo(s) > limite) s = std::string(primeiros(s, limite)) + "…";
  return aparado(s);
}

std::string relResumo(const std::string& tipo, const std::string& area,
                      const std::string& mensagem, const std::string& pilha) {
  // Drops ":12" and ":12:5", so "app.js:12:5" and "app.js:80:3" give the same identity.
  static const RE2 numeros(R"(:\d+(:\d+)?)");
  std::string m = mensagem;
  RE2::GlobalReplace(&m, numeros, "");
  std::string linhas;
  size_t ini = 0;
  // Only the first three stack lines count, so the same failure reached through different outer
  // callers still merges. An empty stack runs one round and adds nothing.
  for (int i = 0; i < 3 && ini <= pilha.size(); ++i) {
    size_t fim = pilha.find('\n', ini);
    if (fim == std::string::npos) fim = pilha.size();
    if (i) linhas += "\n";
    linhas += pilha.substr(ini, fim - ini);
    ini = fim + 1;
  }
  RE2::GlobalReplace(&linhas, numeros, "");
  return hexSHA256(tipo + "|" + area + "|" + m + "|" + linhas).substr(0, 16);
}

void relatar(const std::string& tipo, const std::string& area, const std::string& mensagem,
             const std::string& pilha, const std::string& placa) {
  if (!relatoriosLigados()) return;
  relItem r;
  r.tipo = tipo;
  r.area = relLimpar(area, 40);
  r.mensagem = relLimpar(mensagem, 500);
  r.pilha = relLimpar(pilha, 4000);
  r.placa = relLimpar(placa, 200);
  r.windows = versaoWindows();
  r.versao = TAVIK_VERSAO;
  r.build = gancho::buildAtual ? gancho::buildAtual() : 0;
  auto agora = relogio::agoraSistema();
  r.quando = textoRFC3339(agora, true);
  if (r.mensagem.empty()) return;
  // Hashed after scrubbing, from type, area, message and stack only: the same failure in another
  // version or on another graphics card string keeps its identity.
  r.hash = relResumo(r.tipo, r.area, r.mensagem, r.pilha);
  if (gancho::contaComToken) r.conta = gancho::contaComToken();

  bool jaMarcado = false;
  {
    std::lock_guard g(relTrava);
    relFila f = relLer();
    // A report still waiting only gains a count: it keeps its first time, uses up none of the
    // hourly allowance and schedules no send.
    for (auto& i : f.fila) {
      if (i.hash != r.hash) continue;
      ++i.vezes;
      (void)relGravar(f);
      return;
    }
    if (auto it = f.enviados.find(r.hash); it != f.enviados.end()) {
      // An identity sent less than 24 hours ago is dropped; a stored time that cannot be read does
      // not hold the report back.
      auto quando = lerRFC3339(it->second);
      if (quando && agora - *quando < std::chrono::hours(24)) return;
    }
    // a clock set back leaves filings "in the future": they count for no hour
    std::erase_if(anotados, [&](relogio::Instante t) { return agora - t >= std::chrono::hours(1) || t > agora; });
    // At most 30 new reports an hour and 50 waiting. The hourly times live in memory, so a restart
    // begins a fresh hour, while the queue length comes from the file.
    if (anotados.size() >= 30 || f.fila.size() >= 50) return;
    anotados.push_back(agora);
    f.fila.push_back(r);
    (void)relGravar(f);
    // The old value is read and the flag set under one lock, so of several threads filing together
    // just one goes on to start the task.
    jaMarcado = envioMarcado;
    envioMarcado = true;
  }
  logar("relatório de erro anotado ({}, {})", r.tipo, r.hash);
  if (jaMarcado) return;
  // The deadline is fixed here, so the five seconds run from the filing and not from the task's
  // start.
  bool marcou = emSegundoPlano("relatórios", [prazo = relogio::prazo(std::chrono::seconds(5)),
                                              enviar = gancho::relatoriosEnviar](std::stop_token st) {
    if (!relogio::esperar(prazo, st)) return;
    {
      std::lock_guard g(relTrava);
      // Cleared before the upload, so a report filed while it runs schedules a send of its own.
      envioMarcado = false;
    }
    if (enviar) enviar();
  });
  // Without a task nobody else would clear the flag, and later reports would wait for a send that
  // never comes.
  if (!marcou) {
    std::lock_guard g(relTrava);
    envioMarcado = false;
  }
}

// Slashes at either end are ignored: "/api/v1/lista/7" gives "/api/v1", "/conta/" gives "/conta",
// and an empty path gives "/".
std::string areaDaRota(const std::string& caminho) {
  size_t i = caminho.find_first_not_of('/');
  size_t f = caminho.find_last_not_of('/');
  if (i == std::string::npos) return "/";
  std::string s = caminho.substr(i, f - i + 1);
  size_t primeira = s.find('/');
  if (primeira == std::string::npos) return "/" + s;
  size_t segunda = s.find('/', primeira + 1);
  return "/" + s.substr(0, segunda);
}

void relatoriosRotas(Roteador& r) {
  r.registrar("/conta/erro", [](Pedido& p, Resposta& res) {
    // a development build can make this route fail as a crash does, to test the guard
    if (falhaInjetada("conta-erro-panico")) throw std::runtime_error("falha injetada em /conta/erro");
    if (p.metodo() != "POST") return textoResp(res, 405, "use POST");
    // only the first 64 KiB count; the rest is drained so the page still gets its answer
    auto j = jsonPrimeiroValor(p.inicioDoCorpo(65536));
    if (!j || !j->is_object()) return textoResp(res, 400, "pedido inválido");
    std::string v[5];
    const char* nomes[5] = {"tipo", "area", "mensagem", "pilha", "placa"};
    for (int i = 0; i < 5; ++i) {
      // A missing or null member stays empty; a member of another type rejects the whole request.
      const json* m = membroSemCaixa(*j, nomes[i]);
      if (!m || m->is_null()) continue;
      if (!m->is_string()) return textoResp(res, 400, "pedido inválido");
      v[i] = m->get<std::string>();
    }
    static const std::set<std::string> daPagina = {"js", "3d", "ia", "voz", "ajuda"};
    // An unknown or missing type becomes "js", so the page cannot file under the program's own
    // type.
    if (!daPagina.contains(v[0])) v[0] = "js";
    relatar(v[0], v[1], v[2], v[3], v[4]);
    // The answer is the same whether the report was filed, merged or dropped.
    res.set_content("ok", "text/plain; charset=utf-8");
  });
}
