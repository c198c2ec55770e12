/*
 * Rebuilds clinic records as JSON text in two directions: cut on the way to a reception login,
 * merged with the stored copy on the way back. registroParaRecepcao and registroDaRecepcao choose
 * the rule for one record by its collection; dadosParaRecepcao and dadosDaRecepcao walk a whole
 * document and apply such rules record by record. pacObj takes an object apart into names and raw
 * texts, so members that no rule touches keep their text. A merge needs the stored record because
 * the saved one lacks what the cut took out.
 */
#include "network/papel_dados.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <set>

#include "base/texto.hpp"
#include "data/dados.hpp"
#include "sync/pagina.hpp"
#include "sync/partes.hpp"
#include "sync/troca.hpp"

namespace {
using T = jsonExato::Valor::Tipo;

constexpr std::array<std::string_view, 2> configPrivada = {"agendaLink", "areaColega"};

template <size_t N>
bool em(const std::array<std::string_view, N>& lista, std::string_view nome) {
  return std::find(lista.begin(), lista.end(), nome) != lista.end();
}

bool ausente(std::string_view registro) { return jsonExato::vazioOuNulo(registro); }

std::string escreverObjeto(const MembrosJSON& m) {
  std::vector<jsonExato::Membro> ms;
  ms.reserve(m.size());
  for (const auto& [nome, valor] : m) ms.push_back({nome, valor});
  return jsonExato::objeto(ms);
}

// Items are pasted in as they are, so each must already be valid JSON text.
std::string escreverLista(const std::vector<std::string>& itens) {
  std::string r = "[";
  for (const auto& i : itens) {
    if (r.size() > 1) r += ',';
    r += i;
  }
  return r + "]";
}

// The member's value, when present.
const std::string* membro(const MembrosJSON& m, std::string_view nome) {
  auto it = m.find(std::string(nome));
  return it == m.end() ? nullptr : &it->second;
}

// The text of a text member; empty when missing or of another kind.
std::string textoDe(const MembrosJSON& m, std::string_view nome) {
  const std::string* v = membro(m, nome);
  return v ? jsonExato::texto(*v).value_or("") : "";
}

// A list whose items are all objects.
std::optional<std::vector<MembrosJSON>> listaDeObjetos(std::string_view valor) {
  auto itens = jsonExato::elementos(valor);
  if (!itens) return std::nullopt;
  std::vector<MembrosJSON> r;
  r.reserve(itens->size());
  for (const auto& i : *itens) {
    auto o = pacObj(i);
    // One item that is not an object rejects the whole list; labCustoGravado then falls back to
    // the stored one.
    if (!o) return std::nullopt;
    r.push_back(std::move(*o));
  }
  return r;
}

std::vector<std::string> elementosOuNada(const std::string* valor) {
  if (!valor) return {};
  return jsonExato::elementos(*valor).value_or(std::vector<std::string>{});
}

bool ehOrcamento(std::string_view item) {
  auto o = pacObj(item);
  return o && textoDe(*o, "tipo") == "orcamento";
}

bool temTipo(std::string_view registro, std::string_view tipo) {
  auto o = pacObj(registro);
  return o && textoDe(*o, "tipo") == tipo;
}

// The canonical text by which two history entries are the same.
std::string canonDaEntrada(const std::string& entrada) {
  // Member order and spacing do not make two entries differ; an entry that cannot be decoded is
  // compared by its raw text.
  auto v = scDecodificar(entrada);
  return v ? scCanon(*v) : entrada;
}

// Merges a reception's list of estimates into the stored list, whose other items stay in place.
std::vector<std::string> juntarOrcamentos(const std::vector<std::string>& salvos,
                                          const std::vector<std::string>& guardados) {
  // Example: stored estimates 1, 2 and 3 with an exam after 1, saved 3, 1 and a new 4. The result
  // is the saved 1, the exam, the saved 3, then 4; estimate 2 is gone because the reception no
  // longer sent it.
  std::map<std::string, std::string> porId;
  std::vector<std::string> ordem;
  for (const auto& item : salvos) {
    auto o = pacObj(item);
    if (!o || textoDe(*o, "tipo") != "orcamento") continue;
    std::string id = textoDe(*o, "id");
    if (!porId.contains(id)) ordem.push_back(id);
    // For a repeated id the last saved item wins, while ordem keeps the place of the first.
    porId[id] = item;
  }
  std::vector<std::string> r;
  std::set<std::string> escritos;
  for (const auto& item : guardados) {
    auto o = pacObj(item);
    if (!o || textoDe(*o, "tipo") != "orcamento") {
      r.push_back(item);
      continue;
    }
    std::string id = textoDe(*o, "id");
    auto novo = porId.find(id);
    if (novo == porId.end() || !escritos.insert(id).second) continue;  // removed, or a repeated id
    r.push_back(novo->second);
  }
  // What is left here was not in the stored list: new estimates, added at the end in the order
  // they were sent.
  for (const auto& id : ordem)
    if (escritos.insert(id).second) r.push_back(porId[id]);
  return r;
}

// The option of the income limit held in a "config" collection.
bool limitadoPela(const MembrosJSON& config) {
  const std::string* r = membro(config, "recepcao");
  return r && recepcaoSoReceitas(*r);
}

Erro erroDocumento() { return Erro{TipoErro::entrada, "os dados enviados não são um documento válido"}; }
}  // namespace

