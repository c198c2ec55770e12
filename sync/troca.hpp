#pragma once
// Full replacements of the clinic data, with the guard that keeps a replacement from deleting a
// large share of the records on every computer of the account at once.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dados.hpp"
#include "data/mudancas.hpp"
#include "base/erro.hpp"

struct TrocaConta {
  int apaga = 0;  // stored records the document lacks
  int total = 0;  // stored records counted
  bool demais = false;
};

// Counts the stored records (computer-only "config" records aside) that the document lacks; too
// many when all of them or more than a fifth would go.
TrocaConta trocaApagaDemais(const std::map<std::string, Colecao>& guardado, std::string_view doc);
// The same over the document's records already read (nothing: they could not be read).
TrocaConta trocaApagaDemais(const std::map<std::string, Colecao>& guardado,
                            const std::optional<std::map<std::string, Colecao>>& novo);

// The refusal: status 409 and the sentence for the user.
Erro errTrocaApaga(int apaga, int total);

// The synced collections of the loaded store (each present, maybe empty); takes b.trava.
std::map<std::string, Colecao> bancoCopia(Banco& b);
// The records new adds or changes (byte for byte) and those it lacks (v "null"), sorted by
// collection and id.
std::vector<Mudanca> bancoDiferencas(const std::map<std::string, Colecao>& velho,
                                     const std::map<std::string, Colecao>& novo);

// Takes sincTrava. With sync off, or on a station, writes into b at once; with sync on, refuses a
// document that deletes too much unless forcado.
Resultado<void> gravarDadosTroca(Banco& b, const std::string& doc, bool forcado);
