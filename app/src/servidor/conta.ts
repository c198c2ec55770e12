// The account as the page sees it: the periodic account state, the switch
// to another account (the page stops writing and hands over to the window
// of the new account), and leaving the program.

import type { Obj } from "../registros/json";
import { discoEnviar } from "./disco";
import type { Cliente } from "./estado";
import { lerJSON } from "./pedidos";
import { segredoValido } from "./sessao";
import { repetirPor } from "./rotinas";
import { MSG_FECHADO } from "./textos";

const FECHAR_APOS = 1500;
const OLHAR_CADA = 700;
const OLHAR_ATE = 60_000;
const FILA_ATE = 10_000;

/**
 * Another account is being opened: nothing more is written from this page.
 * When the program will open a window of its own this one closes; otherwise
 * the page reloads once the program has the new folder open. A plain
 * browser's tab, which no script may close, is still here after that: it
 * reloads on the new folder's secret when the program gave it one, or says
 * where the new address is.
 */
export function trocarConta(c: Cliente, novaJanela: boolean, comSegredoNovo = false): void {
  if (c.PASTA.trocando) return;
  c.PASTA.trocando = true;
  const antes = c.PASTA.id;
  c.pagina.tela("conta");
  if (novaJanela) {
    c.amb.setTimeout(() => {
      c.pagina.fecharJanela();
      c.amb.setTimeout(() => {
        if (comSegredoNovo) return c.pagina.recarregar();
        c.PASTA.ficou = true;
        c.pagina.desenhar();
      }, FECHAR_APOS);
    }, FECHAR_APOS);
    return;
  }
  void repetirPor(c.amb, OLHAR_CADA, OLHAR_ATE, async () => {
    const r = await lerJSON(c, "/conta/estado");
    if (typeof r.pasta !== "string" || r.pasta === antes) return false;
    c.pagina.recarregar();
    return true;
  });
}

/**
 * What the program answered in "abrir" after a login or the answer about
 * the data from before accounts: a restart or a window opened on the new
 * folder both bring a window of their own. Answers whether one comes.
 */
export function contaAbrir(c: Cliente, r: Obj): boolean {
  if (r.abrir !== "janela" && r.abrir !== "reiniciar") return false;
  trocarConta(c, true, segredoValido(r.k));
  return true;
}

export function contaEstado(c: Cliente, r: Obj): void {
  c.conta = r;
  c.uso.ligado = r.uso === true;
  c.pagina.contaEstado(r);
  // another account signed in and the program is restarting into its folder
  if (r.motivo === "reiniciando") trocarConta(c, false);
  // nobody is signed in, or the data from before accounts waits for the user's answer
  else if (r.liberado === false) c.pagina.tela("conta");
}

/**
 * After a sign-in, or the answer about the data from before accounts: a
 * folder opened for the account comes with a window of its own; otherwise
 * the account state tells what the folder waits for now.
 */
export async function contaAposEntrar(c: Cliente, r: Obj): Promise<void> {
  if (contaAbrir(c, r)) return;
  await lerContaEstado(c);
  // the account's folder was open already: this window works on it again
  if (c.conta?.liberado === true) c.pagina.recarregar();
}

export async function lerContaEstado(c: Cliente): Promise<void> {
  contaEstado(c, await lerJSON(c, "/conta/estado"));
}

/** Sends what is queued and answers whether all of it went within `ate` ms. */
export async function filaEnviada(c: Cliente, ate = FILA_ATE): Promise<boolean> {
  const vazia = (): boolean => c.RD.voo === null && Object.keys(c.RD.fila).length === 0;
  if (vazia()) return true;
  void discoEnviar(c);
  return vazia() || repetirPor(c.amb, 100, ate, vazia);
}

/** Leaving the program from the page: the queue goes first. */
export async function sairDoPrograma(c: Cliente): Promise<void> {
  await filaEnviada(c);
  try {
    await c.amb.fetch("/sistema/sair", { method: "POST" });
  } catch {
    // the program may be gone already
  }
  c.pagina.substituir(MSG_FECHADO);
}
