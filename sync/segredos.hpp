#pragma once
// The data key that sync seals with, proves itself with and names file blocks with; and whether
// a local file still cuts into a given list of blocks.
#include <memory>
#include <string>
#include <vector>

#include "backup/copia_nuvem_envio.hpp"
#include "cloud/copia_nuvem_cripto.hpp"

// The key received for sync ("chave" of the sync state), else the cloud backup's key when the
// backup is on, else the refusal 428 "senha-seguranca". Takes sincTrava and then the
// backup-state lock, one after the other: never call it with either held.
Resultado<std::shared_ptr<const cnSegredos>> scSegredos();
// The file cuts into exactly these blocks (ids and sizes, in order). Any failure to open or read
// gives false: the callers then treat the file as changed. Takes no lock.
bool scMesmoConteudo(const std::shared_ptr<const cnSegredos>& seg, const std::string& caminho,
                     const std::vector<cnRef>& blocos);
