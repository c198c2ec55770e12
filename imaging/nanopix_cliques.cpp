/*
 * Clicks through NanoPix's window to open a patient and reach the capture tab, and serves the
 * routes that teach, forget or confirm the click positions. Teaching takes one request per step;
 * the steps share the Ensino object under npCliquesTrava, and the last one writes the file.
 * npCfgEmUso then chooses between that file and the built-in positions. npIrParaCapturar brings
 * the window forward and runs Cliques, first by finding the buttons' images and otherwise by the
 * stored points. Screen access goes through NpTela, which npDefinirTela can replace.
 */
#include "imaging/nanopix_cliques.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "base/resposta.hpp"
#include "imaging/cfg_sensor.hpp"
#include "imaging/nanopix_imagem.hpp"
#include "imaging/nanopix_trava.hpp"
#include "imaging/ps_texto.hpp"
#include "plataforma/ganchos_plataforma.hpp"

using namespace std::chrono_literals;

namespace {

// The index is the step number, shared by npInstrucoes, pontos and capturas. Cliques and
// npRecortesDoEnsino use fixed indexes, so reordering the steps means changing them too.
constexpr const char* npPassos[npNumPassos] = {"a aba Paciente", "a caixa de busca (PESQUISAR)", "o botão Pesquisar",
                                               "a primeira linha da lista de pacientes", "a aba Capturar"};
constexpr const char* npInstrucoes[npNumPassos] = {
    "Clique na aba Paciente", "Clique na caixa de busca (PESQUISAR)", "Clique no botão Pesquisar",
    "Clique na primeira linha da lista de pacientes", "Clique na aba Capturar"};

constexpr int kFaixaAbas = 113;  // rows of the tabs' band at 72 DPI
constexpr auto npEsperaJanela = 5s;

const char* const kErroEsc = "a pessoa apertou Esc; parei de clicar";
const char* const kErroJanela = "não achei a janela do NanoPix aberta";
const char* const kErroMenor =
    "a janela do NanoPix está menor do que quando o Tavik aprendeu onde clicar; deixe o NanoPix maximizado";
const char* const kErroTamanho =
    "a janela do NanoPix está de outro tamanho que quando o Tavik aprendeu onde clicar; deixe o NanoPix maximizado, "
    "como no ensino (ou ensine de novo em Configurações → Radiografias do sensor)";

std::string agoraTexto() {
  DataHora d = localDe(relogio::agoraSistema());
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", d.ano, d.mes, d.dia, d.hora, d.minuto);
}

// p is relative to the window's corner; the far edges are outside, so a width of 100 allows x from
// 0 to 99.
bool dentro(NpPonto p, const NpJanelaVista& j) { return p.x >= 0 && p.y >= 0 && p.x < j.larg && p.y < j.alt; }

// This text is typed into NanoPix, so spaces, control characters and anything over 40 bytes are
// refused. The unsigned char parameter keeps std::isalnum defined for bytes above 127.
bool fichaValida(const std::string& f) {
  if (f.empty() || f.size() > 40) return false;
  return std::ranges::all_of(f, [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '.' || c == '-'; });
}

// Missing fields keep their defaults. A bad point is stored as -1, -1 instead of being skipped,
// which would shift the later steps; lerNpCliques then rejects the whole file.
NpCliquesCfg cfgDeJson(const json& j) {
  NpCliquesCfg c;
  if (const auto* ps = j.is_object() && j.contains("pontos") ? &j["pontos"] : nullptr; ps && ps->is_array())
    for (const json& p : *ps) {
      NpPonto pt;
      if (p.is_object() && membro(p, "x", pt.x) && membro(p, "y", pt.y)) c.pontos.push_back(pt);
      else c.pontos.push_back({-1, -1});  // an unreadable point makes the file invalid
    }
  membroTolerante(j, "larg", c.larg);
  membroTolerante(j, "alt", c.alt);
  membroTolerante(j, "em", c.em);
  membroTolerante(j, "dpi", c.dpi);
  membroTolerante(j, "padrao", c.padrao);
  membroTolerante(j, "desligado", c.desligado);
  membroTolerante(j, "imagemOk", c.imagemOk);
  membroTolerante(j, "semImagem", c.semImagem);
  // An unreadable crop is just dropped: with fewer than four, npIrParaCapturar goes by the points
  // and the file stays valid.
  if (j.is_object() && j.contains("recortes") && j["recortes"].is_array())
    for (const json& r : j["recortes"]) {
      NpRecorte rc;
      if (r.is_object() && membro(r, "png", rc.png) && membro(r, "x", rc.x) && membro(r, "y", rc.y))
        c.recortes.push_back(rc);
    }
  return c;
}

std::optional<json> lerArquivo() {
  auto v = lerJSONValor(arqNpCliques());
  if (!v) return std::nullopt;
  return *v;
}

// Lives between requests. The size of pontos is also the next step expected, and capturas is
// filled only for steps 0, 2 and 4.
struct Ensino {
  std::vector<NpPonto> pontos;
  std::vector<std::optional<ImagemCinza>> capturas = std::vector<std::optional<ImagemCinza>>(npNumPassos);
  NpParada cancelar;
  void zerar() {
    pontos.clear();
    capturas.assign(npNumPassos, std::nullopt);
    cancelar.zerar();
  }
};
// One teaching session for the whole process. ensinar works on it while holding npCliquesTrava;
// ensinarParar touches only cancelar, without that lock.
Ensino& npEnsino() {
  static Ensino e;
  return e;
}

// Guards the pointer, not the screen's use: callers take a shared_ptr, so a replaced NpTela lives
// until its last user lets go.
std::mutex telaTrava;
std::shared_ptr<NpTela>& telaGuardada() {
  static std::shared_ptr<NpTela> t = npTelaDoSistema();
  return t;
}

// The screen check of a configuration against NanoPix's window as it is now.
Resultado<void> conferirTela(NpTela& t, const NpCliquesCfg& cfg) {
  // Built-in positions fit one window size only: the width must be equal and the height within 4
  // pixels, so 2560x1330 passes and 2560x1329 does not. With no window neither check applies; the
  // clicks look for it again.
  auto j = t.janela();
  if (cfg.padrao && j) {
    NpCliquesCfg f = npCfgFabrica();
    if (j->larg != f.larg || std::abs(j->alt - f.alt) > 4)
      return falha(
          "esta tela é diferente da usada nas posições que vêm no Tavik; ensine uma vez onde clicar em Configurações → "
          "Radiografias do sensor");
  }
  // A scale of 0 means unknown, on either side, and skips the comparison.
  int d = j ? t.dpi(j->h) : 0;
  if (cfg.dpi >= 1 && d >= 1 && d != cfg.dpi && !cfg.padrao)
    return falha(
        "a escala da tela mudou desde que o Tavik aprendeu onde clicar; ensine de novo em Configurações → Radiografias "
        "do sensor");
  return {};
}

// One automation run: the window found at its start and the clicks made so far.
struct Cliques {
  // These are references, so the screen, the configuration and the number must outlive the run.
  NpTela& t;
  const NpCliquesCfg& cfg;
  const std::string& ficha;
  NpJanela h;
  int c = 0;

