// The merge of an incoming change into the local version of its record, part by part: the newer
// mark wins, append-only lists take the union, a deletion and a re-creation decide by what each
// side had seen, and a loss to a change that had not seen it is kept as a conflict.
import { canon, cmp, maior, vazioOuNulo } from "./json";
import { computadorDaMarca, marcaSeguinte, type Relogio } from "./marcas";
import { caminhosOrdenados, mesmaParte, mesmasPartes, partes, resumoParte, soCresce, type Parte, type Partes } from "./partes";
import { ordenarIds, temItens, uniaoLista, montar } from "./listas";
import { comConflitos, conflitoJSON, conflitosDe, conflitosIguais, novoConflito, unirConflitos, type Conflito } from "./conflitos";
import { copiaMeta, marcaDe, maisNova, type Mapa, type Meta } from "./metadados";

export interface JuntarCom {
  L: Meta; // local metadata
  M: Meta; // the incoming change's
  vistoPorNos: Mapa; // "a" of this device's own unsent change of the record; empty when none
  legado: boolean; // the change carries no part metadata and is not from a snapshot
  instantaneo: boolean; // the change comes from a snapshot
}

export interface Juntado {
  valor: string | undefined; // undefined: the record is deleted
  meta: Meta;
  mudou: boolean;
  reemitir: boolean;
  conflitos: Conflito[];
}

const gt = (a: string, b: string) => cmp(a, b) > 0;
const entrada = (m: Mapa, k: string) => m.get(k) ?? "";

function copiarQ(R: Meta, M: Meta, caminho: string): void {
  const q = entrada(M.q, caminho);
  if (q === "") R.q.delete(caminho);
  else R.q.set(caminho, q);
}

// Whether the side whose "a" is visto had not seen the other side's mark of the part. A change
// that created or replaced the record whole saw only what its empty path holds, for every part.
function naoViu(visto: Mapa, caminho: string, marca: string): boolean {
  const e = visto.get(caminho) ?? visto.get("");
  return e !== undefined && gt(marca, e);
}

// Records that do not split are merged whole.
function inteiro(chave: string, local: string, chegou: string, eles: Mapa, com: JuntarCom): Juntado {
  const nL = maisNova(com.L), nR = maisNova(com.M);
  const naoViu = () => {
    if (eles.has("") && gt(nL, eles.get("")!)) return true;
    if (com.vistoPorNos.has("") && gt(nR, com.vistoPorNos.get("")!)) return true;
    if (!com.legado || com.instantaneo || nL === "") return false;
    return computadorDaMarca(nL) !== computadorDaMarca(nR);
  };
  const diferem = local !== chegou;
  if (gt(nR, nL)) {
    return {
      valor: chegou,
      meta: com.M,
      mudou: diferem,
      reemitir: false,
      conflitos: diferem && naoViu() ? [novoConflito(chave, "", local, nL, nR, false)] : [],
    };
  }
  return { valor: local, meta: com.L, mudou: false, reemitir: false, conflitos: diferem && naoViu() ? [novoConflito(chave, "", chegou, nR, nL, false)] : [] };
}

