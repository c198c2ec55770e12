#pragma once
// A scripted screen for the NanoPix automation and its teaching: NanoPix's window, the window in
// front, pictures of the window, the user's clicks, Esc and other windows coming forward, all
// on a clock of its own that only its waits move (the program's clock follows it). It records
// every click, key, wait and lock change with its time.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/relogio.hpp"
#include "imaging/nanopix_tela.hpp"

namespace apoio {

class TelaRoteirizada final : public NpTela {
 public:
  struct Evento {
    std::string tipo;  // "clique", "digitar", "dormir", "travar", "liberar", "aguardar", "etapa", "aviso", "bip", "captura"
    int x = 0, y = 0;  // screen point; for "etapa" its i and n; for "dormir" x is the milliseconds
    std::string texto;
    long long ms = 0;  // the scripted clock when it happened
  };

  static constexpr NpJanela kNanoPix = 7, kOutra = 9;
  NpJanelaVista nanopix{kNanoPix, 100, 40, 2560, 1334};
  bool temJanela = true;
  int dpiJanela = 144;
  NpJanela naFrenteAgora = kOutra;
  bool frentePermitida = true;
  // The picture of NanoPix's client area; nothing when the window cannot be pictured.
  std::function<std::optional<ImagemRGBA>()> retrato;
  // Run before the n-th click (from 1) and before typing: Esc, windows moving...
  std::function<void(int n)> antesDoClique;
  std::function<void()> antesDeDigitar;
  // The user's clicks in client coordinates, each at a moment of the scripted clock.
  std::vector<std::pair<long long, NpPonto>> cliquesDoUsuario;
  // Run on every poll of a wait for the user's click (at its scripted moment).
  std::function<void(long long ms)> aCadaEspera;
  bool esc = false;
  bool travado = false;

  explicit TelaRoteirizada(relogio::Instante inicio = relogio::Instante{} + std::chrono::hours(24 * 365 * 57))
      : inicio_(inicio) {
    relogio::definir([this] { return agoraT(); });
  }
  ~TelaRoteirizada() override { relogio::definir({}); }

  std::vector<Evento> eventos() {
    std::lock_guard g(m_);
    return eventos_;
  }
  std::vector<Evento> deTipo(const std::string& tipo) {
    std::vector<Evento> r;
    for (auto& e : eventos())
      if (e.tipo == tipo) r.push_back(e);
    return r;
  }
  long long ms() { return ms_; }

  void aguardar() override { anotar({"aguardar"}); }
  void aviso(const std::string& texto) override { anotar({"aviso", 0, 0, texto}); }
  void bip() override { anotar({"bip"}); }
  std::optional<ImagemRGBA> captura(NpJanela janela) override {
    anotar({"captura"});
    if (janela != kNanoPix || !temJanela || !retrato) return std::nullopt;
    return retrato();
  }
  Resultado<void> clicar(int x, int y) override {
    ++cliques_;
    if (antesDoClique) antesDoClique(cliques_);
    anotar({"clique", x, y});
    return {};
  }
  void dormir(std::chrono::milliseconds d) override {
    anotar({"dormir", int(d.count())});
    ms_ += d.count();
  }
  int dpi(NpJanela janela) override { return janela == kNanoPix ? dpiJanela : 0; }
  std::optional<NpCliqueVisto> esperarClique(relogio::Instante prazo, const std::function<bool()>& parar) override {
    for (;;) {
      long long agora = ms();
      if (aCadaEspera) aCadaEspera(agora);
      if (parar()) return std::nullopt;
      for (auto it = cliquesDoUsuario.begin(); it != cliquesDoUsuario.end(); ++it)
        if (it->first <= agora) {
          NpPonto p = it->second;
          cliquesDoUsuario.erase(it);
          return NpCliqueVisto{p.x, p.y, nanopix.larg, nanopix.alt};
        }
      if (agoraT() >= prazo) return std::nullopt;
      ms_ += 15;
    }
  }
  void etapa(int i, int n) override { anotar({"etapa", i, n}); }
  bool frente(NpJanela janela) override {
    if (frentePermitida && janela == kNanoPix && temJanela) naFrenteAgora = kNanoPix;
    return naFrenteAgora == janela;
  }
  std::optional<NpJanelaVista> janela() override {
    if (!temJanela) return std::nullopt;
    return nanopix;
  }
  void tavikFrente() override { naFrenteAgora = kOutra; }
  Resultado<void> limparEDigitar(const std::string& texto) override {
    if (antesDeDigitar) antesDeDigitar();
    anotar({"digitar", 0, 0, texto});
    return {};
  }
  bool naFrente(NpJanela janela) override { return naFrenteAgora == janela; }
  bool parou() override { return esc; }
  void travar(bool ligar) override {
    if (ligar) esc = false;
    travado = ligar;
    anotar({ligar ? "travar" : "liberar"});
  }

 private:
  // lock-free: the program's clock calls it under its own lock
  relogio::Instante agoraT() { return inicio_ + std::chrono::milliseconds(ms_.load()); }
  void anotar(Evento e) {
    std::lock_guard g(m_);
    e.ms = ms_;
    eventos_.push_back(std::move(e));
  }

  relogio::Instante inicio_;
  std::mutex m_;
  std::atomic<long long> ms_{0};
  int cliques_ = 0;
  std::vector<Evento> eventos_;
};

}  // namespace apoio
