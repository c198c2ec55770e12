#pragma once
// Slots through which the data store reaches folders that come after it; shell/main.cpp fills
// them at start-up. An empty slot means that part is not there and the store does without it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/mudancas.hpp"
#include "shell/erro.hpp"

class Pedido;

// What the folder decision needs of the account record of a base folder: the account id and the
// token in clear (empty unless it opens and belongs to the configured service).
struct PcConta {
  std::string conta;
  std::string token;
};

namespace gancho {
// The account record "Conta/conta.json" of a base folder, read without the account-record lock;
// a missing or damaged record gives an empty one.
inline std::function<PcConta(const std::string& base)> contaDaBase;

// What a switch of the data folder tells the subsystems that keep folder-bound state.
// The assistant's hold on the switch; the function it returns releases it (and reloads the
// assistant's settings from the new folder).
inline std::function<std::function<void()>()> tolviTravarTroca;
// The calendar leaves a folder; eraConta: it was an account folder (its Google access goes).
inline std::function<void(const std::string& pasta, bool eraConta)> gaAoTrocarPasta;
inline std::function<void()> scEsquecer;               // sync: drop the loaded state
inline std::function<void()> cnEsquecerAssinatura;     // backup: forget the last copied signature
inline std::function<void()> cnConferirEstragados;     // backup: set aside damaged state files
inline std::function<void(const std::string& conta)> apagarEsquecerConta;  // drop a pending deletion

// Google Calendar: every save of "dados.json" wakes its push; never blocks.
inline std::function<void()> gaAcordar;

// Clinic network and roles.
inline std::function<std::string()> papel;  // this computer's role: "base", "estacao" or ""
inline std::function<std::string(const Pedido&)> papelDoPedido;  // "titular" while empty
// The reception's view of a whole document; nothing when it cannot be made.
inline std::function<std::optional<std::string>(const std::string& doc)> dadosParaRecepcao;
// A whole document saved by a reception or a dentist, merged with what they cannot see.
inline std::function<Resultado<std::string>(const std::string& doc)> dadosDaRecepcao;
inline std::function<Resultado<std::string>(const std::string& doc)> dadosComLinkGravado;
// The reception's view of one record; nothing when the reception may not see it.
inline std::function<std::optional<std::string>(const std::string& k, const std::string& registro,
                                                bool soReceitas)>
    registroParaRecepcao;
// A reception's edit merged into the stored full record; nothing when it is refused.
inline std::function<std::optional<std::string>(const std::string& k, const std::string& valor,
                                                const std::string& guardado, bool existia,
                                                bool soReceitas)>
    registroDaRecepcao;
inline std::function<bool()> recepcaoSoRecGravado;  // takes bancoTrava itself

// Assistant: agenda and patient changes become webhook events while its webhooks are active.
inline std::function<bool()> tolviWebhooksAtivos;
inline std::function<std::string()> arqTolviFila;
// Called under bancoTrava with the first before-image of each changed "appts"/"patients" record.
inline std::function<std::vector<std::string>(const std::vector<Antes>& antes, const std::string& origem)>
    tolviEventosDe;
inline std::function<void(const std::string& fila, const std::vector<std::string>& eventos)> tolviEnfileirar;

// Sync engine: the entries of the page's full replacement and of its record edits.
inline std::function<Resultado<void>(const std::string& doc, bool forcado)> gravarDadosTroca;
inline std::function<Resultado<ResultadoPagina>(const std::vector<MudancaPagina>& edicoes, int64_t salvoEm,
                                                const std::string& papel)>
    aplicarMudancasDaPaginaComo;
// Sync engine and the exam files: the synced file folders changed (the next pass scans them at
// once, and the loop is woken); never blocks.
inline std::function<void()> scArquivosMudaram;
// Deletes a synced subfolder of the data folder after stopping the downloads into it (waiting
// at most limite); an error whose motivo is "baixando" means a download was in the way.
inline std::function<Resultado<void>(const std::string& pasta, std::chrono::milliseconds limite)>
    scApagarPasta;
}  // namespace gancho
