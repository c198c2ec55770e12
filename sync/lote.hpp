#pragma once
// The sync batch: the changes one computer sends in one sealed object, its id, the file entries
// inside it, and the count-and-error result of sending and pulling.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/copia_nuvem_envio.hpp"
#include "base/erro.hpp"
#include "sync/metadados.hpp"

// A batch's changes and its sender's batch number.
struct ScLote {
  std::vector<ScMud> m;
  long long q = 0;
};

// How much a send or a pull did before it ended, and why it ended early (none: it finished).
struct ScFeito {
  long long n = 0;
  std::optional<Erro> erro;
};

// The plaintext: {"m": [...], "q": n}, every object with its keys in sorted order, each "v" the
// record's bytes as they are. Nothing when a change's value is not valid JSON.
std::optional<std::string> scLoteTexto(const ScLote& l);
// The plaintext read back; nothing when it is not that shape.
std::optional<ScLote> scLoteDe(std::string_view texto);
// 15 random bytes as URL-safe Base64 without padding: 20 characters.
Resultado<std::string> scIdLote();

// The content of a synced file as a file entry's value describes it.
struct ScConteudo {
  long long t = 0;
  std::vector<cnRef> b;
};
// {"t": size, "b": [{"i", "t"}...]}; nothing when a block id is not 64 lowercase hex digits or a
// size is negative or missing.
std::optional<ScConteudo> scConteudoDe(std::string_view valor);
// The block ids of the batch's file entries with a value, in order, repeats kept.
std::vector<std::string> scBlocosDoLote(const std::vector<ScMud>& m);
