/*
 * Counts the messages Meta charged, by month and category, and keeps an alarm for those charged as
 * general-purpose AI. The JSON file is the only state: each public operation on it takes the lock
 * and reads it again, and those that change something write it back whole. Counting raises the
 * alarm, waAlarmeIAPendente reports it and waAlarmeIAVisto silences it.
 */
#include "whatsapp/whatsapp_custos.hpp"

#include <filesystem>
#include <mutex>

#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "data/pasta_conta.hpp"
#include "whatsapp/whatsapp_registro.hpp"

namespace {
// Leaf: held only around the file's read-modify-write.
TravaOrdenada waCustosTrava{posto::folha, "waCustosTrava"};

constexpr size_t maxIds = 5000;

// The file as a record; a missing or damaged one starts empty and is overwritten at the next count.
ojson lerCustos() {
  ojson c = ojson::object();
  if (auto lido = lerArquivo(arqCustosWA()))
    if (auto j = ojson::parse(*lido, nullptr, false); j.is_object()) c = std::move(j);
  // Repairs the shape here so that callers can index "meses" and "ids" without testing them, and
  // can trust that "ia", if present, is an object.
  if (!c.contains("meses") || !c["meses"].is_object()) c["meses"] = ojson::object();
  if (!c.contains("ids") || !c["ids"].is_array()) c["ids"] = ojson::array();
  if (c.contains("ia") && !c["ia"].is_object()) c.erase("ia");
  return c;
}

std::string mesAgora() { return waAgoraTxt().substr(0, 7); }

// A member of the wrong type counts as missing, so a damaged counter restarts from the default.
template <class T>
T campo(const ojson& o, const char* k, T padrao) {
  auto it = o.find(k);
  if (it == o.end()) return padrao;
  if constexpr (std::is_same_v<T, std::string>) return it->is_string() ? it->template get<std::string>() : padrao;
  else if constexpr (std::is_same_v<T, bool>) return it->is_boolean() ? it->template get<bool>() : padrao;
  else return it->is_number_integer() ? it->template get<T>() : padrao;
}
}  // namespace

std::string arqCustosWA() { return textoDoCaminho(caminhoFs(pastaDados()) / "whatsapp-custos.json"); }

void waContarCusto(const std::string& msgId, const std::string& categoria) {
  std::lock_guard g(waCustosTrava);
  ojson c = lerCustos();
  ojson& ids = c["ids"];
  // A message already counted returns here, before anything is written, so repeated reports of one
  // charge add nothing.
  for (const auto& i : ids)
    if (i.is_string() && i.get<std::string>() == msgId) return;
  ids.push_back(msgId);
  // Drops the oldest ids from the front: with 5001, one goes.
  if (ids.size() > maxIds) ids.erase(ids.begin(), ids.begin() + std::ptrdiff_t(ids.size() - maxIds));
  std::string mes = mesAgora(), agoraTxt = waAgoraTxt();
  ojson& m = c["meses"][mes];
  // Indexing a month not seen before creates a null, which becomes an object here.
  if (!m.is_object()) m = ojson::object();
  std::string cat = categoria.empty() ? "outra" : categoria;
  m[cat] = campo<int64_t>(m, cat.c_str(), 0) + 1;
  if (categoria == "general_purpose_ai") {
    // The first such charge of a month starts a new alarm, unseen and at zero. Later ones in that
    // month raise "qtd" but leave "visto" alone, so an acknowledged alarm stays quiet until a
    // charge in another month.
    if (!c.contains("ia") || campo<std::string>(c["ia"], "mes", "") != mes) {
      logar("whatsapp: a Meta cobrou uma mensagem como IA de uso geral (general_purpose_ai)");
      c["ia"] = ojson{{"mes", mes}, {"primeira", agoraTxt}, {"qtd", 0}, {"visto", false}};
    }
    ojson& ia = c["ia"];
    ia["qtd"] = campo<int64_t>(ia, "qtd", 0) + 1;
    ia["ultima"] = agoraTxt;
  }
  if (auto w = gravarJSON(arqCustosWA(), c); !w) logar("whatsapp: não consegui gravar os custos: {}", w.error().msg);
}

std::optional<ojson> waAlarmeIAPendente() {
  std::lock_guard g(waCustosTrava);
  ojson c = lerCustos();
  if (!c.contains("ia")) return std::nullopt;
  const ojson& ia = c["ia"];
  if (campo<bool>(ia, "visto", false) || campo<int64_t>(ia, "qtd", 0) <= 0) return std::nullopt;
  return ia;
}

Resultado<void> waAlarmeIAVisto() {
  std::lock_guard g(waCustosTrava);
  ojson c = lerCustos();
  // With no alarm, or one already seen, this succeeds without writing.
  if (!c.contains("ia") || campo<bool>(c["ia"], "visto", false)) return {};
  c["ia"]["visto"] = true;
  return gravarJSON(arqCustosWA(), c);
}

ojson waCustosMeses() {
  std::lock_guard g(waCustosTrava);
  return lerCustos()["meses"];
}
