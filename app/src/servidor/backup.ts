// Automatic backups: after changes, the page posts a backup document to the
// program, at most one every 5 minutes, and sends what is left with a
// beacon when the window is hidden or closed.

import type { DadosClinica } from "../registros/colecoes";
import { documentoSimples, montarCopia } from "../registros/copia";
import { ehObjeto } from "../registros/json";
import { chaveCopiasLocal } from "./chave-copias";
import { podeGravar, type Cliente, type EstadoBackup } from "./estado";
import { corpoDeTexto, POST_JSON, textoDoErro } from "./pedidos";
import { MSG_COPIA_NAO_CHEGOU } from "./textos";

const QUIETO = 20_000;

/** With a security password every backup must be protected: no plain beacon then. */
const temSenha = (db: DadosClinica): boolean => {
  const seg = db.config.seguranca;
  return ehObjeto(seg) && ehObjeto(seg.senha);
};

/**
 * When the next backup runs: 20 s after the last change but not within 5
 * minutes of the last backup, and never later than 5 minutes and 20 s after
 * the first change still unsaved (or the last backup, when later).
 */
export function momentoBackup(b: Pick<EstadoBackup, "desde" | "ult" | "MIN">, agora: number): number {
  return Math.min(Math.max(agora + QUIETO, b.ult + b.MIN), Math.max(b.desde, b.ult) + b.MIN + QUIETO);
}

function agendar(c: Cliente): void {
  const agora = c.amb.agora();
  c.amb.clearTimeout(c.BKP.timer);
  c.BKP.timer = c.amb.setTimeout(() => void backupRodada(c), momentoBackup(c.BKP, agora) - agora);
}

/** A change: note when the unsaved changes began and (re)schedule the backup. */
export function backupLogo(c: Cliente): void {
  if (!podeGravar(c)) return;
  const b = c.BKP;
  if (!b.sujo) {
    b.sujo = true;
    b.desde = c.amb.agora();
  }
  agendar(c);
}

export async function backupRodada(c: Cliente): Promise<void> {
  const b = c.BKP;
  c.amb.clearTimeout(b.timer);
  b.timer = undefined;
  if (b.rodando || !b.sujo || !podeGravar(c)) return;
  b.rodando = true;
  // changes made while this one runs make the next backup due
  const desde = b.desde;
  b.sujo = false;
  let feito = false;
  try {
    const chave = await chaveCopiasLocal(c.amb.local, c.amb.cofre, c.db.config.seguranca);
    const copia = await montarCopia(c.db, chave, c.amb.agora());
    // the password was not typed on this computer: the backup waits, no error
    if ("pendente" in copia) return;
    try {
      const r = await c.amb.fetch("/backup", { ...POST_JSON, body: corpoDeTexto(copia.texto) });
      if (r.ok) {
        feito = true;
        b.ult = c.amb.agora();
        b.estado = "";
      } else b.estado = await textoDoErro(r);
    } catch {
      b.estado = MSG_COPIA_NAO_CHEGOU;
    }
  } finally {
    b.rodando = false;
    if (!feito) {
      b.desde = b.sujo ? Math.min(b.desde, desde) : desde;
      b.sujo = true;
    } else if (b.sujo) agendar(c);
    c.pagina.desenhar();
  }
}

/** The page is hidden or closed: unsaved changes go as a plain backup by beacon, when plain is allowed. */
export function backupAoFechar(c: Cliente): void {
  const b = c.BKP;
  if (!b.sujo || !podeGravar(c) || !c.segredo || temSenha(c.db)) return;
  const url = `/backup?k=${encodeURIComponent(c.segredo)}&pasta=${encodeURIComponent(c.PASTA.id)}`;
  if (!c.amb.beacon(url, documentoSimples(c.db, c.amb.agora()))) return;
  c.amb.clearTimeout(b.timer);
  b.timer = undefined;
  b.sujo = false;
  b.ult = c.amb.agora();
}
