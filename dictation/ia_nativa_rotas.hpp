#pragma once
// "/ia/nativa/": the page's image model run by the program instead of the browser.
#include <string>

#include "base/http.hpp"

// pastaBase: the second place model files are looked for (the program's folder is the first).
// Reads "TAVIK_IA_FALHAR" once, here.
void iaNativaRotas(Roteador& r, const std::string& pastaBase);
