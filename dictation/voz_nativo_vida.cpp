/*
 * Keeps one dictation engine for the whole process and serves it over HTTP. A request passes the
 * method check, loads the engine if needed, has its audio split into chunks, and gets back the
 * joined and corrected text. Loading, transcribing and releasing happen under motorTrava, so one
 * transcription runs at a time and others wait. Each use renews ultimoUso, and a background watch
 * releases the engine once it has been idle long enough. The status routes read atomics instead,
 * so they answer while the engine is busy.
 */
#include "dictation/voz_nativo_vida.hpp"

#include <string.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/memoria.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "dictation/ia_modelo.hpp"
#include "dictation/ia_nativa.hpp"
#include "dictation/ia_nativa_sistema.hpp"
#include "dictation/voz.hpp"
#include "dictation/voz_ambiente.hpp"
#include "dictation/voz_amostra.hpp"
#include "dictation/voz_aprende.hpp"
#include "dictation/voz_trechos.hpp"

namespace {
// vozLerPCM and amostraRota copy floats to and from the body as raw bytes, with no conversion.
static_assert(std::endian::native == std::endian::little, "the audio's bytes are little-endian floats");
using Relogio = std::chrono::steady_clock;
constexpr uint64_t MiB = 1024 * 1024;
constexpr const char* motivoMemoria = "memoria";

// Serialises load, transcription, release and the idle check; the image-model lock is only tried
// under it, and the learned corrections' lock is taken inside it.
TravaOrdenada motorTrava{posto::modulo, "vozMotorTrava"};
// Under motorTrava: the loaded engine. Made after the binding it was loaded through, so that it
// goes first at exit, while that binding still stands.
std::unique_ptr<VozMotorNat>& motorSlot() {
  static std::unique_ptr<VozMotorNat> m = (void(vozNatAPI()), nullptr);
  return m;
}
Relogio::time_point ultimoUso;           // under motorTrava
bool vigiando = false;                   // under motorTrava: an idle watch runs
// Written under motorTrava but read without it by vozNatEstado, since that lock is held through a
// whole load or transcription.
std::atomic<bool> carregado{false}, carregando{false};

// The variable is read on the first call only; a later change has no effect until the process
// restarts.
std::chrono::nanoseconds periodoOcioso() {
  static const auto p = vozDuracaoEnv("TAVIK_VOZ_OCIOSO", std::chrono::seconds(180));
  return p;
}

void devolverMemoria() { devolverMemoriaAoSistema(); }

// Closes an idle image session, returns memory to the system, lets it settle.
void vozLiberarMemoria() {
  // The caller already holds motorTrava, so waiting here for the image model could stall dictation
  // for long. If its lock is busy, or its session was used in the last 5 seconds, that session
  // stays open.
  if (iaTrava.try_lock()) {
    std::lock_guard g(iaTrava, std::adopt_lock);
    if (iaSessaoAberta() && relogio::agoraSistema() - iaUltimoUso() > std::chrono::seconds(5))
      iaFecharSessao("memória para o ditado");
  }
  devolverMemoria();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Caller holds motorTrava.
void vozNatSoltar(const char* motivo) {
  // With nothing loaded this returns without a log line, so a repeated release is harmless.
  if (!motorSlot()) return;
  motorSlot()->fechar();
  motorSlot().reset();
  carregado = false;
  devolverMemoria();
  logar("ditado no programa: modelo solto ({})", motivo);
}

// Caller holds motorTrava. One watch at a time: it sleeps until the idle period has passed since
// the last use, and releases the engine only then.
void vozNatVigiar() {
  if (vigiando) return;
  vigiando = true;
  // With a period of 180 s and uses at 0 and 100 s, the task wakes at 180, finds 80 s passed,
  // sleeps 100 s more and releases at 280. That is why later uses need only renew ultimoUso.
  bool iniciou = emSegundoPlano("ditado: modelo ocioso", [](std::stop_token st) {
    for (;;) {
      Relogio::duration espera;
      {
        std::lock_guard g(motorTrava);
        const auto passou = Relogio::now() - ultimoUso;
        if (!motorSlot() || passou >= periodoOcioso()) {
          vozNatSoltar("parado");
          // Cleared under the same lock as the decision to stop, so the next load sees it and
          // starts a new watch.
          vigiando = false;
          return;
        }
        espera = periodoOcioso() - passou;
      }
      // The lock is free during the sleep. Rounding up avoids waking a fraction of a millisecond
      // early and looping on a wait of zero. A stop request ends the watch and leaves the engine
      // loaded.
      if (!dormir(st, std::chrono::ceil<std::chrono::milliseconds>(espera))) {
        std::lock_guard g(motorTrava);
        vigiando = false;
        return;
      }
    }
  });
  // If the task could not start, the flag must fall again, or no later use would try to start a
  // watch.
  if (!iniciou) vigiando = false;
}

Erro poucaMemoria() {
  Erro e("pouca memória livre");
  e.motivo = motivoMemoria;
  return e;
}

// Caller holds motorTrava.
Resultado<void> vozNatCarregar() {
  if (motorSlot()) return {};
  const auto& api = vozNatAPI();
  if (!api) return std::unexpected(api.error());
  if (!vozNativo().pronto()) return falha("o modelo do ditado não está baixado");
  const long long limite = vozNatLimiteMB();
  MemoriaSistema m = memoriaSistema();
  // A free-memory reading of 0 does not hold the load back here. Otherwise, being under the limit
  // leads to one attempt to free memory and a second reading, and only then to refusal.
  if (m.livre != 0 && (long long)(m.livre / MiB) < limite) {
    vozLiberarMemoria();
    m = memoriaSistema();
    if ((long long)(m.livre / MiB) < limite) {
      logar("ditado no programa: {} MB livres, menos que {} MB; fica o da janela", m.livre / MiB, limite);
      return std::unexpected(poucaMemoria());
    }
    logar("ditado no programa: memória liberada, {} MB livres", m.livre / MiB);
  }
  carregando = true;
  // Lowers the flag on each way out, including a failed load or an exception.
  struct Fim {
    ~Fim() { carregando = false; }
  } fim;
  auto novo = vozNovoMotor(*api, pastaVozNat(), vozNatThreads());
  if (!novo) {
    logar("ditado no programa: não abriu o modelo: {}", novo.error().msg);
    return std::unexpected(novo.error());
  }
  motorSlot() = std::move(*novo);
  // Must be set before motorTrava is let go: the watch would otherwise measure from an older use
  // and could release the engine just loaded.
  ultimoUso = Relogio::now();
  carregado = true;
  vozNatVigiar();
  MemoriaProcesso p = memoriaProcesso();
  logar("ditado no programa: modelo aberto em {} ms (núcleos: {}; memória do Tavik {} MB, pico {} MB)",
        std::chrono::duration_cast<std::chrono::milliseconds>(motorSlot()->carregouEm).count(), motorSlot()->threads, p.atualMB,
        p.picoMB);
  return {};
}

// Writes the 405 answer itself, so a handler that gets false just returns.
bool soPost(Pedido& p, Resposta& r) {
  if (p.metodo() == "POST") return true;
  textoResp(r, 405, "use POST");
  return false;
}

ojson resultadoJSON(const VozResultado& v) {
  return ojson{{"texto", v.Texto}, {"lp", v.Lp}, {"semFala", v.SemFala}, {"ms", v.Ms}, {"n", v.N}};
}

void baixarNativo(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  vozNativo().pedirDownload("ditado: baixar o modelo do programa", vozNatLimparPasta);
  // Says only that the download was asked for; its progress and errors show in vozNatEstado.
  bytesResp(r, "ok", "text/plain; charset=utf-8");
}

void carregar(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  int threads = 0;
  Resultado<void> c;
  {
    std::lock_guard g(motorTrava);
    c = vozNatCarregar();
    if (c) {
      // An engine that was already loaded skips the load, so its idle time is restarted here.
      ultimoUso = Relogio::now();
      vozNatVigiar();
      // Copied under the lock, because the engine may be released as soon as the block ends.
      threads = motorSlot()->threads;
    }
  }
  if (!c) return vozNatResponderErro(r, c.error());
  jsonResp(r, 200, ojson{{"ok", true}, {"threads", threads}});
}

void soltar(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  {
    std::lock_guard g(motorTrava);
    vozNatSoltar("pedido");
  }
  bytesResp(r, "ok", "text/plain; charset=utf-8");
}

void transcrever(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  auto amostras = vozLerPCM(p);
  if (!amostras) return textoResp(r, 400, amostras.error().msg);
  auto res = vozNatTranscrever(*amostras);
  ::explicit_bzero(amostras->data(), amostras->size() * sizeof(float));
  if (!res) return vozNatResponderErro(r, res.error());
  jsonResp(r, 200, resultadoJSON(*res));
}

void medir(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  const auto amostra = vozAmostra();
  long long carregarMs = 0;
  {
    // Loads first, so that load time stays out of the transcription time; an engine that was
    // already there reports 0. The block ends before vozNatTranscrever, which takes motorTrava
    // itself.
    std::lock_guard g(motorTrava);
    const bool tinha = bool(motorSlot());
    const auto t0 = Relogio::now();
    if (auto c = vozNatCarregar(); !c) return vozNatResponderErro(r, c.error());
    if (!tinha) carregarMs = std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - t0).count();
  }
  const auto t1 = Relogio::now();
  auto res = vozNatTranscrever(amostra);
  if (!res) return vozNatResponderErro(r, res.error());
  // Includes any wait for motorTrava behind another request. Divided by the audio's length it
  // gives por_s: 2 s of work for 10 s of audio is 0.2, and under 1 is faster than real time.
  const double proc = std::chrono::duration<double>(Relogio::now() - t1).count();
  const double audio = double(amostra.size()) / 16000.0;
  const MemoriaProcesso mp = memoriaProcesso();
  jsonResp(r, 200,
           ojson{{"ok", true},           {"motor", "programa"},     {"audio_s", audio},
                 {"proc_s", proc},       {"por_s", proc / audio},   {"carregar_ms", carregarMs},
                 {"mem_mb", mp.atualMB}, {"pico_mb", mp.picoMB},    {"livre_mb", memoriaSistema().livre / MiB},
                 {"threads", vozNatThreads()}, {"texto", res->Texto}, {"ms", res->Ms}});
}

void amostraRota(Pedido&, Resposta& r) {
  const auto v = vozAmostra();
  // The bytes have the form vozLerPCM accepts: bare floats without a header.
  std::string b(v.size() * sizeof(float), '\0');
  std::memcpy(b.data(), v.data(), b.size());
  r.set_header("Cache-Control", "no-store");
  bytesResp(r, std::move(b), "application/octet-stream");
}
}  // namespace

