#pragma once
// The synced folders of the data folder (exams, received files, files sent through WhatsApp and
// documents signed through gov.br): the scan that finds new, changed and deleted files here,
// uploads their blocks and queues their file entries.
#include <array>
#include <memory>
#include <string_view>

#include "backup/copia_nuvem_raizes.hpp"
#include "base/relogio.hpp"
#include "cloud/copia_nuvem_cripto.hpp"

inline constexpr std::array<std::string_view, 4> scPastasSincronizadas = {
    "Tomografias", "Recebidos", "Enviados pelo WhatsApp", "Assinatura gov.br/Assinados"};

// The scan: deletions are recorded at once; changed files are uploaded and recorded until the
// deadline passes (a zero deadline: none). True when every changed file was handled. Takes
// sincTrava only to record: never call it with sincTrava held.
Resultado<bool> scVarrer(const std::shared_ptr<const cnSegredos>& seg, relogio::Instante prazo);
// The listed file still exists with exactly that size and modification time.
bool scAindaIgual(const cnInfo& info);
