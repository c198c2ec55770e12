#pragma once
// Per-record sync metadata (the marks of a record and of its parts) and the change record that
// travels in the queue of unsent changes and in sealed batches.
#include <map>
#include <optional>
#include <string>
#include <string_view>

using ScMapa = std::map<std::string, std::string>;

// The metadata of one record (key: collection "/" id). A copy is a full copy: its maps are its own.
struct ScMeta {
  std::string b{};  // base mark: of the record as a whole; parts without an entry in p carry it
  ScMapa p{};       // path → mark of the parts changed after b (never equal to b)
  ScMapa q{};       // path → digest of the value the part had just before that change
  std::string r{};  // record mark: a change that changed no part, or a re-emission
  std::string x{};  // while deleted: the newest mark the record had then, "0" when none
  std::string d{};  // on a record created again: the mark of the deletion it overrode
  // The mark of a part.
  const std::string& marca(const std::string& caminho) const;
  // The record's newest mark: the greatest of b, r and the marks in p.
  std::string max() const;
  bool operator==(const ScMeta&) const = default;
};

// The two tables the metadata is stored in: record key → newest mark, and record key → metadata
// for the records whose metadata is more than their base mark.
struct ScTabelas {
  ScMapa marcas{};
  std::map<std::string, ScMeta> meta{};
};

// Stores a record's metadata, dropping what it needs not keep. The caller holds sincTrava.
void scGuardarMeta(ScTabelas& tabelas, const std::string& chave, ScMeta m);
// A record's metadata as stored: its entry, or else just its newest mark as the base mark.
ScMeta scLerMeta(const ScTabelas& tabelas, const std::string& chave);

// One change of one record.
struct ScMud {
  std::string k{};   // collection; "_arq" for a synced file
  std::string id{};  // record id
  std::string v{};   // the new whole value as raw JSON; empty or null when deleted
  std::string h{};   // the record's newest mark after the change
  long long n = 0; // 1: the change carries part metadata; 0: a legacy change with only h
  std::string b{};
  ScMapa p{}, q{};
  std::string r{};
  ScMapa a{};        // what the sender had seen: part path → mark before; "" → before a deletion
  std::string d{};
  bool operator==(const ScMud&) const = default;
};

// The change as JSON: "v" and "h" always ("v" null for a deletion, its bytes otherwise exactly
// as they are), "n" when not 0, the other keys when not empty, "d" only with a value. Nothing
// when "v" is not valid JSON.
std::optional<std::string> scMudJSON(const ScMud& m);
// A change from its JSON; "v" keeps its bytes exactly as written. Nothing when the text is not
// such an object.
std::optional<ScMud> scMudDeJSON(std::string_view texto);
// The change deletes its record: "v" empty or null.
bool scMudApaga(const ScMud& m);
// The metadata that an incoming change gives its record.
ScMeta scMetaDaMudanca(const ScMud& m);
