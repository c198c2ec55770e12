#pragma once
// Slots through which the data store reaches folders that come after it; shell/main.cpp fills
// them at start-up. An empty slot means that part is not there and the store does without it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/mudancas.hpp"
#include "base/erro.hpp"

class Pedido;

// What the folder decision needs of the account record of a base folder: the account id and the
// token in clear (empty unless it opens and belongs to the configured service).
struct PcConta {
  std::string conta;
  std::string token;
};

// What the sign-out with deletion reads of this computer's cloud backup state.
struct CnSituacao {
  bool ligada = false;
  std::string parada;  // the service refused: another computer makes the account's backup
  std::string erro;    // the user text of the last failed run
};
// The error of a cloud copy started while another one runs; callers try again later.
inline constexpr std::string_view cnCopiaEmAndamento = "uma cópia já está em andamento";

namespace gancho {
// The account record "Conta/conta.json" of a base folder, read without the account-record lock;
// a missing or damaged record gives an empty one.
inline std::function<PcConta(const std::string& base)> contaDaBase;

// Filled by the start-up, called by the account-folder code: the first account was opened in
// place; the account was left (with whether to take the new folder's session secret).
inline std::function<void()> aoAbrirConta;
inline std::function<void(bool tomarSegredo)> aoSairDaConta;

// Error reports (kind, area, message, stack, extra), filed through the start-up so that a test
// can watch them.
inline std::function<void(const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&)>
    relatar;

// What a switch of the data folder tells the subsystems that keep folder-bound state.
// The assistant's hold on the switch; the function it returns releases it (and reloads the
// assistant's settings from the new folder).
inline std::function<std::function<void()>()> tolviTravarTroca;
// The calendar leaves a folder; eraConta: it was an account folder (its Google access goes).
inline std::function<void(const std::string& pasta, bool eraConta)> gaAoTrocarPasta;
inline std::function<void()> scEsquecer;               // sync: drop the loaded state
inline std::function<void()> cnEsquecerAssinatura;     // backup: forget the last copied signature
inline std::function<void()> cnConferirEstragados;     // backup: set aside damaged state files
// The account opened its folder again: its pending deletion is dropped.
inline std::function<void(const std::string& base, const std::string& conta)> apagarEsquecerConta;

// Cloud backup: the open folder's state; one copy now (failing with cnCopiaEmAndamento while
// another runs); the signature of the last successful copy of this process (empty before one)
// and the signature of the data as it is now, equal when nothing changed since that copy.
inline std::function<CnSituacao()> cnLer;
inline std::function<Resultado<void>()> cnCopiar;
inline std::function<std::string()> cnAssinaturaCopiada;
inline std::function<std::string()> cnAssinatura;

// Google Calendar: every save of "dados.json" wakes its push; never blocks.
inline std::function<void()> gaAcordar;

// Clinic network and roles.
inline std::function<std::string()> papel;  // this computer's role: "base", "estacao" or ""
inline std::function<std::string()> redePapelLocal;  // the local login's role; "titular" while empty
inline std::function<std::string(const Pedido&)> papelDoPedido;  // "titular" while empty
// The local login is the account holder (a login not yet confirmed is not); for the cloud backup.
inline std::function<bool()> loginTitular;
// The reception's view of a whole document; nothing when it cannot be made.
inline std::function<std::optional<std::string>(const std::string& doc)> dadosParaRecepcao;
// A whole document saved into b by a reception or a dentist, merged with what they cannot see or
// change.
inline std::function<Resultado<std::string>(Banco& b, const std::string& doc)> dadosDaRecepcao;
inline std::function<Resultado<std::string>(Banco& b, const std::string& doc)> dadosComLinkGravado;
// The reception's view of one record of collection k stored under id; nothing when the reception
// does not get it.
inline std::function<std::optional<std::string>(const std::string& k, const std::string& id,
                                                const std::string& registro, bool soReceitas)>
    registroParaRecepcao;
// A reception's save of one record merged into the stored full record: the record to write and
// whether it may be written (when not, the record is the stored one).
inline std::function<std::pair<std::string, bool>(const std::string& k, const std::string& id,
                                                  const std::string& salvo, bool existia, bool soReceitas,
                                                  const std::string& guardado)>
    registroDaRecepcao;
inline std::function<bool(Banco& b)> recepcaoSoRecGravado;  // takes b.trava itself

// Assistant: agenda and patient changes become webhook events while its webhooks are active.
inline std::function<bool()> tolviWebhooksAtivos;
inline std::function<std::string()> arqTolviFila;
// Called under bancoTrava with the first before-image of each changed "appts"/"patients" record.
inline std::function<std::vector<std::string>(const Banco& b, const std::vector<Antes>& antes,
                                              const std::string& origem)>
    tolviEventosDe;
inline std::function<void(const std::string& fila, const std::vector<std::string>& eventos)> tolviEnfileirar;

// Sync engine: on for the open folder on a computer that is not a station (takes sincTrava
// itself); under sincTrava, the number of this computer's changes not yet sent.
inline std::function<bool()> scLigada;
inline std::function<int64_t()> scPendentes;
// Sync engine: the entries of the page's full replacement and of its record edits, into the
// store the request was bound to.
inline std::function<Resultado<void>(Banco& b, const std::string& doc, bool forcado)> gravarDadosTroca;
inline std::function<Resultado<ResultadoPagina>(Banco& b, const std::vector<MudancaPagina>& edicoes,
                                                int64_t salvoEm, const std::string& papel)>
    aplicarMudancasDaPaginaComo;
// Sync engine and the exam files: the synced file folders changed (the next pass scans them at
// once, and the loop is woken); never blocks.
inline std::function<void()> scArquivosMudaram;
// Deletes a synced subfolder of the data folder after stopping the downloads into it (waiting
// at most limite); an error whose motivo is "baixando" means a download was in the way.
inline std::function<Resultado<void>(const std::string& pasta, std::chrono::milliseconds limite)>
    scApagarPasta;
}  // namespace gancho
