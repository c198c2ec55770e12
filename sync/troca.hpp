#pragma once
// Full replacements of the clinic data, with the guard that keeps a replacement from deleting a
// large share of the records on every computer of the account at once.
#include <map>
#include <string>
#include <string_view>

#include "data/dados.hpp"
#include "base/erro.hpp"

struct TrocaConta {
  int apaga = 0;  // stored records the document lacks
  int total = 0;  // stored records counted
  bool demais = false;
};

// Counts the stored records (computer-only "config" records aside) that the document lacks; too
// many when all of them or more than a fifth would go.
TrocaConta trocaApagaDemais(const std::map<std::string, Colecao>& guardado, std::string_view doc);

// The refusal: status 409 and the sentence for the user.
Erro errTrocaApaga(int apaga, int total);

// Takes sincTrava. With sync off, or on a station, writes into b at once; with sync on, refuses a
// document that deletes too much unless forcado.
Resultado<void> gravarDadosTroca(Banco& b, const std::string& doc, bool forcado);