const Resultado<OrtAPI>& vozNatAPI() {
  // Opened once per process, and a failure is kept too: after a missing library or the switch set
  // to "0", each later call gets the same error until a restart.
  static const Resultado<OrtAPI> api = []() -> Resultado<OrtAPI> {
    const char* v = std::getenv("TAVIK_VOZ_NATIVA");
    if (v && std::string_view(v) == "0") return falha("desligado (TAVIK_VOZ_NATIVA=0)");
    auto a = ortAbrir(iaArquivoORT());
    if (!a) logar("ditado no programa indisponível: {}", a.error().msg);
    return a;
  }();
  return api;
}

bool vozNatPresente() { return vozNativo().presente(); }

Resultado<VozResultado> vozNatTranscrever(std::span<const float> amostras) {
  std::lock_guard g(motorTrava);
  if (auto c = vozNatCarregar(); !c) return std::unexpected(c.error());
  auto restaurar = prioridadeBaixa();
  // Gives the thread its earlier priority back on each way out, failed chunks included. The
  // function may be empty, hence the test.
  struct Fim {
    std::function<void()>& f;
    ~Fim() {
      if (f) f();
    }
  } fim{restaurar};
  VozResultado total;
  // Starts at the top because the lowest chunk wins: 0.9 and 0.1 give 0.1, so one chunk with
  // speech marks the whole as speech. With no chunks it stays 1 and the text is empty.
  total.SemFala = 1;
  const auto trechos = vozTrechos(amostras, vozTrechoAmostras);
  std::string texto;
  for (const auto& t : trechos) {
    auto r = motorSlot()->transcrever(t);
    if (!r) {
      logar("ditado no programa: {}", r.error().msg);
      // One failed chunk ends the whole request; the text of the chunks before it is dropped.
      return std::unexpected(r.error());
    }
    if (!r->Texto.empty()) texto += (texto.empty() ? "" : " ") + r->Texto;
    // A plain mean over the chunks, whatever their token counts: -0.2 and -0.4 give -0.3.
    total.Lp += r->Lp / double(trechos.size());
    total.SemFala = std::min(total.SemFala, r->SemFala);
    for (size_t i = 0; i < 3; ++i) total.Ms[i] += r->Ms[i];
    total.N += r->N;
  }
  // Corrected after joining, so a misheard phrase split between two chunks can still match.
  total.Texto = vozCorrigir(texto, *vozCorrecoesAtuais());
  // Taken after the work, so a long transcription doesn't use up its own idle period.
  ultimoUso = Relogio::now();
  vozNatVigiar();
  return total;
}

