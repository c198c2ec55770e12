#pragma once
// The clinic data file "dados.json": its form, the store that holds one folder's copy in memory
// with its revision and change log, and the write path with its safety copies.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "base/trava_ordenada.hpp"

// The collections, in the order they are processed.
inline constexpr std::array<std::string_view, 7> colecoesDados = {"patients", "appts", "config", "fin",
                                                                  "wa",       "mat",   "acessos"};
bool colecaoConhecida(std::string_view k);

// The highest revision: the page reads it as a JavaScript number, exact only up to 2^53 - 1.
inline constexpr int64_t revMaxima = (int64_t(1) << 53) - 1;

// Record id to the record's compact JSON text, as it will be written.
using Colecao = std::map<std::string, std::string>;

struct EntradaMudanca {
  int64_t rev;
  std::string k, id;
};

// A record's text before the change of revision rev; nothing when it did not exist then.
struct TextoAntes {
  int64_t rev;
  std::optional<std::string> texto;
};
// Collection, record id, its texts before the changes made since a reader began, oldest first.
using Antigos = std::map<std::string, std::map<std::string, std::vector<TextoAntes>>>;
struct LeituraAberta;

// The clinic data of one data folder. The folder is fixed for the store's life: everything it
// reads and writes is in that folder. The folder switch closes the store of the folder it leaves
// (under trava); a closed store reads and writes nothing and answers every use with an error.
// Every member below the folder is read and changed only with trava held, and read only after
// bancoCarregar returned no error. Other subsystems read colecoes and rev and never write them:
// changes go through aplicarMudancasDe or a full replacement.
class Banco {
 public:
  explicit Banco(std::string pasta, std::string id = "") : pasta(std::move(pasta)), id(std::move(id)) {}
  Banco(const Banco&) = delete;
  Banco& operator=(const Banco&) = delete;

  const std::string pasta;
  const std::string id;  // the folder's id as the window knows it (idDaPasta when it was opened)
  TravaOrdenada trava{posto::dados, "bancoTrava"};

  std::atomic<bool> fechado{false};  // a folder switch left this folder; set under trava
  bool carregado = false;
  bool vazio = false;     // no file existed at the last load and nothing was written since
  std::map<std::string, std::string> doc;  // top-level members, compact texts
  std::map<std::string, Colecao> colecoes;  // always the seven once loaded
  int64_t rev = 0;
  int64_t piso = 0;  // a change feed from below piso - 1 cannot be answered
  std::deque<EntradaMudanca> mudancas;  // oldest first
  // The readers in the middle of the document, and what they need of the records written since
  // they began: the store never copies the document for a reader, nor cuts one short.
  std::vector<LeituraAberta*> leituras;
  Antigos antigos;
  bool temporariosVistos = false;  // stale temporaries of the folder were removed

  std::string arqDados() const;
  std::string arqAnterior() const;
};

// The store of the data folder open now; a new one when the folder changed since the last call.
// Bind an operation to a store once, at its start, and hand that store down.
std::shared_ptr<Banco> bancoAberto();
// The folder switch: takes the open store's lock, runs publicar (which publishes the new folder
// state) and, when the folder or its id changed, closes and unloads that store; the next
// bancoAberto opens the new folder's. A save that was bound to the old store then fails with
// errBancoFechado and writes nothing.
void bancoTrocarPasta(const std::function<void()>& publicar);
// The error of a save whose folder was closed (status 409).
Erro errBancoFechado();
// The error of a change that would take the revision past revMaxima.
Erro errRevNoLimite();

bool dadosValidos(std::string_view bytes);
bool dadosColecoesValidas(std::string_view bytes);
// The document's "rev": 0 when absent or null; an error unless an integer in 0..revMaxima.
Resultado<int64_t> revDoDocumento(std::string_view bytes);

// Loads once; does nothing while loaded. The caller holds b.trava.
Resultado<void> bancoCarregar(Banco& b);
// Takes b.trava and loads.
Resultado<void> bancoPronto(Banco& b);
// The document as it is written. The caller holds b.trava and has loaded.
std::string bancoJSON(const Banco& b);

struct CursorDocumento;

// A view of the records for a login that sees only part of them: a record's text in the view, empty
// when the record is left out; nothing for a record that goes as it is.
using VistaRegistro = std::function<std::optional<std::string>(const std::string& k, const std::string& id,
                                                               const std::string& registro)>;

// The document as bancoJSON gave it when this was made, made a piece at a time, without a copy of
// the whole in memory (a large clinic's is tens of megabytes). Each piece is made under the
// store's lock, released between pieces. Writers go on meanwhile: the records they change keep
// their old texts for this reader (guardarParaLeitores), and a store replaced whole, unloaded or
// closed hands its old records over, so the document ends as it began, one state of the data.
class DocumentoEmPedacos {
 public:
  // The caller holds b->trava and has loaded. With vista, the document of that view.
  explicit DocumentoEmPedacos(std::shared_ptr<Banco> b, VistaRegistro vista = {});
  // Takes the store's lock: never destroyed with it held.
  ~DocumentoEmPedacos();
  DocumentoEmPedacos(const DocumentoEmPedacos&) = delete;
  DocumentoEmPedacos& operator=(const DocumentoEmPedacos&) = delete;

  // The size of the whole document in bytes.
  size_t tamanho() const { return tamanho_; }
  // Appends the next piece (whole records, about `passo` bytes) to saida. False, appending
  // nothing, once everything went or when the store changed. Takes the store's lock.
  bool proximo(std::string& saida, size_t passo);

 private:
  std::shared_ptr<Banco> b_;
  VistaRegistro vista_;
  std::unique_ptr<LeituraAberta> leitura_;
  std::unique_ptr<CursorDocumento> cursor_;
  size_t tamanho_ = 0;
};
// Before a writer changes or deletes record k/id in the batch of revision rev: its text is kept
// while a reader that began before needs it. The caller holds b.trava.
void guardarParaLeitores(Banco& b, int64_t rev, const std::string& k, const std::string& id);
// Writes the in-memory document a piece at a time: refreshes the previous copy, writes atomically,
// wakes the calendar push. The caller holds b.trava.
Resultado<void> gravarBancoSemTrava(Banco& b);

// Takes b.trava; the first valid data file on disk, the previous copy when "dados.json" is bad.
std::optional<std::string> lerDados(Banco& b);
// The whole file, read again up to 3 times 100 ms apart while it fails (a missing file is final).
Resultado<std::string> lerComInsistencia(const std::string& caminho);

// The full replacement, for the sync engine's entry only (which holds sincTrava); takes b.trava.
// The final revision goes into the one write: the file never holds a revision below one handed out.
Resultado<void> gravarDados(Banco& b, std::string_view novo);
// The swap of a restore on this computer alone, as gravarDados, except that a valid file it
// replaces is always kept as "dados-antes-" and no older copy is removed: the one the user may
// need to go back to could be any of them. Takes b.trava.
Resultado<void> trocarDadosRestaurados(Banco& b, std::string_view novo);
// Keeps bytes as prefixo + local time stamp + ".json" in the store's folder. The caller holds b.trava.
Resultado<void> guardarDadosAntes(const Banco& b, const std::string& prefixo, std::string_view bytes);
