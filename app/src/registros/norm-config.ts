// Normalising the settings records that the page reads field by field:
// the team and the clinic profile. Other settings records are taken as they are.

import { aplicar, textoMax, type CtxNorm, type Esquema } from "./campos";
import { idOk } from "./ids";
import { ehObjeto, type Obj } from "./json";
import { ESPECIALIDADES, PALETA_EQUIPE } from "./tipos-config";
import { num, txt } from "./valores";

const COR = /^#[0-9A-Fa-f]{3,8}$/;
const ESPS = new Set<string>([...ESPECIALIDADES, "Clínico geral"]);

function profissional(o: Obj, i: number): Obj {
  const r: Obj = { ...o, id: txt(o.id) ? idOk(txt(o.id)) : `pr${i + 1}` };
  for (const k of ["nome", "titulo", "cro"]) if (r[k] !== undefined) r[k] = txt(r[k]);
  if (!["Dr.", "Dra.", "nada"].includes(txt(r.trat))) delete r.trat;
  for (const k of ["tel", "cpf"]) {
    if (txt(r[k])) r[k] = txt(r[k]);
    else delete r[k];
  }
  const esps = Array.isArray(r.esps) ? [...new Set(r.esps.map(txt).filter((e) => ESPS.has(e)))] : [];
  if (esps.length) r.esps = esps;
  else delete r.esps;
  r.cor = COR.test(txt(r.cor)) ? txt(r.cor) : PALETA_EQUIPE[i % PALETA_EQUIPE.length];
  return r;
}

function normEquipe(o: Obj): Obj {
  const lista = Array.isArray(o.lista) ? o.lista.filter(ehObjeto) : [];
  return { ...o, lista: lista.map(profissional) };
}

/** Prices: only positive numbers stay. */
function precos(v: unknown): Record<string, number> | undefined {
  if (!ehObjeto(v)) return undefined;
  if (Object.values(v).every((p) => typeof p === "number" && p > 0 && Number.isFinite(p))) return v as Record<string, number>;
  const r: Record<string, number> = {};
  for (const [proc, p] of Object.entries(v)) {
    const n = num(p);
    if (n > 0) r[proc] = n;
  }
  return r;
}

const perfil: Esquema = {
  precos,
  pixChave: textoMax(80),
  pixNome: textoMax(60),
  pixCidade: textoMax(60),
};

/** Every settings record must be an object; anything else is dropped. */
export function normCfg(id: string, v: unknown, ctx: CtxNorm): Obj | undefined {
  if (!ehObjeto(v)) return undefined;
  if (id === "equipe") {
    // one small record: the team already in its form stays the same object, as every record does
    const r = normEquipe(v);
    return JSON.stringify(r) === JSON.stringify(v) ? v : r;
  }
  if (id === "perfil") return aplicar(v, perfil, ctx);
  return v;
}
