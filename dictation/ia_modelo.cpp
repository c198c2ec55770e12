#include "dictation/ia_modelo.hpp"


#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/memoria.hpp"
#include "base/tarefas.hpp"
#include "dictation/ia_nativa.hpp"
#include "dictation/ia_nativa_sistema.hpp"

TravaOrdenada iaTrava{posto::modeloImagem, "iaTrava"};

namespace {
constexpr auto limiteOcioso = std::chrono::seconds(90);

// never destroyed: a request thread may still run a block while the process exits, and the
// library needs no release at exit
std::unique_ptr<IaSessao>& sessao = *new std::unique_ptr<IaSessao>;  // under iaTrava
relogio::Instante ultimoUso{};        // under iaTrava
std::atomic<bool> aberta{false};
std::atomic<int> falharApos{0};

bool envExatamente(const char* nome, std::string_view valor) {
  const char* v = std::getenv(nome);
  return v && valor == v;
}

// The idle watch. Every use arms a one-shot timer of 90 s that, when it fires, closes the session
// if it has not been used for 90 s. A newer arming makes the older timers moot (they would find
// the newer use), so one thread waits for the newest one only; none is ever cancelled by a close.
TravaOrdenada vigiaTrava{posto::folha, "iaVigia"};
std::condition_variable_any vigiaMudou;
std::optional<relogio::Prazo> vigiaPrazo;  // the newest timer not yet fired
unsigned long long vigiaArmados = 0;        // armings so far: names the newest timer
std::stop_source* vigiaEspera = nullptr;    // the wait on an older timer, to cut short
bool vigiaViva = false;

void conferirOcioso() {
  ++ia_teste::disparos;
  {
    std::lock_guard g(iaTrava);
    if (sessao && relogio::agoraSistema() - ultimoUso >= limiteOcioso) iaFecharSessao("parado");
  }
  ++ia_teste::conferidos;
}

void vigiar(std::stop_token st) {
  for (;;) {
    relogio::Prazo p;
    unsigned long long numero;
    std::stop_source espera;
    {
      std::unique_lock g(vigiaTrava);
      if (!vigiaMudou.wait(g, st, [] { return vigiaPrazo.has_value(); })) return;
      p = *vigiaPrazo;
      numero = vigiaArmados;
      vigiaEspera = &espera;
    }
    bool disparou;
    {
      std::stop_callback parar(st, [&] { espera.request_stop(); });
      disparou = relogio::esperar(p, espera.get_token());
    }
    {
      std::lock_guard g(vigiaTrava);
      vigiaEspera = nullptr;
      // fired: this timer is done unless a newer one came meanwhile
      if (disparou && numero == vigiaArmados) vigiaPrazo.reset();
    }
    if (st.stop_requested()) return;
    if (disparou) conferirOcioso();
  }
}

// Caller holds iaTrava.
void armarVigia() {
  bool iniciar = false;
  {
    std::lock_guard g(vigiaTrava);
    vigiaPrazo = relogio::prazo(limiteOcioso);
    ++vigiaArmados;
    if (vigiaEspera) vigiaEspera->request_stop();
    iniciar = !vigiaViva;
    vigiaViva = true;
  }
  vigiaMudou.notify_all();
  if (iniciar && !emSegundoPlano("ia-ociosa", vigiar)) {
    std::lock_guard g(vigiaTrava);
    vigiaViva = false;  // the program is closing
  }
}

bool nomeValido(std::string_view n) {
  constexpr std::string_view prefixo = "ia/modelo";
  if (!n.starts_with(prefixo) || n.find("..") != std::string_view::npos) return false;
  if (!n.ends_with(".onnx") && !n.ends_with(".wasm")) return false;
  if (n.size() < prefixo.size() + 5) return false;
  for (char c : n.substr(prefixo.size(), n.size() - prefixo.size() - 5)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "modelo-1.wasm" to "modelo-9.wasm": the pieces the page installs into the base folder, served to
// the browser and never taken by the native runner from there.
bool pecaInstalada(std::string_view arquivo) {
  return arquivo.size() == 13 && arquivo.starts_with("modelo-") && arquivo[7] >= '1' && arquivo[7] <= '9' &&
         arquivo.ends_with(".wasm");
}

Erro erroModeloFechado() {
  Erro e("modelo fechado");
  e.detalhe = IaModeloFechado{};
  return e;
}
}  // namespace

std::unique_ptr<IaSessao>& iaSessaoAberta() { return sessao; }
relogio::Instante iaUltimoUso() { return ultimoUso; }
bool iaAberta() { return aberta.load(); }
void iaDefinirFalhar(int blocos) { falharApos = blocos > 0 ? blocos : 0; }
bool iaEhModeloFechado(const Erro& e) { return erroComo<IaModeloFechado>(e) != nullptr; }

int iaThreads() {
  const char* v = std::getenv("TAVIK_IA_NUCLEOS");
  if (!v) return 0;
  std::string_view s(v);
  int n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size() || n < 1) return 0;
  return n;
}

IaMaquina iaMaquinaAgora() {
  IaMaquina m;
  m.nucleos = int(std::thread::hardware_concurrency());
  auto cpu = recursosCpu();
  m.avx = cpu.avx;
  m.avx2 = cpu.avx2;
  m.fma = cpu.fma;
  m.avx512 = cpu.avx512;
  auto mem = memoriaSistema();
  m.ramMB = mem.total >> 20;
  m.livreMB = mem.livre >> 20;
#if defined(__x86_64__)
  m.sistema = "linux/amd64";
#elif defined(__aarch64__)
  m.sistema = "linux/arm64";
#else
  m.sistema = "linux";
#endif
  return m;
}

Resultado<std::string> iaLerModelo(const std::string& nome, const std::string& pastaBase) {
  if (!nomeValido(nome))
    return falha(TipoErro::entrada, "arquivo de modelo inválido: " +
                                        json(nome).dump(-1, ' ', false, json::error_handler_t::replace));
  std::string arquivo = nome.substr(nome.rfind('/') + 1);
  if (auto b = lerArquivo(pastaPrograma() + "/ia/" + arquivo)) return b;
  if (!pecaInstalada(arquivo))
    if (auto b = lerArquivo(pastaBase + "/ia/" + arquivo)) return b;
  return falha(TipoErro::naoExiste, "não achei " + nome);
}

Resultado<std::string> iaJuntar(const std::vector<std::string>& nomes, const std::string& pastaBase) {
  std::string tudo;
  for (const auto& n : nomes) {
    auto b = iaLerModelo(n, pastaBase);
    if (!b) return b;
    tudo += *b;
  }
  return tudo;
}

Resultado<std::chrono::milliseconds> iaAbrirSessao(const std::string& grafo, const std::vector<std::string>& pesos,
                                                   int threads, const std::string& pastaBase) {
  const auto& api = iaAPI();
  if (!api) return std::unexpected(api.error());
  IaChave chave{grafo, pesos, threads};
  if (sessao && sessao->chave == chave) return std::chrono::milliseconds(0);
  iaFecharSessao("outro modelo");

  auto juntos = iaJuntar(pesos, pastaBase);
  if (!juntos) return std::unexpected(juntos.error());
  std::string modelo;
  std::optional<std::string_view> externos;
  if (grafo.empty()) {
    modelo = std::move(*juntos);
  } else {
    auto g = iaLerModelo(grafo, pastaBase);
    if (!g) return std::unexpected(g.error());
    modelo = std::move(*g);
    externos = *juntos;
  }
  auto s = iaNovaSessao(*api, modelo, externos, threads, !envExatamente("TAVIK_IA_ARENA", "1"),
                        !envExatamente("TAVIK_IA_PADRAO", "1"));
  if (!s) return std::unexpected(s.error());
  (*s)->chave = std::move(chave);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>((*s)->carregadaEm);
  sessao = std::move(*s);
  aberta = true;
  ultimoUso = relogio::agoraSistema();
  armarVigia();
  logar("IA nativa: modelo aberto em {} ms (núcleos: {})", ms.count(), threads);
  return ms;
}

Resultado<void> iaRodarBloco(std::span<float> x, std::span<char> saida) {
  if (!sessao) return std::unexpected(erroModeloFechado());
  if (int n = falharApos.load(); n > 0 && sessao->blocos >= n) return falha("falha de teste (TAVIK_IA_FALHAR)");
  if (saida.size() != iaSaidaBytes) return falha("bloco com tamanho errado");
  if (ia_teste::duranteBloco) ia_teste::duranteBloco();
  auto r = sessao->rodar(x, saida.first(iaBlocoBytes), saida.subspan(iaBlocoBytes));
  ultimoUso = relogio::agoraSistema();
  armarVigia();
  return r;
}

void iaFecharSessao(const std::string& motivo) {
  if (!sessao) return;
  logar("IA nativa: modelo fechado ({}; {} blocos, {:.1f} s)", motivo, sessao->blocos,
        std::chrono::duration<double>(sessao->tempoBlocos).count());
  sessao->fechar();
  sessao.reset();
  aberta = false;
  // the session's hundreds of megabytes go back to the system now, not at some later allocation
  devolverMemoriaAoSistema();
}
