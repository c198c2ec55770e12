#include "sync/juntar.hpp"

#include <set>

#include "data/json_exato.hpp"
#include "sync/listas.hpp"
#include "sync/marcas.hpp"
#include "sync/partes.hpp"

namespace {
const std::string& entrada(const ScMapa& m, const std::string& k) {
  static const std::string vazio;
  auto e = m.find(k);
  return e == m.end() ? vazio : e->second;
}

void copiarQ(ScMeta& R, const ScMeta& M, const std::string& caminho) {
  const std::string& q = entrada(M.q, caminho);
  if (q.empty()) R.q.erase(caminho);
  else R.q[caminho] = q;
}

// Whether the side whose "a" is visto had not seen the other side's mark of the part. A change
// that created or replaced the record whole saw only what its empty path holds, for every part.
bool naoViu(const ScMapa& visto, const std::string& caminho, const std::string& marca) {
  auto e = visto.find(caminho);
  if (e == visto.end()) e = visto.find("");
  return e != visto.end() && marca > e->second;
}

// Case B: records that do not split are merged whole.
ScJuntado inteiro(const std::string& chave, const std::string& local, const std::string& chegou,
                  const ScMapa& eles, const ScJuntarCom& com) {
  std::string nL = com.L.max(), nR = com.M.max();
  // did one side miss the other's version?
  auto naoViu = [&] {
    if (eles.contains("") && nL > eles.at("")) return true;
    if (com.vistoPorNos.contains("") && nR > com.vistoPorNos.at("")) return true;
    if (!com.legado || com.instantaneo || nL.empty()) return false;
    return scComputadorDaMarca(nL) != scComputadorDaMarca(nR);
  };
  ScJuntado r;
  bool diferem = local != chegou;
  if (nR > nL) {
    r.valor = chegou;
    r.meta = com.M;
    r.mudou = diferem;
    if (diferem && naoViu()) r.conflitos.push_back(scNovoConflito(chave, "", local, nL, nR, false));
  } else {
    r.valor = local;
    r.meta = com.L;
    if (diferem && naoViu()) r.conflitos.push_back(scNovoConflito(chave, "", chegou, nR, nL, false));
  }
  return r;
}

// Case A: both records split.
ScJuntado porPartes(const std::string& chave, const std::string& local, const std::string& chegou,
                    const ScPartes& S, const ScPartes& U, const ScMapa& eles, const ScJuntarCom& com) {
  const ScMeta &L = com.L, &M = com.M;
  const bool legado = com.legado && !com.instantaneo;
  ScMeta R = L;
  R.r = std::max(L.r, M.r);
  R.x.clear();
  R.d = std::max(L.d, M.d);
  // the later base on both orders of arrival; each part keeps its winner's mark below
  R.b = std::max(L.b, M.b);
  ScPartes V;
  bool todasIguais = true;
  std::vector<ScConflito> feitos;

  std::set<std::string> caminhos;
  for (const auto* m : {&S, &U})
    for (const auto& [c, p] : *m) caminhos.insert(c);
  for (const auto* m : {&L.p, &M.p})
    for (const auto& [c, p] : *m) caminhos.insert(c);

  for (const auto& caminho : caminhos) {
    const std::string &mL = L.marca(caminho), &mR = M.marca(caminho);
    auto iL = S.find(caminho), iR = U.find(caminho);
    const ScParte* pL = iL == S.end() ? nullptr : &iL->second;
    const ScParte* pR = iR == U.end() ? nullptr : &iR->second;
    bool mesma = (!pL && !pR) || (pL && pR && *pL == *pR);
    // a legacy change that carries the value this part had before this computer changed it
    bool velha = legado && !mesma && mR > mL && L.q.contains(caminho) &&
                 L.q.at(caminho) == scResumoParte(pR ? pR->t : 'v', pR ? pR->v : "", pR != nullptr);
    bool chegadaVence = mR > mL && !velha;
    bool naoVista = naoViu(eles, caminho, mL) || naoViu(com.vistoPorNos, caminho, mR);
    bool ecoDerivado = (entrada(eles, caminho) == mL && mL.ends_with('+')) ||
                       (entrada(com.vistoPorNos, caminho) == mR && mR.ends_with('+'));
    bool soCresce = !mesma && !velha && pL && pR && pL->t == 'v' && pR->t == 'v' && scSoCresce(chave, caminho);
    bool unir = soCresce && (naoVista || ecoDerivado || mL == mR || legado);

    if (unir) {
      if (auto u = scUniaoLista(pL->v, pR->v)) {
        std::string m = scMarcaSeguinte(std::max(mL, mR));
        scVer(m);
        if (chegadaVence) copiarQ(R, M, caminho);
        R.p[caminho] = m;
        V[caminho] = {'v', std::move(*u)};
        todasIguais = false;
        continue;
      }
    }
    if (!chegadaVence) {
      todasIguais = todasIguais && mesma;
      if (mL != R.b) R.p[caminho] = mL;
      if (pL) V[caminho] = *pL;
    } else {
      R.p[caminho] = mR;
      copiarQ(R, M, caminho);
      if (pR) V[caminho] = *pR;
    }
    bool valores = (!pL || pL->t == 'v') && (!pR || pR->t == 'v');
    const ScParte* perdeu = chegadaVence ? pL : pR;
    // a part the losing side never had, nor removed, lost nothing
    bool nadaPerdido = !perdeu && !(chegadaVence ? L : M).p.contains(caminho);
    if (mL != mR && !mesma && !velha && valores && naoVista && !nadaPerdido) {
      feitos.push_back(scNovoConflito(chave, caminho, perdeu ? perdeu->v : "null", chegadaVence ? mL : mR,
                                      chegadaVence ? mR : mL, false));
    }
  }
  // items of an id list that the winning order leaves out take one place on every order of arrival;
  // a list emptied on one side still holds the items the emptying never saw
  for (auto& [caminho, parte] : V) {
    if (parte.t == 'v' && parte.v == "[]" && scTemItens(V, caminho)) parte.t = 'l';
    if (parte.t != 'l') continue;
    std::string ordem = scOrdenarIds(V, caminho);
    todasIguais = todasIguais && ordem == parte.v;
    parte.v = std::move(ordem);
  }
  if (legado && todasIguais) {
    R.b = M.b;
    R.p.clear();
    R.q.clear();
  }

  ScConflitos deLocal = scConflitosDe(local), deChegou = scConflitosDe(chegou);
  ScConflitos W = scUnirConflitos(deLocal, deChegou);
  // only patient records keep their conflicts inside the record
  if (chave.starts_with("patients/"))
    for (const auto& c : feitos) W = scUnirConflitos(W, {{c.id, scConflitoJSON(c)}});

  ScJuntado r;
  r.meta = R;
  r.conflitos = std::move(feitos);
  bool comoLocal = V == S && scConflitosIguais(W, deLocal);
  if (V == U && scConflitosIguais(W, deChegou)) {
    r.valor = chegou;
    r.mudou = !comoLocal;
  } else if (comoLocal) {
    r.valor = local;
    r.reemitir = !com.instantaneo;
  } else {
    ScValor montado = scMontar(V, [&R](const std::string& c) { return R.marca(c); });
    r.valor = scComConflitos(scCanon(montado), W);
    r.mudou = true;
    r.reemitir = !com.instantaneo;
  }
  return r;
}

bool ausente(const std::optional<std::string>& v) { return !v || jsonExato::vazioOuNulo(*v); }
}  // namespace

