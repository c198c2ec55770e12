#pragma once
// This computer's sync state for the open folder and its tables (the queue of unsent changes, the
// marks, the part metadata, the synced files and the changes set aside as too large), their files
// in "Nuvem", the lock that serialises every change to the clinic data, and the loop's signals.
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/despertador.hpp"
#include "base/erro.hpp"
#include "base/trava_ordenada.hpp"
#include <nlohmann/json_fwd.hpp>

#include "sync/metadados.hpp"

using json = nlohmann::json;

// Taken before bancoTrava and the backup-state lock, never after them.
extern TravaOrdenada sincTrava;
// Wakes the sync loop; never blocks.
extern Despertador scAcordar;
// 1 asks the next round to scan the synced folders at once; the round swaps it back to 0.
extern std::atomic<int> scVarrerJa;
// Set by the first round without error since the folder opened or sync was turned on.
extern std::atomic<int> scPrimeiraFeita;

struct ScEstado {
  bool ligada = false;
  long long seq = 0;
  // The clock of the marks (sync/marcas): the last mark made or observed.
  long long relMs = 0;
  long long relC = 0;
  bool entrar = false;
  long long fotoSeq = 0;
  std::string fotoEm, enviada, recebida, conferida, erro, preparando, chave, parPriv, diario;
  long long desvio = 0;  // service's clock minus this computer's, in ms
  std::string desvioEm;  // RFC 3339, local time
  long long num = 0;
  std::map<std::string, long long> vistos;
  std::string lacuna;
  bool lacunaV = false;
};

struct ScBloco {
  std::string i;
  long long t = 0;
  bool operator==(const ScBloco&) const = default;
};
// One synced file.
struct ScArq {
  long long t = 0;
  std::vector<ScBloco> b;
  std::string h;
  bool x = false;
  long long m = 0;
  bool falta = false;
  bool operator==(const ScArq&) const = default;
};

// A change set aside because, sealed, it was larger than a batch may be.
struct ScGrande {
  std::string k, id, h;
  long long tam = 0;
  std::string em;
  std::optional<ScMud> fora;  // another computer's version that arrived meanwhile
  bool operator==(const ScGrande&) const = default;
};

// Valid after scCarregar, under sincTrava.
extern ScEstado scEstado;
extern std::map<std::string, ScMud> scFila;         // record key → change waiting to be sent
extern ScTabelas scTabelas;                         // marks and part metadata
extern std::map<std::string, ScArq> scArquivos;     // path → synced file
extern std::map<std::string, ScGrande> scGrandes;   // record key → set-aside change
// Raised by turning sync off; a round that started under another generation stops.
extern long long scGeracao;

// The running round, set by the round while it runs (empty pasta: none).
struct ScPassada {
  std::string pasta;
  long long geracao = 0;
  std::stop_token parar;
  std::stop_source cancelar{std::nostopstate};  // turning sync off stops the round's requests
};
extern ScPassada scPassada;

// Files of "Nuvem" in the open data folder ("sinc-conflitos.json": sync/avisos).
std::string arqScEstado();
std::string arqScFila();
std::string arqScMarcas();
std::string arqScArquivos();
std::string arqScGrandes();
std::string arqScSeparadas();
std::string arqScPartes();
std::string arqScDesligada();

// Loads state and tables of the open data folder when they are not loaded or belong to another
// folder. The caller holds sincTrava.
void scCarregar();
// The data folder whose state is loaded, if any. The caller holds sincTrava.
std::optional<std::string> scPastaCarregada();
// The open folder's state is loaded: false while its "Nuvem" cannot be read. Under sincTrava.
bool scCarregada();
// The refusal of a data change while the state cannot be read: unknown whether it would sync.
Erro errScIlegivel();
// Drops the loaded state, so that the next use reads the folder then open. Takes sincTrava.
void scEsquecer();
// Sync is on and this computer is not a clinic-network station. Takes sincTrava itself: never
// call it with sincTrava, bancoTrava or the backup-state lock held.
bool scLigada();
// The caller holds sincTrava and has called scCarregar.
bool scLigadaTravado();

// A file that the next successful queue save removes: it holds what the queue must keep first.
// The caller holds sincTrava.
void scApagarDepoisDaFila(const std::string& caminho);
// Saves; the caller holds sincTrava. A failure is logged and shown in "erro"; the tables in
// memory stay as they are and the next save writes them.
Resultado<void> scGravarEstado();
Resultado<void> scGravarRegistros();  // state, queue, marks, metadata
Resultado<void> scGravarArquivos();
Resultado<void> scGravarGrandes();
Resultado<void> scGravarTudo();

// Ends the separation of one set-aside change, keeping the other computer's version aside.
void scGrandeResolver(const std::string& chave);
// The running round must stop: the folder, the generation or the on flag changed under it.
bool scPastaMudou();
Erro errScPastaMudou();
// One request to the sync service within the running round (takes sincTrava only to read it).
Resultado<std::string> scPedir(std::string_view metodo, std::string_view caminho,
                               std::optional<std::string_view> corpo,
                               const std::map<std::string, std::string>& cabecalhos,
                               std::chrono::milliseconds tempo, json* resposta);
// The same under a round's stop token read earlier (scPassada.parar), for a thread that must not
// wait for sincTrava while another holds it.
Resultado<std::string> scPedirCom(std::stop_token ctx, std::string_view metodo, std::string_view caminho,
                                  std::optional<std::string_view> corpo,
                                  const std::map<std::string, std::string>& cabecalhos,
                                  std::chrono::milliseconds tempo, json* resposta);
// The turn-off snapshot exists.
bool scTemDesligada();
// Notes a batch number received from another computer and any gap before it.
void scConferirNum(const std::string& remetente, long long n);

// The tables' JSON forms, as their files hold them.
nlohmann::json scMetaJSON(const ScMeta& m);
ScMeta scMetaDe(const nlohmann::json& j);
nlohmann::json scArqJSON(const ScArq& a);

// The slots of the data store that this module fills.
void scPreencherGanchos();
