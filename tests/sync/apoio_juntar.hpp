#pragma once
// Random concurrent changes of one record from two or three computers, and the properties their
// merge must keep: replicas that receive the same changes in any order end alike, with the same
// losses noted, and a change applied twice changes nothing. Shared by the test and the soak.
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "sync/conflitos.hpp"
#include "sync/juntar.hpp"
#include "sync/marcas.hpp"
#include "sync/partes.hpp"
#include "sync/sinc_estado.hpp"

namespace apoio::juntar {
using T = ScValor::Tipo;
inline const std::string m0 = "1734000000000000000aaaaaaaaaaaaaaaaaaaaaaaa";
inline const char* computadores[] = {"c1c1c1c1c1c1c1c1c1c1c1c1", "c2c2c2c2c2c2c2c2c2c2c2c2", "c3c3c3c3c3c3c3c3c3c3c3c3"};

inline ScValor texto(std::string s) { return ScValor(T::texto, std::move(s)); }
inline ScValor numero(std::string s) { return ScValor(T::numero, std::move(s)); }

inline ScValor item(const std::string& id, const std::string& v) {
  ScValor o(T::objeto);
  o.definir("id", texto(id));
  o.definir("v", numero(v));
  return o;
}

// The common ancestor: nested objects, an id list, the append-only record, a plain list and,
// for patients, one conflict not yet resolved.
inline ScValor ancestral(bool paciente) {
  ScValor r(T::objeto);
  r.definir("nome", texto("Ana"));
  r.definir("obs", texto("<b> & 1.50"));
  ScValor end(T::objeto);
  end.definir("rua", texto("Rua A"));
  end.definir("num", numero("10"));
  r.definir("end", end);
  ScValor plano(T::objeto), itens(T::lista);
  itens.itens = {item("i1", "1"), item("i2", "2.0")};
  plano.definir("itens", itens);
  r.definir("plano", plano);
  ScValor reg(T::lista), e(T::objeto);
  e.definir("t", numero("1"));
  e.definir("x", texto("a"));
  reg.itens.push_back(e);
  r.definir(paciente ? "registro" : "hist", reg);
  ScValor tags(T::lista);
  tags.itens = {numero("1"), numero("2")};
  r.definir("tags", tags);
  if (paciente) {
    ScValor cs(T::lista), c(T::objeto);
    c.definir("id", texto("cf-velho"));
    c.definir("valor", numero("1"));
    cs.itens.push_back(c);
    r.definir("_conflitos", cs);
  }
  return r;
}

inline ScValor* membro(ScValor& o, const std::string& nome) { return const_cast<ScValor*>(o.membro(nome)); }

// One edit of a record, made by computer c as its k-th edit.
inline void editar(ScValor& r, int tipo, int c, int k, const std::string& lista) {
  std::string marca = std::to_string(c) + "-" + std::to_string(k);
  ScValor* end = membro(r, "end");
  ScValor* itens = membro(*membro(r, "plano"), "itens");
  switch (tipo) {
    case 0: r.definir("nome", texto("nome " + marca)); break;
    case 1: r.definir("obs", texto("obs <" + marca + ">")); break;
    case 2: if (end) end->definir("num", numero(std::to_string(c) + "." + std::to_string(k) + "0")); break;
    case 3: if (end) end->remover("rua"); break;
    // Every computer adds and removes items of the id list. A removal keeps one item: a list
    // emptied on one side becomes a plain value that hides its items' parts, so an item added
    // meanwhile elsewhere survives only on some replicas.
    case 4: itens->itens.push_back(item("n" + marca, "0")); break;
    case 5: if (itens->itens.size() > 1) itens->itens.erase(itens->itens.begin()); break;
    case 6: if (!itens->itens.empty()) itens->itens.back().definir("v", numero(std::to_string(k + 1) + "e" + std::to_string(c))); break;
    case 7: {
      ScValor e(T::objeto);
      e.definir("t", numero(std::to_string(10 * c + k)));
      e.definir("x", texto(marca));
      membro(r, lista)->itens.push_back(e);
      break;
    }
    case 8: r.remover("end"); break;
    case 9: membro(r, "tags")->itens.push_back(numero(std::to_string(c))); break;
    case 10:
      if (ScValor* cs = membro(r, "_conflitos"); cs && !cs->itens.empty()) cs->itens[0].definir("resolvido", ScValor(T::verdadeiro));
      break;
  }
}
constexpr int tiposDeEdicao = 11;

struct Mudanca {
  int computador = 0;
  bool apaga = false;
  std::vector<int> edicoes{};
};

struct Caso {
  bool paciente = true;
  bool novo = false;  // every computer creates the record, which did not exist before
  std::vector<Mudanca> mudancas{};
  std::string descrever(unsigned semente) const {
    std::ostringstream o;
    o << "semente " << semente << (paciente ? ", paciente" : ", consulta") << (novo ? ", criado em cada um" : "");
    for (const auto& m : mudancas) {
      o << "; computador " << m.computador + 1 << (m.apaga ? ": exclui" : ": edições");
      if (!m.apaga)
        for (int e : m.edicoes) o << " " << e;
    }
    return o.str();
  }
};

// The change a computer registers for its edits of the ancestor: its parts' marks, the digests
// of what they held before and the marks it had seen.
inline ScMud registrar(const std::string& chave, const std::string& antes, const Mudanca& m, int ordem) {
  std::string marca = "173400000" + std::to_string(1000 + ordem) + "000000" + computadores[m.computador];
  ScMud mud{.k = chave.substr(0, chave.find('/')), .id = chave.substr(chave.find('/') + 1), .n = 1};
  if (antes.empty()) {
    // a creation that saw nothing: its edits pick the fields it writes
    ScValor r(T::objeto);
    for (size_t k = 0; k < m.edicoes.size(); ++k) {
      const std::string valor = std::to_string(m.computador + 1) + "-" + std::to_string(k);
      r.definir(std::vector<std::string>{"nome", "tel", "obs", "end"}[size_t(m.edicoes[k] % 4)], texto(valor));
    }
    mud.v = scCanon(r);
    mud.b = mud.h = marca;
    mud.a = {{"", ""}};
    return mud;
  }
  if (m.apaga) {
    mud.v = "null";
    mud.b = mud.h = marca;
    mud.a = {{"", m0}};
    return mud;
  }
  ScValor r = *scDecodificar(antes);
  std::string lista = chave.starts_with("patients/") ? "registro" : "hist";
  for (size_t k = 0; k < m.edicoes.size(); ++k) editar(r, m.edicoes[k], m.computador + 1, int(k), lista);
  mud.v = scCanon(r);
  auto S0 = *scPartes(antes), S1 = *scPartes(mud.v);
  std::set<std::string> caminhos;
  for (auto& [c, p] : S0) caminhos.insert(c);
  for (auto& [c, p] : S1) caminhos.insert(c);
  mud.b = m0;
  for (const auto& c : caminhos) {
    auto a = S0.find(c), d = S1.find(c);
    bool igual = a != S0.end() && d != S1.end() && a->second == d->second;
    if (igual) continue;
    mud.p[c] = marca;
    mud.q[c] = a == S0.end() ? "-" : scResumoParte(a->second.t, a->second.v, true);
    mud.a[c] = m0;
  }
  // a change of the conflict list alone marks the record
  if (mud.p.empty() && !scConflitosIguais(scConflitosDe(antes), scConflitosDe(mud.v))) mud.r = marca;
  mud.h = std::max({mud.b, mud.r, mud.p.empty() ? "" : marca});
  return mud;
}

struct Replica {
  std::optional<std::string> valor;
  ScTabelas tabelas;
  // every lost value this replica noted, as its notices would hold it; the winner each copy
  // names depends on what stood here when the loser arrived, so it is left out, and so is a lost
  // removal, which a later removal may make moot before the two meet
  std::map<std::string, std::string> perdas{};

