// What the page keeps in local storage for the open folder: the browser
// copy of the data set and the queue of unsent changes. A copy the browser
// refuses to store switches the copy off for the session; a queue it
// refuses is removed rather than left behind stale, so that a reload never
// replays changes the program already has. A window whose folder no longer
// owns local storage (another window bound it to another account) keeps its
// queue aside under its folder's id and writes no copy.

import { FILA, FILA_DE, guardarTextoDaCopia, lerCopia } from "../armazenamento";
import { jsonEmFatias } from "../casca/fatias";
import type { DadosClinica } from "../registros/colecoes";
import { normalizar } from "../registros/normalizar";
import { ctxNorm, podeGravar, type Cliente } from "./estado";
import { lerFila, paraGuardar, type Fila } from "./fila";
import { juntarNaFilaGuardada, pastaDonaDoArmazem } from "./pasta";

const ESPERA_COPIA = 1000;
/**
 * Characters no browser's local storage holds (Chromium's is 10 MiB an origin, one byte a
 * character at best): a large clinic's copy stops being made there rather than made whole,
 * held in memory and refused.
 */
const MAX_COPIA = 10 * 1024 * 1024;

export function lerCopiaLocal(c: Cliente): DadosClinica | undefined {
  const o = lerCopia(c.amb.local);
  return o ? normalizar(o, ctxNorm(c)) : undefined;
}

const podeCopiar = (c: Cliente): boolean => c.guardaCopia && podeGravar(c) && pastaDonaDoArmazem(c);

function guardar(c: Cliente, texto: () => string | undefined): void {
  const t = c.amb.local && texto();
  if (!c.amb.local || (t !== undefined && guardarTextoDaCopia(c.amb.local, t) !== null)) c.guardaCopia = false;
}

/** Writes the copy now, with "_salvo" the time it stands for (now unless told); a copy waiting or under way is replaced. */
export function gravarCopiaLocal(c: Cliente, salvo = c.amb.agora()): void {
  c.amb.clearTimeout(c.t.copia.timer);
  c.t.copia = { vez: c.t.copia.vez + 1 };
  if (podeCopiar(c)) guardar(c, () => JSON.stringify({ ...c.db, _salvo: salvo }));
}

/**
 * The copy follows the data 1 s after the last change (at start-up, with the time the program's
 * data stand for). Its text is made between frames: for a large clinic, one JSON.stringify of
 * the whole data set would hold the page for a third of a second.
 */
export function copiaLogo(c: Cliente, salvo?: number): void {
  c.amb.clearTimeout(c.t.copia.timer);
  const vez = c.t.copia.vez + 1;
  // the start-up's copy holds nothing the program lacks: a page closed before it is written loses nothing
  const abertura = salvo !== undefined;
  const timer = c.amb.setTimeout(() => void copiaEmFatias(c, vez, salvo ?? c.amb.agora(), abertura), ESPERA_COPIA);
  c.t.copia = { vez, timer, salvo, abertura };
}

async function copiaEmFatias(c: Cliente, vez: number, salvo: number, abertura: boolean): Promise<void> {
  const vale = (): boolean => c.t.copia.vez === vez && podeCopiar(c);
  c.t.copia = { vez, salvo, fatiando: true, abertura };
  if (!vale()) return;
  const fatiador = { agora: () => c.amb.agora(), depois: (f: () => void) => void c.amb.setTimeout(f, 0) };
  const texto = await jsonEmFatias({ ...c.db, _salvo: salvo }, fatiador, vale, MAX_COPIA);
  if (texto === undefined || !vale()) return;
  c.t.copia = { vez };
  // a copy larger than the browser's whole store is refused like a full store, without trying
  if (texto === null) c.guardaCopia = false;
  else guardar(c, () => texto);
}

/**
 * A copy waiting or under way after a change goes now (the page is being hidden or closed).
 * The start-up's copy does not: for a large clinic it would hold the closing page for a third
 * of a second, and the page that opens next, to keep what the program already has.
 */
export function copiaJa(c: Cliente): void {
  const { timer, fatiando, salvo, abertura } = c.t.copia;
  if ((timer !== undefined || fatiando) && !abertura) gravarCopiaLocal(c, salvo);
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