  // The checks are repeated before each click because the person may press Esc, close the window
  // or bring another forward during the waits. The window's corner is read anew too, so a window
  // that was moved still gets the click in the right place.
  Resultado<void> clique(NpPonto p, std::chrono::milliseconds espera, bool conferir) {
    if (t.parou()) return falha(kErroEsc);
    auto j = t.janela();
    if (!j || j->h != h) return falha(kErroJanela);
    if (!t.naFrente(h)) return falha("outra janela ficou na frente do NanoPix; parei para não clicar no lugar errado");
    if (!dentro(p, *j)) return falha(kErroMenor);
    if (conferir && cfg.larg > 0 && cfg.alt > 0 && (std::abs(j->larg - cfg.larg) > 8 || std::abs(j->alt - cfg.alt) > 8))
      return falha(kErroTamanho);
    if (auto r = t.clicar(j->x + p.x, j->y + p.y); !r) return r;
    // Both ways through make six clicks: porRotulos makes the first itself and sequencia the other
    // five.
    t.etapa(++c, 6);
    t.dormir(espera);
    return {};
  }

  // p needs all five points. pularPrimeiro is for porRotulos, which has already opened the patient
  // tab; the waits give NanoPix time to react before the next click.
  Resultado<void> sequencia(const std::vector<NpPonto>& p, bool pularPrimeiro, bool conferir) {
    if (!pularPrimeiro)
      if (auto r = clique(p[0], 600ms, conferir); !r) return r;
    if (auto r = clique(p[1], 200ms, conferir); !r) return r;
    // Checked again because 200 ms have passed since the click and the text would land in
    // whichever window is now in front.
    if (!t.naFrente(h)) return falha("outra janela ficou na frente do NanoPix; parei para não escrever no lugar errado");
    if (auto r = t.limparEDigitar(ficha); !r) return r;
    t.dormir(200ms);
    if (auto r = clique(p[2], 1200ms, conferir); !r) return r;
    if (auto r = clique(p[3], 1200ms, conferir); !r) return r;
    if (auto r = clique(p[4], 1500ms, conferir); !r) return r;
    return clique(p[4], 0ms, conferir);
  }

