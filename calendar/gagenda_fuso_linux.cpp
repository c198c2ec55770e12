/*
 * Finds a zone's UTC offset through the date library, turning its exception for an unknown name
 * into no value.
 */
#include "calendar/gagenda_fuso.hpp"

#include <date/tz.h>

std::optional<std::chrono::seconds> gaDeslocamentoFuso(const std::string& fuso, relogio::Instante t) {
  if (fuso.empty()) return std::nullopt;
  try {
    return date::locate_zone(fuso)->get_info(std::chrono::floor<std::chrono::seconds>(t)).offset;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
