#pragma once
// This computer's cloud backup state for the open account folder ("Nuvem/estado.json" and its
// last good copy), the computer id that belongs to the folder, the check of damaged state and
// sync files when a folder opens, the progress shown to the page, and the sub-keys of the data
// key kept in the state.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/copia_nuvem_cripto.hpp"
#include "base/erro.hpp"
#include "base/json.hpp"
#include "base/trava_ordenada.hpp"

struct cnEstado {
  bool ligada = false;
  std::string conta;
  std::string computador;
  std::string chave;  // the data key protected for this computer (cnGuardarChave)
  std::string ultima;
  std::string conferida;
  std::string versao;
  std::string resumo;
  std::string erro;
  std::string parada;
  bool assumirPendente = false;
  std::string chavesPendentes;
  int64_t usado = 0;
  int64_t cota = 0;
  int64_t bytes = 0;
  int64_t arquivos = 0;
  bool semSensores = false;
  std::string aviso;
  bool reparar = false;
};

// Every key but "ligada" is left out when empty, zero or false.
ojson cnEstadoJSON(const cnEstado& e);
// Nothing when the value is not the state's shape.
std::optional<cnEstado> cnEstadoDeJSON(const json& j);

// The folder "Nuvem" of the open data folder and its files.
std::string pastaNuvem();
std::string arqCnEstado();
std::string arqCnAnterior();
std::string arqCnComputador();
std::string arqCnArquivos();

// The one lock of the backup state. Taken after sincTrava, never with bancoTrava, never held
// across a network call.
extern TravaOrdenada cnTrava;

cnEstado cnLer();
// Reads, applies the change, writes; returns the changed state even when the write did not happen.
cnEstado cnMudar(const std::function<void(cnEstado&)>& mudar);
// The state of the data folder pasta, for callers that hold cnTrava: read from and written to
// that folder only.
cnEstado cnLerSemTrava(const std::string& pasta);
void cnGravarSemTrava(const std::string& pasta, const cnEstado& e);

// Sets aside damaged state and sync files of the open folder; called each time a folder opens.
void cnConferirEstragados();

// The data folder a backup run works for, published by the run while it lasts (empty: none).
void cnPastaEmCopiaPublicar(std::string pasta);
std::string cnPastaEmCopia();

struct cnProgresso {
  std::string fase;
  int64_t feito = 0;
  int64_t total = 0;
};
void cnProgressoSet(std::string fase, int64_t feito, int64_t total);
void cnProgressoSoma(int64_t n);
cnProgresso cnProgressoLer();

// The sub-keys of the data key kept in the state's "chave", cached per protected text.
Resultado<std::shared_ptr<const cnSegredos>> cnSegredosLocal(const cnEstado& e);
// A 32-byte data key protected for this computer, as "chave" keeps it.
Resultado<std::string> cnGuardarChave(std::string_view chave);

// A backup run that had to leave n files out; the count rides as the detail (erroComo).
struct cnIncompleta {
  int64_t n = 0;
};
Erro errCnIncompleta(int64_t n);