std::vector<ScConflito> scExclusaoNaoViu(const std::string& chave, const std::string& visto,
                                         const std::string& marcaExclusao, const ScMeta& L,
                                         const ScMapa& vistoPorEles) {
  const std::string& limiar = visto == "0" ? marcaExclusao : visto;
  std::map<std::string, std::string> porComputador;  // in byte order of the computer parts
  auto contar = [&](const std::string& m, const std::string& viu) {
    if (!(m > viu)) return;
    auto& maior = porComputador[scComputadorDaMarca(m)];
    maior = std::max(maior, m);
  };
  contar(L.b, limiar);
  for (const auto& [c, m] : L.p) contar(m, limiar);
  // an edit older than the deletion's newest mark that the deleting computer still had not seen
  for (const auto& [c, m] : vistoPorEles)
    if (!c.empty()) contar(L.marca(c), m);
  // a deletion that names what each part held there: a part changed here that it does not name
  // is one the deleting computer never had, whatever the marks' order
  if (std::any_of(vistoPorEles.begin(), vistoPorEles.end(), [](const auto& e) { return !e.first.empty(); }))
    for (const auto& [c, m] : L.p)
      if (!vistoPorEles.contains(c)) contar(m, "");
  std::vector<ScConflito> r;
  for (const auto& [computador, m] : porComputador) r.push_back(scNovoConflito(chave, "", "", m, marcaExclusao, true));
  return r;
}

