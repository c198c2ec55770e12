#pragma once
// The join of the account's journal, run by the sync round while "entrar" is set: from the
// journal's snapshot, or by offering every local record to it, or by starting it as its first
// computer; and the adoption of missing files whose content is already here.
#include <memory>

#include "base/erro.hpp"
#include "cloud/copia_nuvem_cripto.hpp"

// Clears "entrar" only when every step went through; any error leaves it set for the next
// round. Never call it with sincTrava held.
Resultado<void> scEntrar(const std::shared_ptr<const cnSegredos>& seg);
// Marks present the missing files whose exact content is already in place here.
void scAdotarIguais(const std::shared_ptr<const cnSegredos>& seg);
