/*
 * Polls the relay for sealed notices, opens each with this computer's private key, passes its text
 * to waProcessar, then moves two marks: "desde" in the config file and the acknowledgement sent to
 * the relay. A background loop repeats this with long polls and picks its next wait from the
 * outcome, while the headless path makes a few short polls. Both marks move after the processing,
 * so a stop in between brings notices again and the processing must tolerate repeats. The last
 * error and last notice time are shared with the status getters under one leaf lock.
 */
#include "whatsapp/whatsapp_receber.hpp"

#include <chrono>
#include <mutex>

#include "base/base64.hpp"
#include "base/despertador.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/tarefas.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "network/rede.hpp"
#include "plataforma/recuperar.hpp"
#include "whatsapp/whatsapp_aviso.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_graph.hpp"
#include "whatsapp/whatsapp_registro.hpp"
#include "whatsapp/whatsapp_webhook.hpp"

namespace {
using namespace std::chrono_literals;

constexpr size_t limiteAvisos = 4194304;

Despertador acordar;
TravaOrdenada waReceberTrava{posto::folha, "waReceberTrava"};
std::string erroReceber, ultimoAviso;

void anotarErro(const std::string& texto) {
  std::lock_guard g(waReceberTrava);
  erroReceber = texto;
}
}  // namespace

Erro waErroOutroComputador() {
  Erro e("as respostas estão indo para outro computador desta conta, o último em que clicaram em Preparar; para "
         "receber neste, clique em Preparar de novo aqui");
  e.codigo = waCodigoOutroComputador;
  return e;
}

bool waRecebendo(const waConfig& c) {
  return c.pronto() && !c.Gancho.empty() && !c.GanchoSrv.empty() && c.GanchoSrv == nuvemServidor() &&
         papel() != "estacao";
}

// The guard ends a panic here and completo is then still true: a notice that panics each time is
// passed over, where false would bring it back at every poll and hold up those behind it.
bool waProcessarSeguro(const std::string& pasta, std::string_view texto, const waConfig& c) {
  bool completo = true;  // after a panic the notice counts as opened
  recuperarTarefa("whatsapp: aviso recebido", [&] { completo = waProcessar(pasta, texto, c); });
  return completo;
}

waPuxada waPuxar(const std::string& pasta, const std::string& token, bool esperar, const waConfig& c) {
  waConfig copia = c;
  auto privada = waChave(copia);
  if (!privada) return {0, privada.error()};
  auto publica = waChavePublica(*privada);
  if (!publica) return {0, publica.error()};

  json r;
  std::string caminho = "/api/whatsapp/avisos?desde=" + std::to_string(c.Desde) + (esperar ? "&esperar=1" : "");
  if (auto e = nuvemAPIGrande("GET", caminho, token, std::nullopt, esperar ? 50s : 20s, &r, limiteAvisos); !e)
    return {0, e.error()};
  // another account was opened meanwhile: its notices are not this folder's
  if (contaTokenAgora() != token) return {};

  std::string chave = waCampo(r, "chave");
  // An empty key means the relay named none; whether the notices are ours is then judged by
  // whether one opens.
  bool outro = !chave.empty() && chave != *publica;
  const json* avisos = r.is_object() && r.contains("avisos") && r["avisos"].is_array() ? &r["avisos"] : nullptr;
  if (!avisos || avisos->empty()) return {0, outro ? std::optional(waErroOutroComputador()) : std::nullopt};

  // recebido follows the notices passed, opened or not; aberto only the opened ones. From Desde
  // 10, if 11 opens and 12 does not, they end at 12 and 11. If 12 opens but cannot be processed,
  // the loop stops with both at 11 and the next poll asks after 11 again.
  int64_t recebido = c.Desde, aberto = 0;
  bool algumAbriu = false, parou = false;
  for (const auto& a : *avisos) {
    int64_t seq = 0;
    membroTolerante(a, "seq", seq);
    std::string envelope = base64Decodificar(waCampo(a, "dados")).value_or("");
    auto texto = abrirAvisoWA(*privada, envelope);
    if (!texto) {
      logar("whatsapp: aviso {} não abriu (chave de outro computador?): {}", seq, texto.error().msg);
    } else if (!waProcessarSeguro(pasta, *texto, c)) {
      // neither this notice nor the ones after it are passed: they come again
      parou = true;
      break;
    } else {
      algumAbriu = true;
      aberto = std::max(aberto, seq);
    }
    recebido = std::max(recebido, seq);
  }

  falhaInjetada("whatsapp-desde");
  {
    // The poll may have lasted many seconds, so the config is read anew under its lock: with
    // another Gancho this count no longer applies, and a "desde" already higher is not lowered.
    WaConfigTravada t;
    waConfig atual = waLer(pasta);
    if (atual.Gancho == c.Gancho && atual.Desde < recebido) {
      atual.Desde = recebido;
      (void)waGravar(pasta, atual);  // a lost "desde" asks again; the duplicate check holds
    }
  }
  {
    std::lock_guard g(waReceberTrava);
    ultimoAviso = waAgoraTxt();
  }
  // Nothing is acknowledged when the key is another computer's, which can still open these
  // notices; without a key, only up to the highest one opened; with our key, all that were passed.
  int64_t ate = outro ? 0 : chave.empty() ? aberto : recebido;
  if (ate > 0)
    (void)nuvemAPIGrande("POST", "/api/whatsapp/avisos/apagar", token, ojson{{"ate", ate}}, 20s, nullptr, 1u << 20);

  waPuxada p{int(avisos->size()), std::nullopt};
  if (outro || (chave.empty() && !algumAbriu && !parou))
    p.erro = waErroOutroComputador();
  else if (parou)
    p.erro = Erro("não consegui guardar uma mensagem recebida; ela será lida de novo");
  return p;
}

