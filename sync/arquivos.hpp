#pragma once
// The synced folders of the data folder (exams, received files, files sent through WhatsApp and
// documents signed through gov.br): the scan that finds new, changed and deleted files here,
// uploads their blocks and queues their file entries; the download of the files that other
// computers sent; and the removal of a whole folder under them.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/copia_nuvem_raizes.hpp"
#include "base/relogio.hpp"
#include "cloud/copia_nuvem_cripto.hpp"

inline constexpr std::array<std::string_view, 4> scPastasSincronizadas = {
    "Tomografias", "Recebidos", "Enviados pelo WhatsApp", "Assinatura gov.br/Assinados"};

// The scan: deletions are recorded at once; changed files are uploaded and recorded until the
// deadline passes (a zero deadline: none). True when every changed file was handled. Takes
// sincTrava only to record: never call it with sincTrava held.
Resultado<bool> scVarrer(const std::shared_ptr<const cnSegredos>& seg, relogio::Instante prazo);
// Places the files whose entries arrived from other computers and are missing here, in byte
// order of their paths, until the deadline passes; the number placed. A local file changed since
// it was recorded here wins over the incoming version. Never call it with sincTrava held.
Resultado<int> scBaixar(const std::shared_ptr<const cnSegredos>& seg, relogio::Instante prazo);
// The paths, in byte order, of the incoming versions that cannot come because the service lost
// or damaged their content; each version is asked for once. The caller holds sincTrava, state
// loaded.
std::vector<std::string> scArquivosPerdidos();
// The listed file is not inside a folder being removed, still exists and still has exactly that
// size and modification time. The caller holds sincTrava.
bool scAindaIgual(const cnInfo& info);
// Removes a folder under a synced folder after stopping the downloads into it (waiting at most
// limite) and records the deletion of its files. A failure that downloads into the folder caused
// has motivo "baixando". Never call it with sincTrava held.
Resultado<void> scApagarPasta(const std::string& pasta, std::chrono::milliseconds limite);
// The recursive removal of a folder used by scApagarPasta; tests replace it to make it fail.
extern std::function<Resultado<void>(const std::string& pasta)> scRemoverPasta;
