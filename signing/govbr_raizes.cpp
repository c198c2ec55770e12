#include <vector>

#include "signing/govbr_pdf.hpp"

// The release puts here the DER of "Autoridade Certificadora Raiz do Governo Federal do Brasil
// v1", "AC Intermediaria do Governo Federal do Brasil v1" and "AC Final do Governo Federal do
// Brasil v1", as published by the ITI.
const std::vector<std::string_view>& govbrDerEmbutidos() {
  static const std::vector<std::string_view> ders;
  return ders;
}
