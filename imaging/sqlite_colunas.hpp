#pragma once
// The column list of a CREATE TABLE statement, as far as a table read needs it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/erro.hpp"
#include "imaging/sqlite_leitor.hpp"

struct sqlDefinicao {
  std::vector<std::string> cols;
  // what a row written before the column was added holds in it: its DEFAULT, null without one
  std::vector<sqlValor> padroes;
  int rowid = -1;  // the column that stands for the rowid, or -1
};
Resultado<sqlDefinicao> sqlColunas(std::string_view create);

// The first name of a definition (quotes or brackets removed) and the rest after it.
std::pair<std::string, std::string> sqlPrimeiroNome(std::string_view s);

// Equal under Unicode simple case folding, as table names are looked up.
bool sqlMesmoNome(std::string_view a, std::string_view b);
