#pragma once
// The service-mode item and the version of an item list: the program computes it before sending a
// list, the vendor's service after bringing a calendar in line, and the two must agree.
#include <string>
#include <vector>

// One item: "ini" and "fim" are minute texts (YYYY-MM-DDTHH:MM, no zone); "txt" may be empty.
struct gaSrvItem {
  std::string id, tipo, ini, fim, txt;
};

// First 12 bytes of SHA-256 over the zone, the window's start day and every item, in hex.
std::string gaVerServico(const std::string& fuso, const std::string& de, const std::vector<gaSrvItem>& itens);