  // The search box and the list row from their taught offsets to "Pesquisar", at the factor k.
  NpPonto derivado(int i, NpPonto p2, double k) const {
    // Offsets are measured from the search button, then limited. With box (208, 253), button (209,
    // 301) and 144 DPI, dx is -1 and becomes -37, dy is -48. A row at (757, 417) has dx 548,
    // limited to 180.
    const auto& P = cfg.pontos;
    int d = cfg.dpi <= 0 ? 96 : cfg.dpi;
    int dx = P[i].x - P[2].x, dy = P[i].y - P[2].y;
    if (i == 3) dx = std::min(dx, d * 120 / 96);
    if (i == 1) dx = std::min(dx, -(d * 25 / 96));
    return {p2.x + int(std::lround(dx * k)), p2.y + int(std::lround(dy * k))};
  }

  // Clicks where the labels are; nothing when they were not found (the taught points follow).
  std::optional<Resultado<void>> porRotulos() {
    const auto& rc = cfg.recortes;
    // nullopt means the labels did not serve and the caller may turn to the points. A Resultado,
    // even a failed one, is final.
    auto a = npCapturaTrab(t, h);
    if (!a) return std::nullopt;
    // The same tab cut from the first and from the last teaching screenshot, since it can look
    // different once another tab is open.
    const NpRecorte paciente[] = {rc[0], rc[3]};
    auto r0 = npAcharRotulo(a->img.larg, a->img.alt, a->img.valores, paciente, {{0, 0}, {a->img.larg, kFaixaAbas}});
    if (!r0) return std::nullopt;
    // The label was found in the reduced picture; dividing by its scale returns to window pixels.
    // At 144 DPI the scale is 0.5, so x 247 becomes 494.
    NpPonto p0{int(r0->x / a->escala), int(r0->y / a->escala)};
    if (auto r = clique(p0, 600ms, false); !r) return r;
    // A new capture is needed because the click has just changed the page the other labels are on.
    auto b = npCapturaTrab(t, h);
    if (!b) return std::nullopt;
    const int W = b->img.larg, H = b->img.alt;
    auto pesq = npAcharRotulo(W, H, b->img.valores, std::span(&rc[1], 1), {{0, 0}, {W / 2, H * 7 / 10}});
    auto capt = npAcharRotulo(W, H, b->img.valores, std::span(&rc[2], 1), {{0, 0}, {W, kFaixaAbas}});
    if (!pesq || !capt) return std::nullopt;
    NpPonto p2{int(pesq->x / b->escala), int(pesq->y / b->escala)};
    NpPonto p4{int(capt->x / b->escala), int(capt->y / b->escala)};
    int dj = t.dpi(h), dc = cfg.dpi;
    // Screen scale now over the scale when taught, times the size at which the label matched:
    // taught at 96 DPI, seen at 144 and matched at 1.0 gives 1.5.
    double k = double(dj <= 0 ? 96 : dj) / (dc <= 0 ? 96 : dc) * pesq->escala;
    std::vector<NpPonto> p{p0, derivado(1, p2, k), p2, derivado(3, p2, k), p4};
    auto j = t.janela();
    // All five points are tested before any further click, so a run that cannot finish is left to
    // the taught points.
    if (j && std::ranges::all_of(p, [&](NpPonto q) { return dentro(q, *j); })) return sequencia(p, true, false);
    std::string lista;
    for (NpPonto q : p) lista += fmt::format("{}{{{} {}}}", lista.empty() ? "" : " ", q.x, q.y);
    logar("nanopix: achei os botões, mas os pontos não cabem na janela: [{}]", lista);
    return std::nullopt;
  }

