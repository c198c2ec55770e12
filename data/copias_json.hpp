#pragma once
// The backup file checker over a whole stream.
#include <functional>

#include "data/copias_json_leitor.hpp"
#include "base/erro.hpp"

// A stream in the form the HTTP layer hands out a body: the pieces go to the receiver until the
// end (true) or until the receiver or the stream stops (false).
using Receptor = std::function<bool(const char*, size_t)>;
using FonteBytes = std::function<bool(const Receptor&)>;

// No error when the stream holds one JSON value with optional blanks around it; jsonEstragado
// when it does not; fimInesperado when the stream stopped before its end.
Resultado<void> conferirJSON(const FonteBytes& fonte);
