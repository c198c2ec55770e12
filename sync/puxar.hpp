#pragma once
// Pulling the account's sync journal from the position applied here: each entry opened and
// checked, merged in journal order, and the position saved with the tables after each one.
#include <memory>

#include "cloud/copia_nuvem_cripto.hpp"
#include "sync/lote.hpp"

inline constexpr int scPaginasPorVez = 50;

// Applies the entries after "seq", at most 50 pages; the number of record changes written.
// Takes sincTrava for each entry only: never call it with sincTrava held.
ScFeito scPuxar(const std::shared_ptr<const cnSegredos>& seg);
// The journal was deleted and started again: the position goes back to 0 and this computer
// joins the new journal (the queue, the marks and the files table stay); a join that fails is
// tried again by the next round.
ScFeito scRecomecar(const std::shared_ptr<const cnSegredos>& seg);