  // Tests every point and the window's size before the first click, so a misfit does not leave
  // NanoPix halfway through. For taught points, sequencia repeats the size test at each click.
  Resultado<void> pelosPontos() {
    auto j = t.janela();
    if (!j) return falha(kErroJanela);
    auto j2 = t.janela();
    if (!j2 || !std::ranges::all_of(cfg.pontos, [&](NpPonto q) { return dentro(q, *j2); })) return falha(kErroMenor);
    if (!cfg.padrao && cfg.larg >= 1 && cfg.alt >= 1 &&
        (std::abs(j->larg - cfg.larg) > 8 || std::abs(j->alt - cfg.alt) > 8))
      return falha(kErroTamanho);
    return sequencia(cfg.pontos, false, !cfg.padrao);
  }
};

// Handles one step per request and holds the request open for up to 90 s while the person clicks.
// The configuration is written only after the last step, so an abandoned lesson leaves the old
// file in place.
void ensinar(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(1024);
  std::optional<json> j;
  if (corpo) j = jsonDecodificar(*corpo);
  int passo = -1;
  if (!j || !j->is_object() || !membro(*j, "passo", passo) || passo < 0 || passo >= npNumPassos)
    return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  auto tela = npTelaAtual();
  if (!tela) return jsonResp(r, 409, json{{"erro", "só no programa do Windows"}});
  // A second request is refused at once with 409 instead of queueing behind a wait that may last
  // 90 s.
  std::unique_lock trava(npCliquesTrava(), std::try_to_lock);
  if (!trava.owns_lock()) return jsonResp(r, 409, json{{"erro", "o Tavik já está esperando um clique no NanoPix"}});
  NpTela& t = *tela;
  Ensino& e = npEnsino();
  auto jan = t.janela();
  if (!jan) return jsonResp(r, 409, json{{"erro", "Abra o NanoPix (de preferência maximizado) e toque em Começar de novo."}});
  // Step 0 always starts over, dropping the points of an unfinished lesson and clearing an earlier
  // cancellation.
  if (passo == 0) {
    e.zerar();
    t.frente(jan->h);
    t.dormir(300ms);
  }
  // Step 2 needs exactly two points recorded, so skipped or repeated steps are refused. A step
  // that timed out added no point and can be asked for again.
  if (std::size_t(passo) != e.pontos.size()) return jsonResp(r, 409, json{{"erro", "comece pelo primeiro passo"}});
  // Taken before the click, while the label still looks as the person sees it. A failed capture
  // does not stop the lesson; it only ends without crops.
  if (passo % 2 == 0) {
    e.capturas[passo].reset();
    if (auto j2 = t.janela())
      if (auto img = t.captura(j2->h)) e.capturas[passo] = npCinza(*img);
  }
  t.aviso(fmt::format("Tavik · passo {} de {}\n{}", passo + 1, npNumPassos, npInstrucoes[passo]));
  auto clique = t.esperarClique(relogio::agoraSistema() + 90s, [&e] { return e.cancelar.parada(); });
  if (!clique) {
    t.aviso("");
    t.tavikFrente();
    if (e.cancelar.parada()) return jsonResp(r, 409, json{{"erro", "Cancelado."}});
    return jsonResp(r, 408, json{{"erro", "Não vi o clique no NanoPix. Toque em Começar de novo."}});
  }
  t.bip();
  e.pontos.push_back({clique->x, clique->y});
  if (e.pontos.size() < std::size_t(npNumPassos))
    return jsonResp(r, 200, ojson{{"ok", true}, {"x", clique->x}, {"y", clique->y}});
  t.aviso("");
  t.tavikFrente();
  NpCliquesCfg c;
  c.pontos = e.pontos;
  c.larg = clique->larg;
  c.alt = clique->alt;
  c.em = agoraTexto();
  auto jd = t.janela();
  c.dpi = t.dpi(jd ? jd->h : 0);
  c.recortes = npRecortesDoEnsino(c.pontos, c.dpi, e.capturas);
  // Cleared before writing, so after a write error the lesson starts again from step 0.
  e.zerar();
  if (auto g = gravarCfgSensor(arqNpCliques(), npCfgJson(c)); !g) return jsonResp(r, 500, json{{"erro", g.error().msg}});
  jsonResp(r, 200, ojson{{"ok", true}, {"fim", true}, {"em", c.em}});
}

// Does not take npCliquesTrava: the waiting ensinar holds it, and this request would block until
// the wait it should end was over.
void ensinarParar(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  npEnsino().cancelar.parar();
  jsonResp(r, 200, json{{"ok", true}});
}

// Stored rather than deleting the file, because without a file npCfgEmUso would offer the built-in
// positions again.
NpCliquesCfg desligada() {
  NpCliquesCfg c;
  c.desligado = true;
  c.em = agoraTexto();
  return c;
}

void gravar(Resposta& r, const NpCliquesCfg& c) {
  if (auto g = gravarCfgSensor(arqNpCliques(), npCfgJson(c)); !g) return jsonResp(r, 500, json{{"erro", g.error().msg}});
  jsonResp(r, 200, json{{"ok", true}});
}

void esquecer(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  gravar(r, desligada());
}

// One route answers two questions: whether the built-in positions worked, and whether finding the
// buttons by image worked.
void padrao(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(1024);
  std::optional<json> j;
  if (corpo) j = jsonDecodificar(*corpo);
  bool ok = false, imagem = false;
  if (!j || !j->is_object() || !membro(*j, "ok", ok)) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  membroTolerante(*j, "imagem", imagem);
  NpCfgEmUso u = npCfgEmUso();
  // The request's "imagem" counts only when crops exist and the question has not been answered
  // before, either way.
  imagem = imagem && u.ok && !u.cfg.recortes.empty() && !u.cfg.imagemOk && !u.cfg.semImagem;
  if (!u.fabricaAguardando && !imagem)
    return jsonResp(r, 409, json{{"erro", "não há posições de fábrica esperando confirmação"}});
  NpCliquesCfg c;
  if (ok && u.fabricaAguardando) {
    c = npCfgFabrica();
    c.imagemOk = imagem;
  } else if (ok) {
    c = u.cfg;
    c.imagemOk = true;
  } else if (u.fabricaAguardando) {
    c = desligada();
  } else {
    // A "no" about the images keeps the taught points and only turns the search by image off.
    c = u.cfg;
    c.semImagem = true;
  }
  gravar(r, c);
}

}  // namespace

