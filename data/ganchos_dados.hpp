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

namespace gancho {
// Google Calendar: every save of "dados.json" wakes its push; never blocks.
inline std::function<void()> gaAcordar;
// Before the data folder changes, with the folder being left; apagar also deletes the Google
// access stored in it.
inline std::function<void(const std::string& pasta, bool apagar)> gaAoTrocarPasta;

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
