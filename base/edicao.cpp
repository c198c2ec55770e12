#include "base/config.hpp"

// Compiled once per program, so a test can link a sold edition.
const std::string_view edicao = TAVIK_EDICAO_TEXTO;
