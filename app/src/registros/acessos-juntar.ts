// Merging two versions of one access-log record, the same union the
// program applies: nothing in either version is lost.

import { ehObjeto, type Obj } from "./json";

const textoOuVazio = (v: unknown): string => (typeof v === "string" ? v : "");
const numeroOuZero = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function acessoJuntar(guardado: unknown, chegou: unknown): Obj {
  if (!ehObjeto(guardado)) return ehObjeto(chegou) ? chegou : {};
  if (!ehObjeto(chegou)) return guardado;

  const r: Obj = { ...chegou, ...guardado };
  const ev: Obj[] = Array.isArray(guardado.ev) ? guardado.ev.map((e) => (ehObjeto(e) ? { ...e } : e)) : [];
  // Ids are compared by their JSON text; a repeated id merges into its last entry.
  const porId = new Map<string, Obj>();
  for (const e of ev) if (ehObjeto(e) && "id" in e) porId.set(JSON.stringify(e.id), e);

  for (const e of Array.isArray(chegou.ev) ? chegou.ev : []) {
    const chave = ehObjeto(e) && "id" in e ? JSON.stringify(e.id) : undefined;
    const alvo = chave === undefined ? undefined : porId.get(chave);
    if (!alvo || !ehObjeto(e)) {
      const novo = ehObjeto(e) ? { ...e } : e;
      ev.push(novo);
      if (chave !== undefined && ehObjeto(novo)) porId.set(chave, novo);
      continue;
    }
    if (typeof e.t2 === "string" && e.t2 > textoOuVazio(alvo.t2)) alvo.t2 = e.t2;
    if (typeof e.n === "number" && Number.isFinite(e.n) && e.n > numeroOuZero(alvo.n)) alvo.n = e.n;
  }
  r.ev = ev;
  return r;
}
