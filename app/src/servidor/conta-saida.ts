// Leaving the account from the page: what this window still has to send
// goes first; once the program closed the folder, this window writes
// nothing more and reloads on the folder of no account (with the session
// secret the program answered).

import { filaEnviada } from "./conta";
import type { Cliente } from "./estado";
import { esquecerPasta } from "./pasta";
import { contaPost, ErroPedido } from "./pedidos";

export const MSG_FILA_PRESA =
  "Ainda há mudanças desta janela que não chegaram ao programa do Tavik. Espere um pouco e tente de novo: nada foi apagado.";

/** Signs out; a refusal raises the program's sentence and changes nothing here. */
export async function sairDaConta(c: Cliente): Promise<void> {
  await filaEnviada(c);
  // the program closes the folder before it answers: no round of this window reaches it meanwhile
  c.PASTA.trocando = true;
  try {
    await contaPost(c, "/conta/sair");
  } catch (e) {
    c.PASTA.trocando = false;
    throw e;
  }
  c.pagina.recarregar();
}

export type SaidaApagando =
  | { ok: true; resta: boolean }
  /** "so-aqui" (the data exist only here), "pendentes" (sync still has to send), "fila" (this window's queue did not go), or empty. */
  | { ok: false; codigo: string; motivo: string; erro: string };

const txt = (v: unknown): string => (typeof v === "string" ? v : "");

/**
 * Signs out and has the program delete the account's data from this
 * computer. The program refuses (409) while the data would exist only
 * here, unless `semCopia` says the user accepts losing them. On success the
 * browser copy and queue of the folder go too; the page reloads when the
 * user has read the outcome.
 */
export async function sairEApagar(c: Cliente, semCopia: boolean): Promise<SaidaApagando> {
  if (!(await filaEnviada(c))) return { ok: false, codigo: "fila", motivo: "", erro: MSG_FILA_PRESA };
  let r;
  try {
    r = await contaPost(c, "/conta/sair-apagar", semCopia ? { confirmo: true, semCopia: true } : { confirmo: true });
  } catch (e) {
    if (!(e instanceof ErroPedido) || e.status !== 409) throw e;
    return { ok: false, codigo: txt(e.resposta.codigo), motivo: txt(e.resposta.motivo), erro: e.message };
  }
  const pasta = c.PASTA.id;
  c.PASTA.trocando = true;
  esquecerPasta(c.amb.local, pasta);
  return { ok: true, resta: r.resta === true };
}
