// The page's link to the program's invoices: one readiness report per program, the PIN notice
// while a token certificate works, and the keys already counted as issued.

import { html, nothing } from "lit-html";

import type { Obj } from "../../registros/json";
import type { Cliente } from "../../servidor/estado";
import type { Ctx } from "../tela";
import { AVISO_PIN, comAvisoDePin, pedidorNFSe, StatusNFSe, type PedirNFSe } from "./pedidos";

interface Servico {
  pedir: PedirNFSe;
  status: StatusNFSe;
  /** The PIN notice is showing. */
  pin: boolean;
  contadas: Set<string>;
}

const porPrograma = new WeakMap<Cliente, Servico>();

export function servicoNFSe(ctx: Ctx): Servico | undefined {
  const c = ctx.programa();
  if (!c) return undefined;
  let s = porPrograma.get(c);
  if (!s) {
    const pedir = pedidorNFSe(c.amb.fetch);
    s = { pedir, status: new StatusNFSe(pedir, () => c.amb.agora()), pin: false, contadas: new Set() };
    porPrograma.set(c, s);
  }
  return s;
}

/** The readiness report (kept; `forcar` asks again), the page redrawn when it arrives. */
export function statusNFSe(ctx: Ctx, forcar = false): Obj | undefined {
  const s = servicoNFSe(ctx);
  if (!s) return undefined;
  const antes = s.status.valor;
  void s.status.obter(forcar).then((v) => {
    if (v !== antes) ctx.desenhar();
  });
  return s.status.valor;
}

/** A request that may wait for the token's PIN: the notice shows while it takes long. */
export function pedirComPin(ctx: Ctx, rota: string, corpo?: unknown, token?: boolean): Promise<Obj> {
  const s = servicoNFSe(ctx);
  if (!s) return Promise.reject(new Error("server_unavailable"));
  const c = ctx.programa()!;
  return comAvisoDePin(c.amb, token ?? s.status.doToken, (v) => {
    if (s.pin === v) return;
    s.pin = v;
    ctx.desenhar();
  }, () => s.pedir(rota, corpo));
}

export function avisoDePin(ctx: Ctx) {
  return servicoNFSe(ctx)?.pin ? html`<p class="aviso nfse-pin" role="status">${AVISO_PIN}</p>` : nothing;
}

/** Counts "nfse.emitir" once per key issued in production. */
export function contarEmitida(ctx: Ctx, chave: string | undefined): void {
  const s = servicoNFSe(ctx);
  if (!s || !chave || s.contadas.has(chave)) return;
  s.contadas.add(chave);
  ctx.programa()?.uso.contar("nfse.emitir");
}

/** Whether invoices are ready to be issued, for the usage state "estado.nfse". */
export const nfsePronta = (c: Cliente | undefined): boolean => !!c && porPrograma.get(c)?.status.valor?.pronto === true;