function porPartes(chave: string, local: string, chegou: string, S: Partes, U: Partes, eles: Mapa, com: JuntarCom, relogio: Relogio): Juntado {
  const { L, M } = com;
  const legado = com.legado && !com.instantaneo;
  const R = copiaMeta(L);
  R.r = maior(L.r, M.r);
  R.x = "";
  R.d = maior(L.d, M.d);
  // the later base on both orders of arrival; each part keeps its winner's mark below
  R.b = maior(L.b, M.b);
  const V: Partes = new Map();
  let todasIguais = true;
  const feitos: Conflito[] = [];
  const caminhos = caminhosOrdenados([...S.keys(), ...U.keys(), ...L.p.keys(), ...M.p.keys()]);
  for (const caminho of caminhos) {
    const mL = marcaDe(L, caminho), mR = marcaDe(M, caminho);
    const pL: Parte | undefined = S.get(caminho), pR: Parte | undefined = U.get(caminho);
    const mesma = mesmaParte(pL, pR);
    // a legacy change that carries the value this part had before this device changed it
    const velha = legado && !mesma && gt(mR, mL) && L.q.has(caminho) && L.q.get(caminho) === resumoParte(pR?.t ?? "v", pR?.v ?? "", !!pR);
    const chegadaVence = gt(mR, mL) && !velha;
    const naoVista = naoViu(eles, caminho, mL) || naoViu(com.vistoPorNos, caminho, mR);
    const ecoDerivado = (entrada(eles, caminho) === mL && mL.endsWith("+")) || (entrada(com.vistoPorNos, caminho) === mR && mR.endsWith("+"));
    const cresce = !mesma && !velha && pL?.t === "v" && pR?.t === "v" && soCresce(chave, caminho);
    if (cresce && (naoVista || ecoDerivado || mL === mR || legado)) {
      const u = uniaoLista(pL.v, pR.v);
      if (u !== undefined) {
        const m = marcaSeguinte(maior(mL, mR));
        relogio.ver(m);
        if (chegadaVence) copiarQ(R, M, caminho);
        R.p.set(caminho, m);
        V.set(caminho, { t: "v", v: u });
        todasIguais = false;
        continue;
      }
    }
    if (!chegadaVence) {
      todasIguais = todasIguais && mesma;
      if (mL !== R.b) R.p.set(caminho, mL);
      if (pL) V.set(caminho, pL);
    } else {
      R.p.set(caminho, mR);
      copiarQ(R, M, caminho);
      if (pR) V.set(caminho, pR);
    }
    const valores = (!pL || pL.t === "v") && (!pR || pR.t === "v");
    const perdeu = chegadaVence ? pL : pR;
    // a part the losing side never had, nor removed, lost nothing
    const nadaPerdido = !perdeu && !(chegadaVence ? L : M).p.has(caminho);
    if (mL !== mR && !mesma && !velha && valores && naoVista && !nadaPerdido) {
      feitos.push(novoConflito(chave, caminho, perdeu ? perdeu.v : "null", chegadaVence ? mL : mR, chegadaVence ? mR : mL, false));
    }
  }
  // items of an id list that the winning order leaves out take one place on every order of arrival;
  // a list emptied on one side still holds the items the emptying never saw
  for (const [caminho, parte] of V) {
    const esvaziada = parte.t === "v" && parte.v === "[]" && temItens(V, caminho);
    if (parte.t !== "l" && !esvaziada) continue;
    const ordem = ordenarIds(V, caminho);
    todasIguais = todasIguais && ordem === parte.v;
    V.set(caminho, { t: "l", v: ordem });
  }
  if (legado && todasIguais) {
    R.b = M.b;
    R.p.clear();
    R.q.clear();
  }
  const deLocal = conflitosDe(local), deChegou = conflitosDe(chegou);
  let W = unirConflitos(deLocal, deChegou);
  // only patient records keep their conflicts inside the record
  if (chave.startsWith("patients/")) for (const c of feitos) W = unirConflitos(W, new Map([[c.id, conflitoJSON(c)]]));
  const r: Juntado = { valor: undefined, meta: R, mudou: false, reemitir: false, conflitos: feitos };
  const comoLocal = mesmasPartes(V, S) && conflitosIguais(W, deLocal);
  if (mesmasPartes(V, U) && conflitosIguais(W, deChegou)) {
    r.valor = chegou;
    r.mudou = !comoLocal;
  } else if (comoLocal) {
    r.valor = local;
    r.reemitir = !com.instantaneo;
  } else {
    r.valor = comConflitos(canon(montar(V, (c) => marcaDe(R, c))), W);
    r.mudou = true;
    r.reemitir = !com.instantaneo;
  }
  return r;
}