std::shared_ptr<NpTela> npTelaAtual() {
  std::lock_guard g(telaTrava);
  return telaGuardada();
}

void npDefinirTela(std::shared_ptr<NpTela> tela) {
  std::lock_guard g(telaTrava);
  telaGuardada() = std::move(tela);
}

// Fields that are zero, false or empty are left out; cfgDeJson gives them back as defaults.
ojson npCfgJson(const NpCliquesCfg& c) {
  ojson j;
  j["pontos"] = ojson::array();
  for (NpPonto p : c.pontos) j["pontos"].push_back(ojson{{"x", p.x}, {"y", p.y}});
  j["larg"] = c.larg;
  j["alt"] = c.alt;
  j["em"] = c.em;
  if (c.dpi) j["dpi"] = c.dpi;
  if (c.padrao) j["padrao"] = true;
  if (c.desligado) j["desligado"] = true;
  if (!c.recortes.empty()) {
    j["recortes"] = ojson::array();
    for (const NpRecorte& r : c.recortes) j["recortes"].push_back(ojson{{"png", r.png}, {"x", r.x}, {"y", r.y}});
  }
  if (c.imagemOk) j["imagemOk"] = true;
  if (c.semImagem) j["semImagem"] = true;
  return j;
}

std::string arqNpCliques() { return gancho::pastaDados ? gancho::pastaDados() + "/nanopix-cliques.json" : ""; }

// Gives nothing for a turned-off configuration, a wrong number of points or a coordinate outside 0
// to 20000, which includes the -1 of an unreadable point. npCfgEmUso then treats a damaged file
// like a missing one.
std::optional<NpCliquesCfg> lerNpCliques() {
  auto j = lerArquivo();
  if (!j || !j->is_object()) return std::nullopt;
  NpCliquesCfg c = cfgDeJson(*j);
  if (c.desligado || c.pontos.size() != std::size_t(npNumPassos)) return std::nullopt;
  for (NpPonto p : c.pontos)
    if (p.x < 0 || p.x > 20000 || p.y < 0 || p.y > 20000) return std::nullopt;
  return c;
}

