#pragma once
// What the vendor's calendar service is told a professional's calendar must show: a flat list of
// items in the clinic's wall-clock time and a short version of that list. Pure functions of the
// agenda copy; the phones build the same list and version, so every rule here is exact.
#include <string>
#include <utility>
#include <vector>

#include "base/relogio.hpp"
#include "calendar/gagenda_desejado.hpp"
#include "calendar/gagenda_servico_versao.hpp"

// The items of professional prof whose date lies between the days de and ate (both included),
// sorted by id.
std::vector<gaSrvItem> gaItensServico(const gaFoto& foto, const std::string& contaID, const std::string& prof,
                                      const std::string& detalhe, const std::string& de, const std::string& ate);
// Minutes from the raw JSON text of "dur": 1 to 1440, 60 for anything that is no plain number.
long long gaDurServico(const std::string& dur);
// The window's start day (yesterday) and end day (today plus gaJanelaDias) in the clinic's zone,
// or in this computer's zone when fuso is empty or unknown.
std::pair<std::string, std::string> gaJanela(const std::string& fuso, relogio::Instante agora);