std::optional<MembrosJSON> pacObj(std::string_view registro) {
  if (ausente(registro)) return std::nullopt;
  auto ms = jsonExato::membros(registro);
  if (!ms) return std::nullopt;
  return jsonExato::porNome(std::move(*ms));
}

bool vazioJSON(std::string_view valor) {
  std::string_view v = aparar(valor);
  return v.empty() || v == "null" || v == "{}" || v == "[]" || v == "\"\"";
}

bool conflitoDaRecepcao(std::string_view conflito) {
  auto o = pacObj(conflito);
  if (!o) return false;
  std::string campo = textoDe(*o, "campo");
  if (campo.empty()) return false;
  // The top-level member decides: "lab[3].custo" gives "lab" and may be shown, "perio[0]" gives
  // "perio" and may not.
  std::string nome = campo.substr(0, campo.find_first_of(".["));
  return !em(chavesClinicas, nome) && nome != "docs";
}

std::string pacienteParaRecepcao(std::string_view paciente) {
  auto o = pacObj(paciente);
  if (!o) return std::string(paciente);
  for (auto c : chavesClinicas) o->erase(std::string(c));
  for (auto nome : listasComOrcamento) {
    auto it = o->find(std::string(nome));
    if (it == o->end()) continue;
    auto itens = jsonExato::elementos(it->second);
    // A list that cannot be read is removed whole, since its estimates cannot be told from the
    // other items.
    if (!itens) {
      o->erase(it);
      continue;
    }
    std::erase_if(*itens, [](const std::string& i) { return !ehOrcamento(i); });
    it->second = escreverLista(*itens);
  }
  if (auto it = o->find("_conflitos"); it != o->end()) {
    // An unreadable conflict list counts as empty and is therefore removed below.
    auto cs = jsonExato::elementos(it->second).value_or(std::vector<std::string>{});
    std::erase_if(cs, [](const std::string& c) { return !conflitoDaRecepcao(c); });
    if (cs.empty()) o->erase(it);
    else it->second = escreverLista(cs);
  }
  return escreverObjeto(*o);
}

// Tells pacienteDaRecepcao whether deleting this patient would destroy something the reception was
// never shown. Empty clinical members such as [] or "" do not count.
bool pacienteTemClinico(std::string_view guardado) {
  auto o = pacObj(guardado);
  if (!o) return false;
  for (auto c : chavesClinicas)
    if (const std::string* v = membro(*o, c); v && !vazioJSON(*v)) return true;
  for (auto nome : listasComOrcamento)
    for (const auto& item : elementosOuNada(membro(*o, nome)))
      if (!ehOrcamento(item)) return true;
  return false;
}

// Compares entries by canonical text, so an entry that was edited counts as new and its stored
// form is not replaced. Entries that are not objects are dropped.
std::vector<std::string> registroNovas(std::string_view salvo, std::string_view guardado) {
  auto salvos = jsonExato::elementos(salvo);
  if (!salvos || salvos->empty()) return {};
  std::set<std::string> vistos;
  for (const auto& e : jsonExato::elementos(guardado).value_or(std::vector<std::string>{}))
    vistos.insert(canonDaEntrada(e));
  std::vector<std::string> r;
  for (const auto& e : *salvos)
    if (pacObj(e) && !vistos.contains(canonDaEntrada(e))) r.push_back(e);
  return r;
}

