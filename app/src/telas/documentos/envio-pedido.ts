// The exam order card of an exam request: registers an order for the radiology service and shows
// its link. The order's id and key live in this page until it closes; asking again for the same
// request registers the same order, so the link stays the same.

import { html, nothing } from "lit-html";

import type { Documento, Paciente } from "../../registros/tipos-paciente";
import { exameDoTexto, novoPedido, registrarPedido, rotuloDoPedido } from "../../servidor/envio";
import { linhaDeErro } from "../partes";
import type { Ctx } from "../tela";
import { ROTULO_TIPO } from "./conteudo";

interface Cartao {
  id: string;
  chave: string;
  link: string;
  expira: string;
  erro: string;
  ocupado: boolean;
}

const cartoes = new Map<string, Cartao>();
const chave = (pid: string, doc: string) => `${pid}/${doc}`;

const validade = (t: string): string => {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(t);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : t;
};

export function cartaoPedidoEnvio(ctx: Ctx, p: Paciente, d: Documento) {
  if (d.tipo !== "exame" || !d.id || !ctx.programa()) return nothing;
  const c = cartoes.get(chave(p.id, d.id));
  return html`<section class="painel cartao-pedido-env" aria-label="Pedido à radiologia pelo link">
    <h3>Pedido à radiologia pelo link</h3>
    ${c?.link
      ? html`<label>Link para a clínica de radiologia <input readonly class="env-link" .value=${c.link} /></label>
          <p class="discreto">${c.expira ? `Vale até ${validade(c.expira)}. ` : ""}O exame chega criptografado e aparece em Configurações › Envio de exames pela radiologia.</p>`
      : html`<p class="discreto">Gera um link para a clínica de radiologia mandar o exame direto para o Tavik, criptografado.</p>`}
    ${linhaDeErro(c?.erro ?? "")}
    <div class="botoes">
      <button data-act="doc-envio-pedir" data-pid=${p.id} data-id=${d.id} ?disabled=${c?.ocupado ?? false}>${c?.link ? "Mostrar o link de novo" : "Pedir pelo link"}</button>
    </div>
  </section>`;
}

export const acoesPedidoEnvio = {
  "doc-envio-pedir": (el: HTMLElement, ctx: Ctx) => {
    const cli = ctx.programa();
    const pid = el.dataset.pid ?? "";
    const id = el.dataset.id ?? "";
    const p = ctx.db()?.patients[pid];
    const d = p?.docs?.find((x) => x.id === id);
    if (!cli || !p || !d) return;
    const k = chave(pid, id);
    const c: Cartao = cartoes.get(k) ?? { ...novoPedido(), link: "", expira: "", erro: "", ocupado: false };
    if (c.ocupado) return;
    cartoes.set(k, { ...c, erro: "", ocupado: true });
    ctx.desenhar();
    registrarPedido(cli, { id: c.id, chave: c.chave, pid, doc: id, rotulo: rotuloDoPedido(p.nome, d.titulo || ROTULO_TIPO[d.tipo]), exame: exameDoTexto(d.corpo ?? "") }).then(
      (r) => cartoes.set(k, { ...c, ...r, erro: "", ocupado: false }),
      (e: unknown) => cartoes.set(k, { ...c, erro: `Não consegui pedir: ${e instanceof Error ? e.message : String(e)}`, ocupado: false }),
    ).finally(() => ctx.desenhar());
  },
};
