// Binding the browser copy and the queue to the account folder the page was
// opened for: what another folder left in local storage is set aside under
// that folder's id and comes back when that folder is opened again.

import { COPIA, COPIA_DE, FILA, FILA_DE, PAPEL, PASTA as DONO, PROFISSIONAL } from "../armazenamento";
import type { Cliente } from "./estado";
import { juntarFilas, lerFila, type Fila } from "./fila";

const LEGADO = "legado";

/** The folder binding from the headers of a reply of "/dados". */
export function pastaDaResposta(c: Cliente, r: Response): void {
  c.PASTA.id = r.headers.get("X-Tavik-Pasta") ?? "";
  c.PASTA.legado = r.headers.get("X-Tavik-Legado") === "1";
}

/**
 * True when the browser copy and the queue in local storage now belong to
 * the open folder. With no folder id they are used as they are; with no
 * account open, or when storage fails, they are switched off for the session.
 */
export function pastaConferir(c: Cliente): boolean {
  const id = c.PASTA.id;
  if (!id) return true;
  try {
    const ls = c.amb.local;
    if (id === "-" || !ls) throw new Error("sem pasta");
    let dono = ls.getItem(DONO);
    if (dono === null && (ls.getItem(COPIA) !== null || ls.getItem(FILA) !== null)) {
      dono = c.PASTA.legado ? id : LEGADO;
    }
    if (dono !== null && dono !== id) {
      const fila = ls.getItem(FILA);
      if (fila !== null) juntarNaFilaGuardada(ls, FILA_DE(dono), lerFila(fila));
      const copia = ls.getItem(COPIA);
      if (copia !== null) ls.setItem(COPIA_DE(dono), copia);
      for (const k of [FILA, COPIA, PAPEL, PROFISSIONAL]) ls.removeItem(k);
    }
    for (const p of c.PASTA.legado ? [id, LEGADO] : [id]) {
      const fila = ls.getItem(FILA_DE(p));
      if (fila !== null) {
        juntarNaFilaGuardada(ls, FILA, lerFila(fila));
        ls.removeItem(FILA_DE(p));
      }
      const copia = ls.getItem(COPIA_DE(p));
      if (copia !== null && ls.getItem(COPIA) === null) {
        ls.setItem(COPIA, copia);
        ls.removeItem(COPIA_DE(p));
      }
    }
    ls.setItem(DONO, id);
    return true;
  } catch {
    c.guardaCopia = false;
    c.guardaFila = false;
    return false;
  }
}

/** Adds changes to the queue kept under `chave`; an added change wins over a kept one of its key. */
export function juntarNaFilaGuardada(ls: Storage, chave: string, fila: Fila): void {
  ls.setItem(chave, JSON.stringify(juntarFilas(lerFila(ls.getItem(chave)), fila)));
}

/**
 * Whether local storage still holds this window's folder. Another window
 * may have bound it to another folder since (after an account switch);
 * then this window must not write its copy or queue over that folder's.
 */
export function pastaDonaDoArmazem(c: Cliente): boolean {
  if (!c.PASTA.id) return true;
  try {
    const dono = c.amb.local?.getItem(DONO) ?? null;
    return dono === null || dono === c.PASTA.id;
  } catch {
    return false;
  }
}

/** The folder's data left this computer: its browser copy and queue go too. */
export function esquecerPasta(ls: Storage | undefined, id: string): void {
  if (!ls || !id || id === "-") return;
  try {
    ls.removeItem(FILA_DE(id));
    ls.removeItem(COPIA_DE(id));
    if (ls.getItem(DONO) === id) for (const k of [FILA, COPIA, DONO, PAPEL, PROFISSIONAL]) ls.removeItem(k);
  } catch {
    // storage switched off: nothing of it is readable either
  }
}