// Read separately because lerNpCliques answers nothing both for "turned off" and for "no file".
bool npDesligado() {
  auto j = lerArquivo();
  bool d = false;
  return j && j->is_object() && membro(*j, "desligado", d) && d;
}

// The points hold only for the window size and scale given beside them, so they must change
// together. With no crops, a run on these goes straight to the points.
NpCliquesCfg npCfgFabrica() {
  NpCliquesCfg c;
  c.pontos = {{494, 75}, {208, 253}, {209, 301}, {757, 417}, {777, 96}};
  c.larg = 2560;
  c.alt = 1334;
  c.em = "2026-10-29 17:42";
  c.dpi = 144;
  c.padrao = true;
  return c;
}

NpCfgEmUso npCfgEmUso() {
  if (auto c = lerNpCliques()) {
    if (!c->padrao) return {*c, false, true};
    // A confirmed file contributes only its two image answers; the coordinates come from
    // npCfgFabrica, so a change there reaches those who already confirmed.
    NpCliquesCfg f = npCfgFabrica();
    f.imagemOk = c->imagemOk;
    f.semImagem = c->semImagem;
    return {f, false, true};
  }
  if (npDesligado()) return {{}, false, false};
  return {npCfgFabrica(), true, true};
}

ojson npEstado() {
  NpCfgEmUso u = npCfgEmUso();
  ojson j;
  j["pode"] = npTelaAtual() != nullptr;
  j["usa"] = u.ok;
  j["ensinado"] = u.ok && !u.cfg.padrao && !u.fabricaAguardando;
  j["padrao"] = u.ok && (u.fabricaAguardando || u.cfg.padrao);
  j["confirmar"] = u.fabricaAguardando;
  // Requires exactly four crops, the same condition under which npIrParaCapturar searches by
  // image.
  j["imagem"] = u.ok && u.cfg.recortes.size() == 4 && !u.cfg.semImagem;
  j["desligado"] = npDesligado();
  j["em"] = u.cfg.em;
  j["passos"] = ojson::array();
  for (const char* p : npPassos) j["passos"].push_back(p);
  return j;
}

// A number found in the index decides alone; an unknown one falls back to the name, compared in
// normalised form with both Nome and Inv. Two patients matching the name give "", so the wrong
// record is not opened.
std::string npFichaDe(const npIndice& ind, const std::string& numero, const std::string& nome) {
  if (!numero.empty())
    if (auto i = ind.pacs.find(numero); i != ind.pacs.end()) return i->second.Ficha;
  std::string n = psNormNome(nome);
  if (n.empty()) return "";
  const npPac* achado = nullptr;
  for (const auto& [id, p] : ind.pacs) {
    if (psNormNome(p.Nome) != n && psNormNome(p.Inv) != n) continue;
    if (achado) return "";
    achado = &p;
  }
  return achado ? achado->Ficha : "";
}

// An index that cannot be read gives "" too, the same as a patient not found.
std::string npFichaPara(const std::string& numero, const std::string& nome) {
  auto ind = npIndexar();
  return ind ? npFichaDe(**ind, numero, nome) : "";
}

std::mutex& npCliquesTrava() {
  static std::mutex m;
  return m;
}

// The window is looked for before the deadline is tested, so even a past deadline gets one try. A
// window without size is asked to come forward and looked at again 400 ms later.
Resultado<NpJanelaVista> npAcharJanela(NpTela& t, relogio::Instante prazo) {
  for (;;) {
    if (auto j = t.janela()) {
      if (j->larg > 0 && j->alt > 0) return *j;
      if (j->h) t.frente(j->h);
    }
    if (relogio::agoraSistema() > prazo) return falha(kErroJanela);
    t.dormir(400ms);
  }
}

