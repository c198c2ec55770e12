#pragma once
// The speech-model sets on this computer: whether a set is complete and intact (size, and a
// SHA-256 digest cached by size and time), its resumable download with progress, and the routes
// "/voz/baixar" and "/voz/arquivo/".
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/trava_ordenada.hpp"
#include "dictation/voz_conjuntos.hpp"

// A set's download state, under its set's lock.
struct VozEstado {
  bool baixando = false;
  int64_t feito = 0;  // bytes of the set present during the download
  int64_t total = 0;  // the set's size, from the first download on
  std::string erro;   // the last failure's text
};

// The transfer's timings; tests shorten them.
struct VozTempos {
  std::chrono::milliseconds cabecalhos{60000};  // for the answer's head
  std::chrono::milliseconds aperto{20000};      // connection and TLS handshake
  std::chrono::milliseconds parado{120000};     // the body quiet this long is cut
  // The pause before the n-th attempt without progress (n * n * 3 s); false when the program stops.
  std::function<bool(std::stop_token, std::chrono::milliseconds)> pausar;
  std::chrono::milliseconds pausa{3000};
};
VozTempos& vozTempos();

inline constexpr const char* vozSemResumos =
    "Esta versão do Tavik não traz os resumos (SHA-256) dos modelos do ditado; sem eles o download "
    "fica desligado.";

class VozConjunto {
 public:
  VozConjunto(std::vector<VozArquivo> arquivos, std::string fonte, std::string pasta)
      : arquivos_(std::move(arquivos)), fonte_(std::move(fonte)), pasta_(std::move(pasta)) {}
  VozConjunto(const VozConjunto&) = delete;
  VozConjunto& operator=(const VozConjunto&) = delete;

  const std::vector<VozArquivo>& arquivos() const { return arquivos_; }
  const std::string& pasta() const { return pasta_; }
  const std::string& fonte() const { return fonte_; }
  // Every file present and intact (the full check, hashing a file once per size and time).
  bool pronto() const;
  // Every file present with its size (no hashing).
  bool presente() const;
  int64_t total() const;

  // Downloads what is missing; the caller set `baixando`, which goes on every way out.
  void baixar(std::stop_token st = {});
  Resultado<void> baixarUm(const VozArquivo& a, const std::string& destino, std::stop_token st = {});
  // Under the state lock: when no download runs and the set is not complete, sets `baixando`
  // and starts `baixar` in the background, followed by depois (under the lock again).
  void pedirDownload(const std::string& area, std::function<void()> depois = {});

  VozEstado estado() const;
  // The state while the caller holds trava().
  const VozEstado& estadoTravado() const { return estado_; }
  TravaOrdenada& trava() const { return trava_; }

 private:
  std::vector<VozArquivo> arquivos_;
  std::string fonte_, pasta_;
  mutable TravaOrdenada trava_{posto::modulo, "vozEstadoTrava"};
  VozEstado estado_;  // under trava_

  friend struct VozConjuntoAcesso;
};

// The file is there with its size and its digest matches the row's.
bool vozArqBomEm(const std::string& pasta, const VozArquivo& a);
// The resumable transfer into the partial file: ranges from what is there, 200 starts over, 206
// appends; five attempts in a row without progress end it, the partial file kept.
Resultado<void> baixarRetomando(const std::string& endereco, const std::string& parcial, int64_t tam,
                                const std::function<void(int64_t)>& progresso, std::stop_token st = {});

// "voz" of the base folder; the native set's folder ("TAVIK_VOZ_NAT_PASTA" in a development
// build, else "maior" inside the window set's).
std::string pastaVoz();
std::string pastaVozNat();
VozConjunto& vozJanela();
VozConjunto& vozNativo();

// "/voz/baixar" and "/voz/arquivo/".
void vozConjuntoRotas(Roteador& r);
