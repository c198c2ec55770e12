/*
 * Keeps one background loop that pushes the calendar and lets other threads steer it without
 * waiting for its timer. The loop waits, runs a pass under the pass lock, and takes the length of
 * its next wait from the pass's result. A wake-up sets a flag and cuts the current wait short. An
 * interruption raises the generation counter and cancels the shared stop token, so calls in flight
 * fail and the pass gives up. Leaving a folder interrupts first, and only then takes the pass lock
 * and clears what was remembered.
 */
#include "calendar/gagenda_tarefa.hpp"

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/tarefas.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_config.hpp"
#include "calendar/gagenda_google.hpp"
#include "calendar/gagenda_ocupados.hpp"
#include "calendar/gagenda_passada.hpp"
#include "calendar/gagenda_regras.hpp"
#include "data/pasta_conta.hpp"
#include "network/rede.hpp"
#include "plataforma/recuperar.hpp"
#include "calendar/gagenda_servico.hpp"
#include "sync/sinc_estado.hpp"

std::atomic<uint64_t> gaGeracao{0};
std::atomic<uint64_t> gaGeracaoPasta{0};
TravaOrdenada gaPassadaTrava{posto::modulo, "gaPassadaTrava"};

namespace {
using namespace std::chrono_literals;

TravaOrdenada gaContextoTrava{posto::folha, "gaContextoTrava"};
std::stop_source gaFonte;

// The pending wake-up, and the wait it must cut short.
std::mutex acordarTrava;
// Stays set until a wakeable wait consumes it, so a wake-up that arrives during a pass is not
// lost.
bool pendente = false;
// Points at a local of gaEsperarDeVerdade; it is used only under acordarTrava, which keeps that
// local alive meanwhile.
std::stop_source* esperaAtual = nullptr;
}  // namespace

void gaPassadaAcordar() {
  std::lock_guard g(acordarTrava);
  pendente = true;
  if (esperaAtual) esperaAtual->request_stop();
}

std::stop_token gaContexto() {
  std::lock_guard g(gaContextoTrava);
  return gaFonte.get_token();
}

void gaInterromper() {
  ++gaGeracao;
  std::stop_source velha;
  {
    std::lock_guard g(gaContextoTrava);
    // A stopped source cannot be reset, so later passes need a new one.
    velha = std::exchange(gaFonte, std::stop_source());
  }
  velha.request_stop();  // outside the lock: the calls in flight fail at once
}

void gaAoTrocarPasta(const std::string& pasta, bool apagarAcesso) {
  // Interrupting before locking makes the pass that holds the lock end early instead of running
  // its full course.
  gaInterromper();
  std::lock_guard g(gaPassadaTrava);  // a pass under way ends first
  gaEsquecerAcessos();
  gaEsquecerPedidos();
  gaSrvEsquecer();
  gaOcupEsquecer();
  ++gaGeracaoPasta;
  scPrimeiraFeita = 0;  // the push waits for a sync round of the new folder
  if (apagarAcesso) gaApagarAcesso(pasta);
}

gaResultado gaPassada() {
  std::lock_guard g(gaPassadaTrava);
  // Read before the token: if an interruption falls between the two, the old number still gives it
  // away below.
  const uint64_t geracao = gaGeracao.load();
  const std::stop_token ctx = gaContexto();
  if (falhaInjetada("gagenda-passada-panico")) throw std::runtime_error("falha injetada na passada da agenda");
  if (contaPorteiro()) return {};
  const auto [pasta, conta] = pastaAberta();
  if (papel() == "estacao") {
    std::error_code ec;
    if (std::filesystem::exists(caminhoFs(pasta + "/gagenda.json"), ec)) {
      logar("google agenda: este computador é uma estação da rede; o acesso guardado aqui foi apagado");
      gaLargarNaConfig();
      gaApagarAcesso(pasta);
    }
    return {};
  }
  gaResultado local = gaPassadaLocal(ctx, geracao, pasta, conta);
  // The local half may have been overtaken by an interruption or a folder change; the service half
  // must not start on stale data.
  if (gaGeracao.load() != geracao || pastaDados() != pasta) return {};
  gaResultado servico = gaPassadaServico(ctx, geracao, pasta, conta);
  return {local.mais || servico.mais, local.esperar || servico.esperar};
}

gaResultado gaVolta(const std::function<gaResultado()>& passada) {
  // Keeps its defaults if the pass throws, which sends the loop back to the 15 min wait.
  gaResultado r;
  recuperarTarefa("google agenda", [&] { r = passada(); });
  return r;
}

bool gaEsperarDeVerdade(std::chrono::milliseconds d, bool acordavel, std::stop_token st) {
  std::stop_source corte;
  {
    std::lock_guard g(acordarTrava);
    if (acordavel && pendente) {
      pendente = false;
      return true;
    }
    // Registered under the same lock as the check above, so no wake-up can slip in between.
    if (acordavel) esperaAtual = &corte;
  }
  {
    std::stop_callback parar(st, [&corte] { corte.request_stop(); });
    relogio::esperar(relogio::prazo(d), corte.get_token());
  }
  std::lock_guard g(acordarTrava);
  if (!acordavel) return false;
  esperaAtual = nullptr;
  // The flag decides, not what ended the wait: a wake-up that coincides with the time-out still
  // counts.
  bool acordou = pendente;
  pendente = false;
  return acordou;
}

void gaLaco(std::stop_token st, const std::function<gaResultado()>& volta, const gaEsperarFn& esperar) {
  std::chrono::milliseconds espera = 15min;
  while (!st.stop_requested()) {
    bool acordou = esperar(espera, true, st);
    if (st.stop_requested()) return;
    // wake-ups during the pause stay pending: they bring one more pass, not one each
    if (acordou) esperar(gaEsperaAcordar, false, st);
    if (st.stop_requested()) return;
    gaResultado r = volta();
    // A request to wait outranks work left over.
    espera = r.esperar ? 120s : r.mais ? 1s : 15min;
  }
}

void gaIniciar() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    emSegundoPlano("google agenda", [](std::stop_token st) {
      gaLaco(st, [] { return gaVolta(); }, gaEsperarDeVerdade);
    });
    gaOcupIniciar();
  });
}
