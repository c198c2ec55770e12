// What the page keeps in local storage for the open folder: the browser
// copy of the data set and the queue of unsent changes. A copy the browser
// refuses to store switches the copy off for the session; a queue it
// refuses is removed rather than left behind stale, so that a reload never
// replays changes the program already has. A window whose folder no longer
// owns local storage (another window bound it to another account) keeps its
// queue aside under its folder's id and writes no copy.

import { FILA, FILA_DE, guardarCopia, lerCopia } from "../armazenamento";
import type { DadosClinica } from "../registros/colecoes";
import { normalizar } from "../registros/normalizar";
import { ctxNorm, podeGravar, type Cliente } from "./estado";
import { lerFila, paraGuardar, type Fila } from "./fila";
import { juntarNaFilaGuardada, pastaDonaDoArmazem } from "./pasta";

const ESPERA_COPIA = 1000;

export function lerCopiaLocal(c: Cliente): DadosClinica | undefined {
  const o = lerCopia(c.amb.local);
  return o ? normalizar(o, ctxNorm(c)) : undefined;
}

/** Writes the copy now, with "_salvo" the time it stands for (now unless told). */
export function gravarCopiaLocal(c: Cliente, salvo = c.amb.agora()): void {
  c.amb.clearTimeout(c.t.copia);
  c.t.copia = undefined;
  if (!c.guardaCopia || !podeGravar(c) || !pastaDonaDoArmazem(c)) return;
  if (!c.amb.local || guardarCopia(c.amb.local, c.db, salvo) !== null) c.guardaCopia = false;
}

/** The copy follows the data 1 s after the last change. */
export function copiaLogo(c: Cliente): void {
  c.amb.clearTimeout(c.t.copia);
  c.t.copia = c.amb.setTimeout(() => gravarCopiaLocal(c), ESPERA_COPIA);
}

/** A copy still waiting goes now (the page is being hidden or closed). */
export function copiaJa(c: Cliente): void {
  if (c.t.copia !== undefined) gravarCopiaLocal(c);
}

export function lerFilaLocal(c: Cliente): Fila {
  try {
    return lerFila(c.amb.local?.getItem(FILA) ?? null);
  } catch {
    return {};
  }
}

export function guardarFilaLocal(c: Cliente): void {
  if (!c.guardaFila || !podeGravar(c)) return;
  const ls = c.amb.local;
  try {
    if (!ls) throw new Error("sem armazenamento");
    const f = paraGuardar(c.RD);
    if (!pastaDonaDoArmazem(c)) {
      juntarNaFilaGuardada(ls, FILA_DE(c.PASTA.id), f);
      return;
    }
    if (Object.keys(f).length === 0) ls.removeItem(FILA);
    else ls.setItem(FILA, JSON.stringify(f));
  } catch {
    c.guardaFila = false;
    try {
      ls?.removeItem(FILA);
    } catch {
      // nothing more to do
    }
  }
}
