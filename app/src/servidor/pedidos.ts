// JSON requests to the program. A reply that is not 2xx becomes an error
// whose message is the program's own sentence when it sent one.

import { ehObjeto, type Obj } from "../registros/json";
import { SESSAO } from "../armazenamento";
import { cabecalhosDaSessao, fragmentoCom, segredoValido } from "./sessao";
import type { Cliente } from "./estado";

export class ErroPedido extends Error {
  override name = "ErroPedido";
  constructor(
    mensagem: string,
    readonly status: number,
    readonly semRede: boolean,
    readonly resposta: Obj,
  ) {
    super(mensagem);
  }
}

/** A POST of a JSON body; the caller adds the body. */
export const POST_JSON = { method: "POST", headers: { "content-type": "application/json" } } as const;

const CORPO_GRANDE = 1 << 20;

/**
 * A request body of JSON text. A large one goes as a Blob: a text body of tens of megabytes (a
 * large import's changes, a backup) was copied whole on the page's thread when the request
 * started, seconds with the page frozen and more before the request left; a Blob is handed on
 * by reference.
 */
export const corpoDeTexto = (texto: string): BodyInit => (texto.length < CORPO_GRANDE ? texto : new Blob([texto], { type: "application/json" }));

const UTF8 = new TextDecoder();

/**
 * The reply as a JSON object; an unreadable body counts as {}. The bytes are decoded in one go:
 * the browser's own json() decodes a body piece by piece as it arrives, and for the tens of
 * megabytes of a large clinic's "/dados" that took longer than parsing them. Decoding each piece
 * as it arrives was quicker still to the first screen, but left a second copy of the text for the
 * collector, and the first searches and weeks after it paid more than that gained.
 */
export async function corpoJSON(r: Response): Promise<Obj> {
  try {
    const j: unknown = JSON.parse(UTF8.decode(await r.arrayBuffer()));
    return ehObjeto(j) ? j : {};
  } catch {
    return {};
  }
}

/** The text of a refusal, for messages: the program answers its errors as plain sentences. */
export async function textoDoErro(r: Response): Promise<string> {
  let t = "";
  try {
    t = (await r.text()).trim();
  } catch {
    // nothing readable
  }
  return t || `erro ${r.status}`;
}

export async function lerJSON(c: Cliente, rota: string): Promise<Obj> {
  const r = await c.amb.fetch(rota, { cache: "no-store" });
  if (!r.ok) throw new ErroPedido(await textoDoErro(r), r.status, false, {});
  return corpoJSON(r);
}

/** GET of an account route: the reply as any JSON value; a refusal raises its "erro" and "semRede". */
export async function contaGet(c: Cliente, rota: string): Promise<unknown> {
  const r = await c.amb.fetch(rota, { cache: "no-store" });
  let j: unknown = null;
  try {
    j = await r.json();
  } catch {
    // an unreadable body counts as none
  }
  if (!r.ok) {
    const o = ehObjeto(j) ? j : {};
    throw new ErroPedido(typeof o.erro === "string" && o.erro ? o.erro : `erro ${r.status}`, r.status, o.semRede === true, o);
  }
  return j;
}

async function postJSON(c: Cliente, rota: string, corpo: unknown, padrao: (status: number) => string): Promise<Obj> {
  const r = await c.amb.fetch(rota, { ...POST_JSON, body: JSON.stringify(corpo ?? {}) });
  const j = await corpoJSON(r);
  if (!r.ok) {
    const erro = typeof j.erro === "string" && j.erro ? j.erro : padrao(r.status);
    throw new ErroPedido(erro, r.status, j.semRede === true, j);
  }
  return j;
}

/** Takes a new session secret: for the header set, this tab's storage and the address. */
export function trocarSegredo(c: Cliente, segredo: string): void {
  c.segredo = segredo;
  c.EXK = cabecalhosDaSessao(segredo);
  try {
    c.amb.sessao?.setItem(SESSAO, segredo);
  } catch {
    // the header set still has it for this page
  }
  c.amb.trocarFragmento(fragmentoCom(c.amb.fragmento(), segredo));
}

/**
 * Account routes. The program answers "k" only when it left the account and
 * renewed the session secret; without taking it, the page could not talk
 * to the program any more.
 */
export async function contaPost(c: Cliente, rota: string, corpo?: unknown): Promise<Obj> {
  const j = await postJSON(c, rota, corpo, (s) => `erro ${s}`);
  if (segredoValido(j.k)) trocarSegredo(c, j.k);
  return j;
}

export const nvPost = (c: Cliente, rota: string, corpo?: unknown): Promise<Obj> => postJSON(c, rota, corpo, (s) => `erro ${s}`);

export const encPost = (c: Cliente, rota: string, corpo?: unknown): Promise<Obj> => postJSON(c, rota, corpo, () => "o Tavik não respondeu");

export const redePost = (c: Cliente, rota: string, corpo?: unknown): Promise<Obj> =>
  postJSON(c, rota, corpo, (s) => `não deu certo (${s})`);
