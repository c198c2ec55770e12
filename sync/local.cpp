#include "sync/local.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "cloud/copia_nuvem_estado.hpp"
#include "data/dados.hpp"
#include "data/json_exato.hpp"
#include "sync/conflitos.hpp"
#include "sync/marcas.hpp"
#include "sync/partes.hpp"
#include "sync/sinc_estado.hpp"

namespace {
constexpr std::array<std::string_view, 4> configLocais = {"sopro", "nanopix", "alliage", "copias"};

std::string chaveDe(const std::string& k, const std::string& id) { return k + "/" + id; }

// Registers one change: new metadata and its queued change; a change that altered nothing is skipped.
void registrar(const Mudanca& mu, const ScAntes& antes, const std::string& computador) {
  const std::string t = chaveDe(mu.k, mu.id);
  const ScMeta velha = scLerMeta(scTabelas, t);
  const std::string m = velha.max();
  std::optional<std::string> anterior;
  if (auto a = antes.find(t); a != antes.end()) anterior = a->second;
  // another computer's version waits beside a set-aside change: what was here before is not known
  if (auto g = scGrandes.find(t); g != scGrandes.end() && g->second.fora) anterior.reset();

  const std::string n = scMarcaDepois(computador, m);
  ScMapa a;
  ScMeta nova;
  auto inteiro = [&] {
    a = {{"", m}};
    nova = {};
    nova.b = n;
  };
  if (jsonExato::vazioOuNulo(mu.v)) {
    inteiro();
    nova.x = m.empty() ? "0" : m;
  } else if ((anterior && anterior->empty()) || m.empty()) {
    inteiro();
    if (!velha.x.empty()) nova.d = m;
  } else {
    auto partesNovas = scPartes(mu.v);
    std::optional<ScPartes> partesVelhas;
    if (anterior) partesVelhas = scPartes(*anterior);
    if (!partesNovas || (anterior && !partesVelhas)) {
      inteiro();
    } else {
      std::set<std::string> mudaram;
      if (partesVelhas) {
        for (const auto& [c, p] : *partesNovas)
          if (auto v = partesVelhas->find(c); v == partesVelhas->end() || !(v->second == p)) mudaram.insert(c);
        for (const auto& [c, p] : *partesVelhas)
          if (!partesNovas->contains(c)) mudaram.insert(c);
      } else {
        for (const auto& [c, p] : *partesNovas) mudaram.insert(c);
        for (const auto& [c, marca] : velha.p) mudaram.insert(c);
      }
      bool conflitosMudaram =
          anterior && !scConflitosIguais(scConflitosDe(*anterior), scConflitosDe(mu.v));
      if (mudaram.empty() && !conflitosMudaram) return;
      nova = velha;
      for (const auto& c : mudaram) {
        a[c] = velha.marca(c);
        nova.p[c] = n;
        if (partesVelhas) {
          auto v = partesVelhas->find(c);
          bool tinha = v != partesVelhas->end();
          nova.q[c] = scResumoParte(tinha ? v->second.t : 'v', tinha ? v->second.v : "", tinha);
        } else {
          nova.q.erase(c);
        }
      }
      if (mudaram.empty()) nova.r = n;
    }
  }
  scGuardarMeta(scTabelas, t, nova);
  if (auto q = scFila.find(t); q != scFila.end() && q->second.n > 0)
    for (const auto& [c, marca] : q->second.a)
      if (auto x = a.find(c); x != a.end()) x->second = marca;
  scFila[t] = scMudDe(mu.k, mu.id, mu.v, a, scLerMeta(scTabelas, t));
}
}  // namespace

bool scConfigLocal(std::string_view k, std::string_view id) {
  return k == "config" && std::find(configLocais.begin(), configLocais.end(), id) != configLocais.end();
}

ScAntes scLerRegistros(Banco& b, const std::vector<Mudanca>& mudancas) {
  ScAntes r;
  std::lock_guard g(b.trava);
  if (!bancoCarregar(b)) return r;
  for (const auto& mu : mudancas) {
    std::string v;
    if (auto c = b.colecoes.find(mu.k); c != b.colecoes.end())
      if (auto x = c->second.find(mu.id); x != c->second.end()) v = x->second;
    r[chaveDe(mu.k, mu.id)] = std::move(v);
  }
  return r;
}

void scManterConflitos(std::vector<Mudanca>& mudancas, const ScAntes& antes) {
  for (auto& mu : mudancas) {
    if (mu.k != "patients" || jsonExato::vazioOuNulo(mu.v)) continue;
    auto a = antes.find(chaveDe(mu.k, mu.id));
    if (a == antes.end() || a->second.empty()) continue;
    ScConflitos guardados = scConflitosDe(a->second);
    if (guardados.empty()) continue;
    ScConflitos novos = scConflitosDe(mu.v);
    ScConflitos uniao = scUnirConflitos(guardados, novos);
    if (!scConflitosIguais(uniao, novos)) mu.v = scComConflitos(mu.v, uniao);
  }
}

ScMud scMudDe(const std::string& k, const std::string& id, const std::string& v, const ScMapa& a, const ScMeta& m) {
  ScMud r;
  r.k = k;
  r.id = id;
  r.v = jsonExato::vazioOuNulo(v) ? "null" : v;
  r.h = m.max();
  r.n = 1;
  r.b = m.b;
  r.r = m.r;
  r.p = m.p;
  r.q = m.q;
  r.a = a;
  if (!jsonExato::vazioOuNulo(v)) r.d = m.d;
  return r;
}

Resultado<void> scRegistrarAntes(const std::vector<Mudanca>& mudancas, const ScAntes& antes) {
  if (mudancas.empty()) return {};
  const std::string computador = cnLer().computador;
  for (const auto& mu : mudancas) {
    if (mu.id.empty() || scConfigLocal(mu.k, mu.id)) continue;
    registrar(mu, antes, computador);
  }
  auto r = scGravarRegistros();
  scAcordar.acordar();
  return r;
}

void scReemitir(const std::string& chave, const std::string& k, const std::string& id, const std::string& v,
                const std::string& computador, const std::string& depois) {
  ScMeta meta = scLerMeta(scTabelas, chave);
  const std::string m = meta.max();
  meta.r = scMarcaDepois(computador, std::max(m, depois));
  scGuardarMeta(scTabelas, chave, meta);
  ScMapa a;
  if (!jsonExato::vazioOuNulo(v)) {
    if (auto q = scFila.find(chave); q != scFila.end() && q->second.n > 0) a = q->second.a;
  } else {
    a = {{"", meta.x}};
  }
  scFila[chave] = scMudDe(k, id, v, a, scLerMeta(scTabelas, chave));
}

Resultado<int64_t> aplicarMudancasLocaisTravadoDe(Banco& b, const std::vector<Mudanca>& mudancas, int64_t salvoEm,
                                                  const std::string& origem) {
  scCarregar();
  const bool registrarLigado = scLigadaTravado();
  std::vector<Mudanca> aplicar = mudancas;
  ScAntes antes;
  if (registrarLigado || !scTabelas.meta.empty() || scTemDesligada()) {
    antes = scLerRegistros(b, aplicar);
    scManterConflitos(aplicar, antes);
  }
  auto rev = aplicarMudancasDe(b, aplicar, salvoEm, origem);
  if (!rev || !registrarLigado) return rev;
  (void)scRegistrarAntes(aplicar, antes);
  return rev;
}