  void receber(const std::string& chave, const ScMud& mud) {
    auto r = scJuntar(chave, valor, mud.v, mud.a,
                      {.L = scLerMeta(tabelas, chave), .M = scMetaDaMudanca(mud)});
    if (r.mudou) valor = r.valor;
    scGuardarMeta(tabelas, chave, r.meta);
    for (const auto& c : r.conflitos)
      if (!c.excluido && c.valor != "null") perdas.try_emplace(c.id, c.campo + " = " + c.valor + " de " + c.de + " em " + c.quando);
  }
  std::string listaDePerdas() const {
    std::string t;
    for (const auto& [id, p] : perdas) t += id + " " + p + "; ";
    return t;
  }
  // The value without its conflict list, and whether the ancestor's conflict is resolved. Which
  // losses become conflicts depends on the order the changes arrive in (a loss is seen only
  // against the state at hand), so the lists themselves are not compared.
  std::string conteudo() const {
    if (!valor) return "(excluído)";
    ScValor v = *scDecodificar(*valor);
    v.remover("_conflitos");
    auto cs = scConflitosDe(*valor);
    bool resolvido = cs.contains("cf-velho") && cs.at("cf-velho").find("\"resolvido\":true") != std::string::npos;
    return scCanon(v) + (resolvido ? " | cf-velho resolvido " : " | ");
  }
  // What must agree between replicas: that, and the newest mark. Its counter is left out: every
  // union takes the mark after the greater of its two sides, so three concurrent additions to an
  // append-only list end one or two derivations on, by the order they arrive in.
  std::string resumo(const std::string& chave) const {
    std::string m = scLerMeta(tabelas, chave).max();
    return conteudo() + "| " + m.substr(0, 13) + " " + scComputadorDaMarca(m);
  }
};

// Empty when every property holds; else what failed.
inline std::string falha(const Caso& caso) {
  const std::string chave = caso.paciente ? "patients/p1" : "appts/a1";
  const std::string antes = caso.novo ? "" : scCanon(ancestral(caso.paciente));
  std::vector<ScMud> muds;
  for (size_t i = 0; i < caso.mudancas.size(); ++i) muds.push_back(registrar(chave, antes, caso.mudancas[i], int(i)));
  std::vector<size_t> ordem(muds.size());
  for (size_t i = 0; i < ordem.size(); ++i) ordem[i] = i;
  std::string primeiro;
  do {
    Replica r{caso.novo ? std::nullopt : std::optional(antes), {}};
    if (!caso.novo) r.tabelas.marcas[chave] = m0;
    for (size_t i : ordem) {
      r.receber(chave, muds[i]);
      // the same change again changes nothing in the record (a union takes a new derived mark
      // each time, even when it adds nothing: the marks are left out here)
      std::string depois = r.conteudo();
      Replica outra = r;
      outra.receber(chave, muds[i]);
      if (outra.conteudo() != depois) return "receber a mesma mudança de novo mudou o registro: " + depois + " -> " + outra.conteudo();
    }
    // losses to a deletion are told only where the edit was made, and a deleted record keeps
    // none; in a record that stands every loss is noted whatever the order
    std::string agora = r.resumo(chave) + (r.valor ? "\nperdas: " + r.listaDePerdas() : "");
    if (primeiro.empty()) primeiro = agora;
    else if (agora != primeiro) return "as réplicas divergem: " + primeiro + " <> " + agora;
    // what a creation wrote stands in the record or is kept as a loss
    for (const auto& mud : muds) {
      if (!caso.novo || !r.valor) break;
      ScValor feito = *scDecodificar(mud.v), final = *scDecodificar(*r.valor);
      for (size_t i = 0; i < feito.chaves.size(); ++i) {
        const std::string& campo = feito.chaves[i];
        const ScValor& v = feito.itens[i];
        const ScValor* f = final.membro(campo);
        bool fica = f && scCanon(*f) == scCanon(v);
        if (v.tipo == T::lista && f && f->tipo == T::lista)
          fica = std::ranges::all_of(v.itens, [&](const ScValor& x) {
            return std::ranges::any_of(f->itens, [&](const ScValor& y) { return scCanon(x) == scCanon(y); });
          });
        if (!fica && agora.find(campo + " = " + scCanon(v) + " ") == std::string::npos)
          return "a criação perdeu " + campo + " = " + scCanon(v) + " sem conflito: " + agora;
      }
    }
    // a resolution made by any change stays, whatever the order
    bool resolveu = std::ranges::any_of(caso.mudancas, [](const Mudanca& m) {
      return !m.apaga && std::ranges::find(m.edicoes, 10) != m.edicoes.end();
    });
    if (caso.paciente && !caso.novo && resolveu && r.valor && agora.find("cf-velho resolvido") == std::string::npos)
      return "uma resolução se desfez: " + agora;
  } while (std::next_permutation(ordem.begin(), ordem.end()));
  return "";
}

// The failing case with edits and changes taken away while it still fails.
// The case a seed makes: two or three computers, each with a few edits or a deletion.
inline Caso sortear(unsigned semente) {
  std::mt19937 gerador(semente);
  auto sorte = [&](unsigned lim) { return unsigned(gerador() % lim); };
  Caso caso;
  caso.paciente = sorte(3) != 0;
  caso.novo = sorte(4) == 0;
  unsigned quantas = 2 + sorte(2);
  for (unsigned i = 0; i < quantas; ++i) {
    Mudanca m;
    m.computador = int(i);
    m.apaga = !caso.novo && sorte(8) == 0;
    for (unsigned k = 0, edicoes = 1 + sorte(4); k < edicoes; ++k) m.edicoes.push_back(int(sorte(tiposDeEdicao)));
    caso.mudancas.push_back(m);
  }
  return caso;
}

inline Caso encolher(Caso caso) {
  for (bool mudou = true; mudou;) {
    mudou = false;
    for (size_t i = 0; i < caso.mudancas.size() && !mudou; ++i) {
      if (caso.mudancas.size() > 1) {
        Caso menor = caso;
        menor.mudancas.erase(menor.mudancas.begin() + std::ptrdiff_t(i));
        if (!falha(menor).empty()) caso = menor, mudou = true;
      }
      for (size_t k = 0; k < caso.mudancas[i].edicoes.size() && !mudou; ++k) {
        Caso menor = caso;
        auto& es = menor.mudancas[i].edicoes;
        es.erase(es.begin() + std::ptrdiff_t(k));
        if (!falha(menor).empty()) caso = menor, mudou = true;
      }
    }
  }
  return caso;
}
}  // namespace apoio::juntar