std::string pacienteDaRecepcao(std::string_view salvo, std::string_view guardado) {
  auto n = pacObj(salvo);
  // A saved value that is not an object is a deletion or unusable: the stored patient stays if it
  // holds anything clinical, otherwise the saved value goes through.
  if (!n) return pacienteTemClinico(guardado) ? std::string(guardado) : std::string(salvo);
  MembrosJSON o = pacObj(guardado).value_or(MembrosJSON{});
  const std::string* registroSalvo = membro(*n, "registro");
  const std::string* registroGuardado = membro(o, "registro");
  // Must run before the loop below, which overwrites or erases the saved "registro" that
  // registroSalvo points to. registroGuardado points into the stored record, which does not
  // change.
  auto novas = registroNovas(registroSalvo ? *registroSalvo : "", registroGuardado ? *registroGuardado : "");
  // Whatever the reception sent under a clinical name is discarded: the stored value returns, and
  // a name the stored record lacks is removed.
  for (auto c : chavesClinicas) {
    std::string nome(c);
    if (const std::string* v = membro(o, c)) (*n)[nome] = *v;
    else n->erase(nome);
  }
  // The history is the one clinical member the reception can add to: new entries go after the
  // stored ones, which it can neither edit nor remove.
  if (!novas.empty()) {
    auto historia = elementosOuNada(registroGuardado);
    historia.insert(historia.end(), novas.begin(), novas.end());
    (*n)["registro"] = escreverLista(historia);
  }
  for (auto nome : listasComOrcamento) {
    const std::string* daRecepcao = membro(*n, nome);
    const std::string* doGuardado = membro(o, nome);
    // A list that neither side had is not created as []. One that only the reception left out
    // counts as empty: its stored estimates go, its other items stay.
    bool havia = daRecepcao || doGuardado;
    auto lista = juntarOrcamentos(elementosOuNada(daRecepcao), elementosOuNada(doGuardado));
    if (lista.empty() && !havia) continue;
    (*n)[std::string(nome)] = escreverLista(lista);
  }
  return escreverObjeto(*n);
}

// Serves both directions. In a merge it puts the stored costs back; in a cut registroParaRecepcao
// passes an empty guardado, so no cost is found and each item loses its "custo".
std::string labCustoGravado(std::string_view paciente, std::string_view guardado) {
  auto p = pacObj(paciente);
  if (!p || !p->contains("lab")) return std::string(paciente);
  auto g = pacObj(guardado).value_or(MembrosJSON{});
  auto itens = listaDeObjetos(p->at("lab"));
  // A "lab" that is not a list of objects cannot be matched item by item, so the stored one
  // replaces it, or it is removed when none is stored.
  if (!itens) {
    if (const std::string* lab = membro(g, "lab")) (*p)["lab"] = *lab;
    else p->erase("lab");
    return escreverObjeto(*p);
  }
  std::map<std::string, std::string> custos;
  for (const auto& item : elementosOuNada(membro(g, "lab"))) {
    auto o = pacObj(item);
    if (!o) continue;
    const std::string* custo = membro(*o, "custo");
    const std::string* id = membro(*o, "id");
    // Keyed by the canonical id, so an item stored with id 7 still finds its cost when it comes
    // back as 7.0.
    if (custo) custos[idCanon(id ? *id : "")] = *custo;
  }
  std::vector<std::string> lista;
  for (auto& item : *itens) {
    const std::string* id = membro(item, "id");
    auto custo = custos.find(idCanon(id ? *id : ""));
    // A cost sent by the reception is never kept: an item with no stored cost, a new one included,
    // ends without "custo".
    if (custo != custos.end()) item["custo"] = custo->second;
    else item.erase("custo");
    lista.push_back(escreverObjeto(item));
  }
  (*p)["lab"] = escreverLista(lista);
  return escreverObjeto(*p);
}

std::string idCanon(std::string_view id) {
  auto v = jsonExato::decodificar(id);
  if (!v) return std::string(id);
  if (v->tipo == T::numero) {
    // a number is its value: 7, 7.0 and 7e0 are the same id
    double d = 0;
    auto [fim, ec] = std::from_chars(v->texto.data(), v->texto.data() + v->texto.size(), d);
    // A number outside the range of a double, such as 1e999, keeps its raw text as its id.
    if (ec != std::errc() || !std::isfinite(d)) return std::string(id);
    char buf[64];
    // Writes the shortest text that reads back as the same double, so 7.0 and 7e0 both give "7";
    // 64 characters are ample for that.
    auto [p, ec2] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, p);
  }
  return scCanon(*v);
}