Resultado<std::vector<float>> vozLerPCM(Pedido& p) {
  // One byte more than allowed is asked for, which tells a body that is too long from one exactly
  // at the limit.
  std::string corpo = p.inicioDoCorpo(vozCorpoMaximo + 1);
  // Wipes the raw audio on each return, refused bodies included; the samples handed back are the
  // caller's to wipe.
  struct Apagar {
    std::string& s;
    ~Apagar() { ::explicit_bzero(s.data(), s.size()); }
  } apagar{corpo};
  if (corpo.size() > vozCorpoMaximo) return falha(TipoErro::entrada, "trecho longo demais");
  if (corpo.size() < 4 || corpo.size() % 4 != 0) return falha(TipoErro::entrada, "áudio inválido");
  std::vector<float> v(corpo.size() / 4);
  std::memcpy(v.data(), corpo.data(), corpo.size());
  // Written as a negated range test so that NaN, which fails both comparisons, is caught as well.
  // Bad values become silence and are not clamped: 9.0 turns into 0, not 8.
  for (float& x : v)
    if (!(x >= -8.0f && x <= 8.0f)) x = 0.0f;
  return v;
}

ojson vozNatEstado() {
  const auto& api = vozNatAPI();
  VozConjunto& c = vozNativo();
  const VozEstado e = c.estado();
  const MemoriaSistema m = memoriaSistema();
  ojson j{{"possivel", api.has_value()},
          {"pronto", !e.baixando && c.presente()},
          {"baixando", e.baixando},
          {"feito", e.feito},
          {"total", e.total},
          {"erro", e.erro},
          {"carregado", carregado.load()},
          {"carregando", carregando.load()},
          {"tamanho", c.total()},
          {"ram_mb", m.total / MiB},
          {"livre_mb", m.livre / MiB},
          {"limite_mb", vozNatLimiteMB()}};
  if (!api) j["motivo"] = api.error().msg;
  return j;
}

