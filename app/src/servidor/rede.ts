// The change poll: when other parts of the program or other computers may
// change the data (a clinic network, cloud sync, WhatsApp, the assistant),
// the page asks every 2.5 s what changed since its revision. A record the
// page still has to send is never overwritten: its edit goes to the
// program and comes back merged.

import { ehColecao } from "../registros/colecoes";
import { ehObjeto, type Obj } from "../registros/json";
import { esperar } from "./ambiente";
import { discoEnviar } from "./disco";
import { tomarDocumento, tomarRegistro } from "./dados";
import { dadosProntos, ehEstacao, type Cliente } from "./estado";
import { chaveDe } from "./fila";
import { copiaLogo } from "./local";
import { ErroPedido, lerJSON } from "./pedidos";
import { sessaoAceita } from "./sessao-conferir";
import { msgSemBase } from "./textos";

const CADA = 2500;
const CICLO_OCULTA = 10_000;
const JANELA_OCULTA = 2600;

const redeDeveRodar = (c: Cliente): boolean =>
  (c.RD.papel !== "" || c.RD.sinc || c.RD.wa || c.RD.tolvi) && c.sobreposicao?.tipo !== "sessao";

/** A hidden window polls only in the first 2.6 s of every 10 s of the clock. */
const redeNaVez = (c: Cliente): boolean => !c.amb.oculta() || c.amb.agora() % CICLO_OCULTA < JANELA_OCULTA;

export function redeIniciar(c: Cliente): void {
  if (c.t.poll !== undefined || !redeDeveRodar(c)) return;
  const tique = (): void => {
    c.t.poll = c.amb.setTimeout(tique, CADA);
    if (redeDeveRodar(c) && redeNaVez(c)) void redePuxar(c);
  };
  c.t.poll = c.amb.setTimeout(tique, CADA);
}

function falhou(c: Cliente): void {
  if (!ehEstacao(c) || !c.RD.online) return;
  c.RD.online = false;
  c.pagina.avisar(msgSemBase(c.RD.base));
  c.pagina.desenhar();
}

/** The changes of the reply, except those of records still to be sent; answers whether the data changed. */
function aplicarMudancas(c: Cliente, r: Obj): boolean {
  let mudou = false;
  let avancar = true;
  for (const m of Array.isArray(r.mudancas) ? r.mudancas : []) {
    if (!ehObjeto(m) || !ehColecao(m.k) || typeof m.id !== "string" || !(m.v === null || ehObjeto(m.v))) continue;
    const chave = chaveDe(m.k, m.id);
    // in flight: the same changes must come again after the send's answer
    if (c.RD.voo?.[chave]) {
      avancar = false;
      continue;
    }
    if (c.RD.fila[chave]) continue;
    if (m.v === null) c.bases.delete(chave);
    else c.bases.set(chave, JSON.stringify(m.v));
    mudou = tomarRegistro(c, m.k, m.id, m.v) || mudou;
  }
  if (avancar && typeof r.rev === "number") c.RD.rev = r.rev;
  return mudou;
}

/** The log could not answer: read the whole data set again. */
async function tomarTudo(c: Cliente, r: Obj): Promise<boolean> {
  const doc = await lerJSON(c, "/dados");
  if (!ehObjeto(doc.dados)) return false;
  tomarDocumento(c, doc.dados);
  if (!c.RD.env) {
    const rev = typeof doc.rev === "number" ? doc.rev : r.rev;
    if (typeof rev === "number") c.RD.rev = rev;
  }
  if (c.DADOS.copia) {
    c.DADOS.copia = false;
    dadosProntos(c);
  }
  return true;
}

export async function redePuxar(c: Cliente): Promise<void> {
  if (c.RD.puxando) return;
  c.RD.puxando = true;
  try {
    let r: Obj;
    try {
      r = await lerJSON(c, `/dados/mudancas?desde=${c.RD.rev}`);
    } catch (e) {
      if (e instanceof ErroPedido && e.status === 403 && !(await sessaoAceita(c))) return;
      falhou(c);
      return;
    }
    if (ehEstacao(c) && !c.RD.online) {
      c.RD.online = true;
      c.pagina.desenhar();
      if (Object.keys(c.RD.fila).length) void discoEnviar(c);
    }
    let mudou: boolean;
    try {
      mudou = r.tudo === true ? await tomarTudo(c, r) : aplicarMudancas(c, r);
    } catch {
      return;
    }
    if (mudou) {
      copiaLogo(c);
      c.pagina.dadosMudaram();
    }
  } finally {
    c.RD.puxando = false;
  }
}

/** A pull that begins after this call, for a check that must see what other windows wrote. */
export async function redePuxarDepois(c: Cliente): Promise<void> {
  while (c.RD.puxando) await esperar(c.amb, 50);
  await redePuxar(c);
}