ScJuntado scJuntar(const std::string& chave, const std::optional<std::string>& local,
                   const std::optional<std::string>& chegou, const ScMapa& vistoPorEles, const ScJuntarCom& com) {
  const ScMeta &L = com.L, &M = com.M;
  std::string nL = L.max(), nR = M.max();
  ScJuntado r;
  bool temLocal = !ausente(local), temChegou = !ausente(chegou);
  if (temLocal && temChegou) {
    auto S = scPartes(*local), U = scPartes(*chegou);
    if (S && U) return porPartes(chave, *local, *chegou, *S, *U, vistoPorEles, com);
    return inteiro(chave, *local, *chegou, vistoPorEles, com);
  }
  if (temLocal) {
    // an incoming deletion
    if (!L.d.empty() && L.d >= M.b) {
      // the local record is a re-creation that already overrode this deletion
      r.valor = local;
      r.meta = L;
      r.reemitir = !com.instantaneo && nR > nL;
      return r;
    }
    static const std::string semMarca = "0";  // deleted with no mark known before
    r.meta = M;
    if (r.meta.x.empty()) r.meta.x = semMarca;
    r.mudou = true;
    r.reemitir = nL > nR;
    r.conflitos = scExclusaoNaoViu(chave, M.x.empty() ? "0" : M.x, nR, L, vistoPorEles);
    return r;
  }
  if (temChegou && !L.x.empty()) {
    // a record deleted here: it comes back only when the sender had seen the deletion
    const std::string& visto = entrada(vistoPorEles, "");
    std::string s = !visto.empty() && visto >= L.b ? visto : "";
    if (!M.d.empty() && M.d >= L.b) s = std::max(s, M.d);
    if (!s.empty()) {
      r.valor = chegou;
      r.meta = M;
      r.meta.x.clear();
      r.meta.d = s;
      r.mudou = true;
      r.reemitir = !com.instantaneo && nR <= nL;
    } else {
      r.meta = L;
      r.reemitir = nR > nL;
    }
    return r;
  }
  if (temChegou) {
    // a new record
    if (nR > nL) {
      r.valor = chegou;
      r.meta = M;
      r.meta.x.clear();
      r.mudou = true;
    } else {
      r.meta = L;
    }
    return r;
  }
  // both deleted
  r.meta = nR > nL ? M : L;
  r.meta.r = std::max(L.r, M.r);
  if (L.b > r.meta.b) {
    r.meta.b = L.b;
    r.meta.x = L.x;
  } else if (M.b > r.meta.b) {
    r.meta.b = M.b;
    r.meta.x = M.x;
  }
  if (r.meta.x.empty()) r.meta.x = std::max(L.x, M.x);
  return r;
}