void vozNatLimparPasta() {
  VozConjunto& c = vozNativo();
  // Cleans only once the set is complete, so the partial files of an unfinished download survive.
  if (!c.pronto()) return;
  std::set<std::string> manter = {vozGrafoEncoder, vozGrafoDecoder};
  for (const auto& a : c.arquivos()) manter.insert(a.nome);
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(caminhoFs(c.pasta()), ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string nome = textoDoCaminho(it->path().filename());
    // Subfolders and the files to keep are passed over, and below only three endings are removed,
    // so unrelated files stay. A file that can't be removed is skipped without an error.
    if (it->is_directory(ec) || manter.contains(nome)) continue;
    if (nome.ends_with(".onnx") || nome.ends_with(".json") || nome.ends_with(".baixando")) {
      std::error_code e2;
      std::filesystem::remove(it->path(), e2);
    }
  }
}

void vozNatResponderErro(Resposta& r, const Erro& e) {
  // The first match wins: low memory comes from the error itself, then a library that didn't open,
  // and only then the model's presence. With both library and model missing, the answer is
  // "biblioteca".
  const char* motivo = e.motivo == motivoMemoria ? motivoMemoria
                       : !vozNatAPI()           ? "biblioteca"
                       : vozNatPresente()       ? "erro"
                                                : "modelo";
  jsonResp(r, 503, ojson{{"erro", e.msg}, {"motivo", motivo}});
}

void vozEstadoRota(Pedido&, Resposta& r) {
  VozConjunto& j = vozJanela();
  ojson v;
  {
    // held while the set is checked: the first status after a start waits for its hashing
    std::lock_guard g(j.trava());
    // A reference into the locked state, so its fields are copied into v before the lock goes. The
    // native part is added afterwards, outside this lock.
    const VozEstado& e = j.estadoTravado();
    v["pronto"] = !e.baixando && j.pronto();
    v["baixando"] = e.baixando;
    v["feito"] = e.feito;
    v["total"] = e.total;
    v["erro"] = e.erro;
  }
  v["nativo"] = vozNatEstado();
  r.set_header("Cache-Control", "no-store");
  jsonResp(r, 200, v);
}

// The five routes under /voz/nativo/ accept POST only, checked in each handler through soPost; the
// sample route takes whatever method the router passes on.
void vozNatRotas(Roteador& r) {
  r.registrar("/voz/nativo/baixar", baixarNativo);
  r.registrar("/voz/nativo/carregar", carregar);
  r.registrar("/voz/nativo/soltar", soltar);
  r.registrar("/voz/nativo/transcrever", transcrever);
  r.registrar("/voz/nativo/medir", medir);
  r.registrar("/voz/amostra", amostraRota);
}