std::string semConflitosDoLab(std::string_view paciente) {
  auto p = pacObj(paciente);
  if (!p) return std::string(paciente);
  const std::string* lista = membro(*p, "_conflitos");
  auto cs = lista ? jsonExato::elementos(*lista) : std::nullopt;
  // Leaves an unreadable list alone; in the cut, pacienteParaRecepcao has already removed such a
  // list.
  if (!cs) return std::string(paciente);
  std::erase_if(*cs, [](const std::string& c) {
    auto o = pacObj(c);
    std::string campo = o ? textoDe(*o, "campo") : "";
    // Matches "lab", "lab[2].custo" and "lab.x" but not a longer name such as "labor".
    return campo == "lab" || campo.starts_with("lab[") || campo.starts_with("lab.");
  });
  if (cs->empty()) p->erase("_conflitos");
  else (*p)["_conflitos"] = escreverLista(*cs);
  return escreverObjeto(*p);
}

namespace {
// True when at least one of the keys holds a value; a key present with "" or null counts as not
// set.
template <size_t N>
bool temAlgum(std::string_view config, const std::array<std::string_view, N>& chaves) {
  auto o = pacObj(config);
  if (!o) return false;
  for (auto c : chaves)
    if (const std::string* v = membro(*o, c); v && !vazioJSON(*v)) return true;
  return false;
}
}  // namespace

bool temPix(std::string_view config) { return temAlgum(config, chavesPix); }

void semChave(jsonExato::Valor& valor, std::string_view nome) {
  // a stack of its own: a record may nest as deep as the codec allows
  std::vector<jsonExato::Valor*> pilha{&valor};
  while (!pilha.empty()) {
    jsonExato::Valor* v = pilha.back();
    pilha.pop_back();
    // Removal comes before the children are stacked, because it may shift the elements whose
    // addresses are taken below. The removed member's own contents are not visited.
    if (v->tipo == T::objeto) v->remover(nome);
    if (v->tipo == T::objeto || v->tipo == T::lista)
      for (auto& i : v->itens) pilha.push_back(&i);
  }
}

RegistroDaRecepcao configParaRecepcao(std::string_view id, std::string_view registro) {
  if (!em(configPrivada, id)) return {std::string(registro), true};
  if (id == "agendaLink") {
    // A booking link that is absent, unreadable or not an object is withheld, since "priv" could
    // not be taken out of it.
    auto v = ausente(registro) ? std::nullopt : jsonExato::decodificar(registro);
    if (!v || v->tipo != T::objeto) return {"", false};
    semChave(*v, "priv");
    // Failing to write the cut record withholds it as well, rather than falling back to the uncut
    // text.
    auto r = jsonExato::escrever(*v);
    if (!r) return {"", false};
    return {std::move(*r), true};
  }
  auto o = pacObj(registro);
  if (!o) return {"", false};
  // In "areaColega", each entry of "ligs" loses its "s" and each entry of "convites" its "k"; the
  // rest of the entry stays.
  for (auto [lista, segredo] : {std::pair{"ligs", "s"}, std::pair{"convites", "k"}}) {
    auto it = o->find(lista);
    if (it == o->end()) continue;
    auto entradas = pacObj(it->second);
    if (!entradas) {
      // A map that cannot be opened is removed with its entries; null has none to hide and stays.
      if (it->second != "null") o->erase(it);
      continue;
    }
    for (auto& [chave, entrada] : *entradas)
      if (auto e = pacObj(entrada)) {
        e->erase(segredo);
        entrada = escreverObjeto(*e);
      }
    it->second = escreverObjeto(*entradas);
  }
  return {escreverObjeto(*o), true};
}

