#pragma once
// Sending the queued changes to the account's sync journal: cut into batches by a byte budget,
// sealed under a label that binds the sender and the batch id, posted, and trimmed from the
// queue once the service took them. A change too large for any batch is set aside here; blocks
// of files that the service lacks are uploaded again.
#include <memory>
#include <string>
#include <vector>

#include "cloud/copia_nuvem_cripto.hpp"
#include "sync/lote.hpp"

inline constexpr size_t scOrcamentoLote = 3145728;  // value bytes + 200 per change
inline constexpr size_t scCustoMudanca = 200;
inline constexpr size_t scMaiorLoteSelado = 4194304;

// Sends what is queued when it starts; changes queued meanwhile wait for the next call. Takes
// sincTrava for the short table updates only: never call it with sincTrava held.
ScFeito scEnviar(const std::shared_ptr<const cnSegredos>& seg);
// Sets the queued change aside as too large (when it is still the queued one), logs and reports it.
void scSeparar(long long tamanho, const ScMud& mud);
// Uploads again the missing blocks of the batch's files that did not change; a file that changed
// or left is dropped from the batch and rescanned. The batch to post again.
Resultado<std::vector<ScMud>> scReenviarBlocos(const std::shared_ptr<const cnSegredos>& seg,
                                               const std::vector<ScMud>& lote,
                                               const std::vector<std::string>& faltam);
