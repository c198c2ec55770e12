// The "WhatsApp" part of the chart's Dados tab: which automatic messages the patient accepts and
// the switch that stops them all.

import { html } from "lit-html";

import type { Paciente } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";
import { aceita, comPreferencia, comSemAuto, type Preferencia } from "../../whatsapp-auto/preferencias";
import type { AcaoTela, Ctx } from "../tela";
import { pacienteDe } from "./estado";

const OPCOES: readonly [Preferencia, string][] = [
  ["cons", "Aceita mensagens da consulta (confirmação, lembrete, parcela)"],
  ["acomp", "Aceita mensagens de acompanhamento (pós-operatório, retorno)"],
  ["mkt", "Aceita felicitações e pedidos de avaliação neste número"],
  ["tavik", "Autorizou receber pelo WhatsApp do Tavik (número compartilhado) neste número"],
];

export function secaoWhatsApp(ctx: Ctx, p: Paciente) {
  const agora = ctx.agora();
  const sem = p.waSemAuto === true;
  return html`<fieldset class="pac-wa">
    <legend>WhatsApp</legend>
    <label class="marca-caixa"><input type="checkbox" name="waSemAuto" data-campo="pac-wa" .checked=${sem} />Não mandar mensagens automáticas</label>
    ${sem && txt(p.waSemAutoEm) ? html`<p class="discreto">Desde ${txt(p.waSemAutoEm).replace("T", " às ")}.</p>` : ""}
    ${OPCOES.map(
      ([k, rotulo]) =>
        html`<label class="marca-caixa"><input type="checkbox" name=${k} data-campo="pac-wa" ?disabled=${sem} .checked=${aceita(p, k, agora)} />${rotulo}</label>`,
    )}
  </fieldset>`;
}

const quem = (ctx: Ctx): string => {
  const l = ctx.login();
  return txt(l.usuario) || txt(l.profAtual) || txt(l.membro);
};

export const CAMPO_WHATSAPP: Record<string, AcaoTela> = {
  "pac-wa": (el, ctx) => {
    const p = pacienteDe(ctx, el);
    const i = el as HTMLInputElement;
    if (!p) return;
    if (i.name === "waSemAuto") {
      const r = comSemAuto(p, i.checked, ctx.agora(), ctx.db()!.config.waSemAuto);
      ctx.salvar("patients", r.paciente);
      if (r.lista) ctx.salvar("config", r.lista as never);
    } else ctx.salvar("patients", comPreferencia(p, i.name as Preferencia, i.checked, ctx.agora(), quem(ctx)));
    ctx.desenhar();
  },
};