RegistroDaRecepcao registroParaRecepcao(std::string_view k, std::string_view id, std::string_view registro,
                                        bool limitado) {
  if (ausente(registro)) return {std::string(registro), true};
  if (k == "config") {
    // a private record is cut whether its key or its own "id" names it
    std::string proprio;
    if (auto o = pacObj(registro)) proprio = textoDe(*o, "id");
    // The storage key is preferred; the record's own "id" decides when that key is unknown ("") or
    // is not a private one.
    return configParaRecepcao(em(configPrivada, id) ? id : std::string_view(proprio), registro);
  }
  if (k == "patients") {
    std::string p = pacienteParaRecepcao(registro);
    // The costs go first, then the conflicts about the lab, so that neither the items nor
    // "_conflitos" carry lab details withheld by the limit.
    if (limitado) p = semConflitosDoLab(labCustoGravado(p, ""));
    return {std::move(p), true};
  }
  // Under the income limit only records with "tipo" equal to "receita" are given; an unreadable
  // record has no type and is withheld.
  if (k == "fin" && limitado) {
    if (temTipo(registro, "receita")) return {std::string(registro), true};
    return {"", false};
  }
  return {std::string(registro), true};
}

// Picks the merge rule by collection. An absent salvo stands for a deletion, which is how
// dadosDaRecepcao passes records the reception did not send.
RegistroDaRecepcao registroDaRecepcao(std::string_view k, std::string_view id, std::string_view salvo, bool existia,
                                      bool limitado, std::string_view guardado) {
  if (em(colecoesSoLeitura, k)) return {std::string(guardado), false};
  if (k == "config") {
    if (em(configSoLeitura, id) || em(configPrivada, id)) return {std::string(guardado), false};
    const bool perfil = id == "perfil";
    if (auto s = pacObj(salvo)) {
      auto g = pacObj(guardado).value_or(MembrosJSON{});
      // Restores the stored value or, when there is none, erases the sent one, so the reception
      // cannot fill in a Pix key that was never set.
      auto comoGuardado = [&](std::string_view c) {
        std::string nome(c);
        if (const std::string* v = membro(g, c)) (*s)[nome] = *v;
        else s->erase(nome);
      };
      for (auto c : chavesPix) comoGuardado(c);
      if (perfil)
        for (auto c : chavesDaClinica) comoGuardado(c);
      return {escreverObjeto(*s), true};
    }
    // Here salvo is not an object, so writing it would wipe the record; that is refused while the
    // stored one holds Pix data or, in "perfil", letterhead data.
    if (existia && (temPix(guardado) || (perfil && temAlgum(guardado, chavesDaClinica))))
      return {std::string(guardado), false};
    return {std::string(salvo), true};
  }
  if (k == "patients") {
    std::string r = pacienteDaRecepcao(salvo, guardado);
    // An absent result is a deletion that was allowed and has no lab to restore.
    if (limitado && !ausente(r)) r = labCustoGravado(r, guardado);
    return {std::move(r), true};
  }
  if (k == "fin" && limitado) {
    // The stored type is checked first, so an expense can be neither deleted nor turned into
    // income by saving "receita" over it.
    if (existia && !temTipo(guardado, "receita")) return {std::string(guardado), false};
    // For new records and stored income: saving income or deleting is accepted, while turning
    // income into an expense returns the stored record.
    if (ausente(salvo) || temTipo(salvo, "receita")) return {std::string(salvo), true};
    return {std::string(guardado), false};
  }
  return {std::string(salvo), true};
}

bool recepcaoSoRecGravado(Banco& b) {
  std::lock_guard g(b.trava);
  // A failed load counts as limited, so the doubt leads to withholding more, not less.
  if (!bancoCarregar(b)) return true;
  const Colecao& config = b.colecoes["config"];
  auto r = config.find("recepcao");
  return r != config.end() && recepcaoSoReceitas(r->second);
}

std::optional<std::string> dadosParaRecepcao(const std::string& doc) {
  auto d = pacObj(doc);
  if (!d || !d->contains("dados")) return std::nullopt;
  auto dados = pacObj(d->at("dados"));
  if (!dados) return std::nullopt;
  bool limitado = false;
  if (const std::string* config = membro(*dados, "config"); config && !ausente(*config)) {
    auto c = pacObj(*config);
    // An unreadable "config" rejects the whole document, because the income limit could not be
    // known.
    if (!c) return std::nullopt;
    limitado = limitadoPela(*c);
  }
  // Only these three collections are cut; the others leave as they are in the document.
  for (std::string_view k : {"patients", "fin", "config"}) {
    auto it = dados->find(std::string(k));
    if (it == dados->end() || ausente(it->second)) continue;
    auto col = pacObj(it->second);
    if (!col) return std::nullopt;
    for (auto r = col->begin(); r != col->end();) {
      auto [v, fica] = k == "config" ? configParaRecepcao(r->first, r->second)
                                     : registroParaRecepcao(k, r->first, r->second, limitado);
      if (!fica) {
        r = col->erase(r);
        continue;
      }
      r->second = std::move(v);
      ++r;
    }
    it->second = escreverObjeto(*col);
  }
  (*d)["dados"] = escreverObjeto(*dados);
  return escreverObjeto(*d);
}

