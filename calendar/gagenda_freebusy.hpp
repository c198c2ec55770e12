#pragma once
// Google's free/busy query of the primary calendar, read into wall-clock minute texts of one zone:
// the computer's for the program, the clinic's for tavik-nuvem.
#include <array>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/relogio.hpp"
#include "calendar/gagenda_google.hpp"

using gaIntervalo = std::array<std::string, 2>;  // [start, end] as minute texts
// An instant as wall-clock time of the zone in use.
using gaParaLocal = std::function<DataHora(relogio::Instante)>;

// "YYYY-MM-DD".
std::string gaTextoDia(std::chrono::year_month_day d);

// The reply for "primary": at most 2000 intervals, sorted by start; an end that would not come
// after its start (a clock change back, or one clock minute) is the start plus the duration. A
// missing "primary" or its errors are logged and returned as a refusal with status 200.
Resultado<std::vector<gaIntervalo>> gaLerFreeBusy(const std::string& corpo, const gaParaLocal& local = localDe);
Resultado<std::vector<gaIntervalo>> gaFreeBusy(std::stop_token ctx, const std::string& acesso,
                                               relogio::Instante de, relogio::Instante ate,
                                               const gaGoogle& g = gaDoPrograma(),
                                               const gaParaLocal& local = localDe);
