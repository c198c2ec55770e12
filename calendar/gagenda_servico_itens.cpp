// Service-mode item list: the window, the duration rule and the version the service compares.
#include "calendar/gagenda_servico_itens.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <date/date.h>

#include "base/texto.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_fuso.hpp"

namespace {
constexpr size_t maxTitulo = 120;

// An empty text is refused too, so a field that passes here holds at least one digit and no sign
// or blank.
bool digitos(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers check with digitos first and pass at most four digits, so the parse can neither fail nor
// overflow.
int numero(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// "YYYY-MM-DD HH:MM" as a wall-clock minute; none when a field is out of range.
std::optional<date::local_time<std::chrono::minutes>> lerMinuto(const std::string& data, std::string hora) {
  // An hour without its leading zero is accepted: "9:05" becomes "09:05" before the fixed
  // positions are checked.
  if (hora.size() == 4) hora = "0" + hora;
  std::string_view d = data, h = hora;
  if (d.size() != 10 || d[4] != '-' || d[7] != '-' || h.size() != 5 || h[2] != ':') return std::nullopt;
  if (!digitos(d.substr(0, 4)) || !digitos(d.substr(5, 2)) || !digitos(d.substr(8, 2)) || !digitos(h.substr(0, 2)) ||
      !digitos(h.substr(3, 2)))
    return std::nullopt;
  date::year_month_day ymd{date::year(numero(d.substr(0, 4))), date::month(unsigned(numero(d.substr(5, 2)))),
                           date::day(unsigned(numero(d.substr(8, 2))))};
  int hh = numero(h.substr(0, 2)), mm = numero(h.substr(3, 2));
  // ok() refuses days the calendar lacks, such as 30 February; "24:00" is refused as well.
  if (!ymd.ok() || hh > 23 || mm > 59) return std::nullopt;
  return date::local_days(ymd) + std::chrono::hours(hh) + std::chrono::minutes(mm);
}

std::string minutoTexto(date::local_time<std::chrono::minutes> t) { return date::format("%Y-%m-%dT%H:%M", t); }

// The first n code points; a byte that starts no UTF-8 sequence counts as one.
std::string cortar(const std::string& s, size_t n) {
  size_t i = 0;
  // The step is at least one byte, so the loop moves on even where sequenciaUTF8 finds no
  // sequence.
  for (size_t k = 0; k < n && i < s.size(); ++k) i += std::max<size_t>(1, sequenciaUTF8(s, i));
  return s.substr(0, i);
}
}  // namespace

long long gaDurServico(const std::string& dur) {
  std::string_view s = dur;
  auto fora = [](char c) { return c == '"' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && fora(s.front())) s.remove_prefix(1);
  while (!s.empty() && fora(s.back())) s.remove_suffix(1);
  // from_chars takes no plus sign, so one is dropped here; "++5" still has one left and ends as
  // 60.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // digits with an optional fraction, or a bare fraction; no sign, no exponent
  const size_t ponto = s.find('.');
  const std::string_view inteiro = s.substr(0, ponto);
  const std::string_view fracao = ponto == std::string_view::npos ? std::string_view() : s.substr(ponto + 1);
  const bool fracaoOk = fracao.empty() || digitos(fracao);
  // "1e3", "-5" and a lone "." stop here with 60, while ".5" passes and becomes 60 only because it
  // is below 1.
  if (!fracaoOk || (inteiro.empty() ? fracao.empty() : !digitos(inteiro))) return 60;
  double v = 0;
  auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) return 1440;
  if (ec != std::errc() || fim != s.data() + s.size()) return 60;
  if (v < 1) return 60;
  if (v > 1440) return 1440;
  // The fraction is cut, not rounded: "90.7" gives 90.
  return (long long)std::trunc(v);
}

std::vector<gaSrvItem> gaItensServico(const gaFoto& foto, const std::string& contaID, const std::string& prof,
                                      const std::string& detalhe, const std::string& de, const std::string& ate) {
  std::vector<gaSrvItem> r;
  static const std::string vazio, primeiro = "pr1";
  for (const auto& [id, a] : foto.appts) {
    // Dates of the form YYYY-MM-DD sort as text in calendar order, so plain string comparison is
    // enough for the window.
    if (a.Date.size() != 10 || a.Date < de || a.Date > ate) continue;
    if (a.Status == "cancelado" || a.Status == "desm_pac" || a.Status == "desm_dent") continue;
    const bool bloqueio = a.Tipo == "bloqueio";
    if (a.Status == "faltou" && !bloqueio) continue;
    // A block for "*" goes into the list of whichever professional is asked for; any other entry
    // for "*" is dropped.
    if (a.Prof == "*") {
      if (!bloqueio) continue;
    } else {
      const std::string* dono = &a.Prof;
      // Each remaining entry gets exactly one owner: "pr1" when the team is empty, the first team
      // member when its professional is not in the team. It thus appears in one calendar instead
      // of vanishing or repeating.
      if (foto.equipe.empty()) dono = &primeiro;
      else if (std::find(foto.equipe.begin(), foto.equipe.end(), a.Prof) == foto.equipe.end())
        dono = &foto.equipe.front();
      if (*dono != prof) continue;
    }
    auto ini = lerMinuto(a.Date, a.Time);
    if (!ini) continue;
    gaSrvItem it;
    it.id = gaIDEvento(contaID, prof, id);
    it.tipo = bloqueio ? "b" : "c";
    it.ini = minutoTexto(*ini);
    // The sum is made on the full date and time, so an end may cross midnight: 23:30 on 2024-01-31
    // with 60 minutes ends at 2024-02-01T00:30.
    it.fim = minutoTexto(*ini + std::chrono::minutes(gaDurServico(a.Dur)));
    if (!detalhe.empty()) {
      auto n = foto.nomes.find(a.Pid);
      it.txt = cortar(gaTexto(detalhe, n == foto.nomes.end() ? vazio : n->second, a), maxTitulo);
    }
    r.push_back(std::move(it));
  }
  // The version hashes the items in list order, so the same items must always come in the same
  // sequence.
  std::sort(r.begin(), r.end(), [](const gaSrvItem& a, const gaSrvItem& b) { return a.id < b.id; });
  return r;
}

std::pair<std::string, std::string> gaJanela(const std::string& fuso, relogio::Instante agora) {
  // an empty or unknown name: this computer's zone
  const auto desloc = gaDeslocamentoFuso(fuso, agora);
  if (!desloc) return {gaDiaLocal(agora, -1), gaDiaLocal(agora, gaJanelaDias)};
  // The offset is added before cutting to whole days, so the day is the clinic's own: at 01:30 UTC
  // with an offset of -3 h it is 22:30 of the day before, and the window starts one day before
  // that.
  const auto hoje = date::floor<date::days>(date::local_seconds{
      std::chrono::floor<std::chrono::seconds>(agora).time_since_epoch() + *desloc});
  return {date::format("%Y-%m-%d", hoje - date::days(1)), date::format("%Y-%m-%d", hoje + date::days(gaJanelaDias))};
}