void waPuxarUmaVez(const std::string& pasta) {
  waConfig c = waLer(pasta);
  std::string token = waRecebendo(c) ? contaTokenAgora() : "";
  if (token.empty()) return;
  // The config is reread after each poll because waPuxar stores the raised "desde" there; the old
  // copy would fetch the same notices again.
  for (int i = 0; i < 10; ++i) {
    auto p = waPuxar(pasta, token, false, c);
    if (p.erro || p.avisos == 0) return;
    c = waLer(pasta);
  }
}

void waLoopVolta(const std::string& pasta, std::stop_token st) {
  waConfig c;
  {
    WaConfigTravada t;
    c = waLer(pasta);
  }
  std::string token = waRecebendo(c) ? contaTokenAgora() : "";
  if (token.empty()) {
    acordar.esperar(60s, st);
    return;
  }
  auto inicio = std::chrono::steady_clock::now();
  waPuxada p = waPuxar(pasta, token, true, c);
  anotarErro(p.erro ? p.erro->msg : "");
  // An empty answer in under 5 s means the long poll was not held, so a pause keeps the loop from
  // spinning; after notices or a full-length poll the next one starts at once.
  if (p.erro) {
    logar("whatsapp: receber: {}", p.erro->msg);
    acordar.esperar(p.erro->codigo == waCodigoOutroComputador ? std::chrono::milliseconds(10min) : 30s, st);
  } else if (p.avisos == 0 && std::chrono::steady_clock::now() - inicio < 5s) {
    acordar.esperar(10s, st);
  }
}

void waLoop(const std::string& pasta, std::stop_token st) {
  while (!st.stop_requested()) {
    bool terminou = false;
    recuperarTarefa("whatsapp: recebimento", [&] {
      waLoopVolta(pasta, st);
      terminou = true;
    });
    if (!terminou) dormir(st, 30s);
  }
}

void waIniciarRecebimento(const std::string& pasta) {
  static std::once_flag uma;
  std::call_once(uma, [&] {
    emSegundoPlano("whatsapp: recebimento", [pasta](std::stop_token st) { waLoop(pasta, st); });
  });
}

void waReceberAcordar() { acordar.acordar(); }

std::string waErroReceber() {
  std::lock_guard g(waReceberTrava);
  return erroReceber;
}

json waUltimoAviso() {
  std::lock_guard g(waReceberTrava);
  return ultimoAviso.empty() ? json(nullptr) : json(ultimoAviso);
}