// The conflicts of a deletion that did not see later edits: one per editing device. An edit
// counts when newer than the deletion's seen mark, or newer than what the deleting device held for
// that part (its "a", vistoPorEles).
export function exclusaoNaoViu(chave: string, visto: string, marcaExclusao: string, L: Meta, vistoPorEles: Mapa = new Map()): Conflito[] {
  const limiar = visto === "0" ? marcaExclusao : visto;
  const porComputador = new Map<string, string>();
  const contar = (m: string, viu: string) => {
    if (!gt(m, viu)) return;
    const c = computadorDaMarca(m);
    porComputador.set(c, maior(porComputador.get(c) ?? "", m));
  };
  contar(L.b, limiar);
  for (const m of L.p.values()) contar(m, limiar);
  // an edit older than the deletion's newest mark that the deleting device still had not seen
  for (const [c, m] of vistoPorEles) if (c !== "") contar(marcaDe(L, c), m);
  // a deletion that names what each part held there: a part changed here that it does not name
  // is one the deleting device never had, whatever the marks' order
  if ([...vistoPorEles.keys()].some((c) => c !== "")) for (const [c, m] of L.p) if (!vistoPorEles.has(c)) contar(m, "");
  return [...porComputador.keys()].sort(cmp).map((c) => novoConflito(chave, "", "", porComputador.get(c)!, marcaExclusao, true));
}

const ausente = (v: string | undefined) => v === undefined || vazioOuNulo(v);

// local and chegou undefined (or empty, or null) stand for a record that does not exist or a
// deletion; vistoPorEles is the change's "a".
export function juntar(chave: string, local: string | undefined, chegou: string | undefined, vistoPorEles: Mapa, com: JuntarCom, relogio: Relogio): Juntado {
  const { L, M } = com;
  const nL = maisNova(L), nR = maisNova(M);
  const r: Juntado = { valor: undefined, meta: L, mudou: false, reemitir: false, conflitos: [] };
  const temLocal = !ausente(local), temChegou = !ausente(chegou);
  if (temLocal && temChegou) {
    const S = partes(local!), U = partes(chegou!);
    if (S && U) return porPartes(chave, local!, chegou!, S, U, vistoPorEles, com, relogio);
    return inteiro(chave, local!, chegou!, vistoPorEles, com);
  }
  if (temLocal) {
    // an incoming deletion
    if (L.d !== "" && cmp(L.d, M.b) >= 0) {
      // the local record is a re-creation that already overrode this deletion
      r.valor = local;
      r.reemitir = !com.instantaneo && gt(nR, nL);
      return r;
    }
    r.meta = copiaMeta(M);
    if (r.meta.x === "") r.meta.x = "0";
    r.mudou = true;
    r.reemitir = gt(nL, nR);
    r.conflitos = exclusaoNaoViu(chave, M.x === "" ? "0" : M.x, nR, L, vistoPorEles);
    return r;
  }
  if (temChegou && L.x !== "") {
    // a record deleted here: it comes back only when the sender had seen the deletion
    const visto = entrada(vistoPorEles, "");
    let s = visto !== "" && cmp(visto, L.b) >= 0 ? visto : "";
    if (M.d !== "" && cmp(M.d, L.b) >= 0) s = maior(s, M.d);
    if (s !== "") {
      r.valor = chegou;
      r.meta = copiaMeta(M);
      r.meta.x = "";
      r.meta.d = s;
      r.mudou = true;
      r.reemitir = !com.instantaneo && !gt(nR, nL);
    } else r.reemitir = gt(nR, nL);
    return r;
  }
  if (temChegou) {
    // a new record
    if (gt(nR, nL)) {
      r.valor = chegou;
      r.meta = copiaMeta(M);
      r.meta.x = "";
      r.mudou = true;
    }
    return r;
  }
  // both deleted
  const m = copiaMeta(gt(nR, nL) ? M : L);
  m.r = maior(L.r, M.r);
  if (gt(L.b, m.b)) {
    m.b = L.b;
    m.x = L.x;
  } else if (gt(M.b, m.b)) {
    m.b = M.b;
    m.x = M.x;
  }
  if (m.x === "") m.x = maior(L.x, M.x);
  r.meta = m;
  return r;
}

// Computer-local settings that never sync.
const configLocais = ["sopro", "nanopix", "alliage", "copias"];
export const sincroniza = (k: string, id: string): boolean => !(k === "config" && configLocais.includes(id));
