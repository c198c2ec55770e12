#pragma once
// Record changes: every change to single records of the clinic data ends in aplicarMudancasDe.
#include <cstdint>
#include <string>
#include <vector>

#include "base/erro.hpp"

// One change to one record; v is the whole new record as JSON, empty or null to delete it.
struct Mudanca {
  std::string k, id, v;
};

// One edit of the page: v0 is the value the record had when the page read it (empty when new).
struct MudancaPagina {
  std::string k, id, v, v0;
};

// The record before one change of a batch.
struct Antes {
  std::string k, id, v;
  bool tinha = false;
};

// What the page-edit merge answers: the new revision and the records the page must take over.
struct ResultadoPagina {
  int64_t rev = 0;
  std::vector<Mudanca> juntados;
};

// Applies a batch under b.trava and writes b's "dados.json": all or nothing; a closed store
// (errBancoFechado) or a revision at its limit changes nothing. Every caller holds sincTrava.
// salvoEm above 0 becomes the document's "salvo_em"; origem is "tavik" or "tolvi".
// Returns the batch's revision.
class Banco;
Resultado<int64_t> aplicarMudancasDe(Banco& b, const std::vector<Mudanca>& mudancas, int64_t salvoEm,
                                     const std::string& origem);

struct MudancasDesde {
  int64_t rev = 0;
  bool tudo = false;  // the log cannot answer: read everything again
  std::vector<Mudanca> mudancas;  // newest first, each record once; v empty when it is gone
};
// From what b holds; a store that cannot load answers its revision as it stands.
MudancasDesde mudancasDesde(Banco& b, int64_t desde);
