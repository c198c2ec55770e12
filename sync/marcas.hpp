#pragma once
// Clock marks: the texts that order the changes made on every computer of the account. A mark is
// 13 digits of milliseconds of the corrected clock (this computer's clock plus the measured offset
// from the service's), 6 digits of a counter and the id of the computer that made it; a mark
// derived without the clock ends in one "+". Marks compare as plain bytes, and nothing else.
// Every function works on the clock fields of scEstado: the caller holds sincTrava and saves
// the state afterwards.
#include <string>
#include <string_view>

#include "base/relogio.hpp"

// A new mark, greater than every mark made or observed here before.
std::string scMarca(std::string_view computador);
// A new mark that is also greater than the given one.
std::string scMarcaDepois(std::string_view computador, std::string_view depois);
// Observes a mark from another computer, so that later marks made here sort after it.
void scVer(std::string_view marca);
// Measures the offset from the service's time in a reply ("agora"), with the local times just
// before the request and just after the reply.
void scMedirRelogio(long long servicoMs, relogio::Instante enviadoEm, relogio::Instante recebidoEm);
// The derived mark right after the given one, made without the clock.
std::string scMarcaSeguinte(std::string_view marca);
// A text just below the mark and above every earlier one: its time and counter without the
// computer ("" for a mark of 19 characters or fewer). As a before-mark it says that the version
// holding the mark was never seen.
std::string scMarcaAbaixo(std::string_view marca);
// The id of the computer that made a mark: what follows its first 19 characters, without the
// trailing "+"; empty for a mark of 19 characters or fewer.
std::string scComputadorDaMarca(std::string_view marca);
// The time of a mark as RFC 3339 in the local time zone; "" when it has no readable time.
std::string scMarcaHora(std::string_view marca);