// Brings the picture to 72 DPI, whatever the screen's scale: 2560x1334 at 144 DPI becomes
// 1280x667. The minimum of 50 pixels a side also keeps the average below from dividing by zero.
std::optional<NpCapturaTrab> npCapturaTrab(NpTela& t, NpJanela h) {
  auto img = t.captura(h);
  if (!img || img->larg < 50 || img->alt < 50) {
    logar("nanopix: não consegui ver a janela (captura ok={})", img.has_value());
    return std::nullopt;
  }
  ImagemCinza g = npCinza(*img);
  long long soma = 0;
  for (auto v : g.px) soma += v;
  int d = t.dpi(h);
  logar("nanopix: janela vista {}x{}, dpi {}, brilho médio {}", g.larg, g.alt, d, soma / (long long)g.px.size());
  double s = 72.0 / (d <= 0 ? 96 : d);
  return NpCapturaTrab{npReduzir(g, {0, 0}, {g.larg, g.alt}, int(g.larg * s), int(g.alt * s)), s};
}

// All four crops or none. porRotulos relies on this order: 0 the patient tab, 1 the search button,
// 2 the capture tab, 3 the patient tab again from the last screenshot.
std::vector<NpRecorte> npRecortesDoEnsino(const std::vector<NpPonto>& pontos, int dpi,
                                          const std::vector<std::optional<ImagemCinza>>& capturas) {
  if (pontos.size() != std::size_t(npNumPassos) || capturas.size() != std::size_t(npNumPassos)) return {};
  const NpPonto vizinhos[] = {pontos[1], pontos[3]};
  const std::pair<int, int> cortes[] = {{0, 0}, {2, 2}, {4, 4}, {4, 0}};  // (screenshot, point)
  std::vector<NpRecorte> rs;
  for (auto [cap, pt] : cortes) {
    if (!capturas[cap]) return {};
    auto r = npRecortar(*capturas[cap], pontos[pt], dpi, vizinhos);
    if (!r) return {};
    rs.push_back(*r);
  }
  return rs;
}

// True means the buttons were found by image, false that the stored points were used. The number
// and the points are checked before the window is touched.
Resultado<bool> npIrParaCapturar(NpTela* tela, const std::string& ficha, bool recemAberto, const NpCliquesCfg& cfg) {
  if (!tela) return falha("só no Windows");
  if (!fichaValida(ficha)) return falha("número do paciente no NanoPix inválido");
  if (cfg.pontos.size() != std::size_t(npNumPassos)) return falha("o Tavik ainda não aprendeu onde clicar no NanoPix");
  NpTela& t = *tela;
  // A NanoPix that was just started gets 45 s to show its window, otherwise 5 s.
  auto j = npAcharJanela(t, relogio::agoraSistema() + (recemAberto ? 9 * npEsperaJanela : npEsperaJanela));
  if (!j) return std::unexpected(j.error());
  const bool porRotulos = !cfg.semImagem && cfg.recortes.size() == 4;
  // The search by image adapts to size and scale, so this check waits until the run falls back to
  // the points.
  if (!porRotulos)
    if (auto v = conferirTela(t, cfg); !v) return std::unexpected(v.error());
  if (recemAberto) t.dormir(3s);
  if (!t.frente(j->h)) return falha("o Windows não deixou trazer o NanoPix para a frente");
  // From here every return must pass through fim: a failure lifts the lock at once, while a
  // success calls aguardar instead.
  t.travar(true);
  Cliques c{t, cfg, ficha, j->h};
  auto fim = [&t](Resultado<void> r, bool porImagem) -> Resultado<bool> {
    if (!r) {
      t.travar(false);
      return std::unexpected(r.error());
    }
    t.aguardar();
    return porImagem;
  };
  t.dormir(300ms);
  if (porRotulos) {
    if (auto r = c.porRotulos()) return fim(*r, true);
    logar("nanopix: não achei os botões na tela; uso os pontos ensinados");
    if (auto v = conferirTela(t, cfg); !v) return fim(v, false);
  }
  return fim(c.pelosPontos(), false);
}

// The first route only reports the state and takes any method; the others change something and
// insist on POST.
void nanopixCliquesRotas(Roteador& r) {
  r.registrar("/sensor/nanopix/cliques", [](Pedido&, Resposta& resp) { jsonResp(resp, 200, npEstado()); });
  r.registrar("/sensor/nanopix/ensinar", ensinar);
  r.registrar("/sensor/nanopix/ensinar-parar", ensinarParar);
  r.registrar("/sensor/nanopix/esquecer", esquecer);
  r.registrar("/sensor/nanopix/padrao", padrao);
}