Resultado<std::string> dadosDaRecepcao(Banco& b, const std::string& doc) {
  // Must succeed before the copy is taken, since merging against data that did not load would lose
  // what the reception was not shown.
  if (auto p = bancoPronto(b); !p) return std::unexpected(p.error());
  auto guardado = bancoCopia(b);
  auto rec = guardado["config"].find("recepcao");
  // Read from the stored settings, not from the sent document, so a reception cannot lift its own
  // limit by saving another value.
  const bool limitado = rec != guardado["config"].end() && recepcaoSoReceitas(rec->second);
  auto d = pacObj(doc);
  auto dados = d && d->contains("dados") ? pacObj(d->at("dados")) : std::nullopt;
  if (!dados) return std::unexpected(erroDocumento());
  for (std::string_view k : {"patients", "config", "fin", "mat"}) {
    const Colecao& antes = guardado[std::string(k)];
    const std::string* salva = membro(*dados, k);
    if (!salva && antes.empty()) continue;
    // A collection that was sent but cannot be read counts as empty, so its stored records are all
    // handled by the second loop.
    MembrosJSON col = salva ? pacObj(*salva).value_or(MembrosJSON{}) : MembrosJSON{};
    // Taken before the loop below, which erases from col: a record deleted there must still count
    // as sent.
    std::set<std::string> enviados;
    for (const auto& [id, v] : col) enviados.insert(id);
    for (auto r = col.begin(); r != col.end();) {
      auto g = antes.find(r->first);
      const bool existia = g != antes.end();
      auto v = registroDaRecepcao(k, r->first, r->second, existia, limitado, existia ? g->second : "").first;
      if (ausente(v)) {
        r = col.erase(r);
        continue;
      }
      r->second = std::move(v);
      ++r;
    }
    // what the reception did not send: withheld from it, or deleted by it
    for (const auto& [id, v] : antes) {
      if (enviados.contains(id)) continue;
      // Asks the merge rule as if the record had been deleted. A patient with clinical data, a
      // material or, under the limit, an expense comes back as stored; a patient with nothing
      // withheld is really deleted.
      std::string fica = registroDaRecepcao(k, id, "", true, limitado, v).first;
      if (!ausente(fica)) col[id] = fica;
    }
    (*dados)[std::string(k)] = escreverObjeto(col);
  }
  (*d)["dados"] = escreverObjeto(*dados);
  return escreverObjeto(*d);
}

Resultado<std::string> dadosComLinkGravado(Banco& b, const std::string& doc) {
  if (auto p = bancoPronto(b); !p) return std::unexpected(p.error());
  auto guardado = bancoCopia(b);
  auto link = guardado["config"].find("agendaLink");
  const std::string* doGuardado = link == guardado["config"].end() ? nullptr : &link->second;
  auto d = pacObj(doc);
  auto dados = d && d->contains("dados") ? pacObj(d->at("dados")) : std::nullopt;
  if (!dados) return std::unexpected(erroDocumento());
  const std::string* config = membro(*dados, "config");
  MembrosJSON c = config ? pacObj(*config).value_or(MembrosJSON{}) : MembrosJSON{};
  const std::string* doDocumento = membro(c, "agendaLink");
  // When the links already agree, or neither side has one, the document is returned untouched
  // instead of being rewritten with sorted members.
  if ((!doDocumento && !doGuardado) || (doDocumento && doGuardado && jsonExato::mesmoJSON(*doDocumento, *doGuardado)))
    return doc;
  // The stored link replaces whatever was sent; with none stored, the sent one is dropped, so this
  // path cannot create a link.
  if (doGuardado) c["agendaLink"] = *doGuardado;
  else c.erase("agendaLink");
  (*dados)["config"] = escreverObjeto(c);
  (*d)["dados"] = escreverObjeto(*dados);
  return escreverObjeto(*d);
}
