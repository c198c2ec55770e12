// The patient chart: who the patient is at a glance (with the health alerts), the tab bar of
// the chart and the open tab.

import { html, nothing } from "lit-html";

import { dataLocal, idade } from "../../registros/relogio";
import { ativo } from "../../registros/tipos-agenda";
import type { Paciente } from "../../registros/tipos-paciente";
import { consultasDoPaciente } from "../agenda/dados";
import { dataCurta, textoIdade } from "../formato";
import type { AbaPaciente, Ctx } from "../tela";
import { ABAS_PACIENTE } from "./abas";
import { ficha } from "./estado";
import { alertasDeSaude } from "./saude";

export const abasVisiveis = (ctx: Ctx): AbaPaciente[] =>
  ABAS_PACIENTE.filter((a) => !(a.clinica && ctx.papel() === "recepcao"));

function proxima(ctx: Ctx, p: Paciente) {
  const hoje = dataLocal(ctx.agora());
  const futuras = consultasDoPaciente(ctx, p.id).filter((a) => a.date >= hoje && ativo(a.status));
  const a = futuras.at(-1);
  return a ? html`<span>Próxima consulta: <b>${dataCurta(a.date)} às ${a.time}</b>${a.proc ? ` · ${a.proc}` : ""}</span>` : nothing;
}

function cabecalho(ctx: Ctx, p: Paciente) {
  const anos = textoIdade(idade(p.nasc, dataLocal(ctx.agora())));
  const convenio = typeof p.convenio === "string" && p.convenio ? p.convenio : "Particular";
  const alertas = ctx.papel() === "recepcao" ? [] : alertasDeSaude(p);
  return html`<header class="ficha-cabeca">
    <button class="voltar" data-act="pac-voltar" aria-label="Voltar para a lista de pacientes">← Prontuários</button>
    <div class="ficha-quem">
      <h1>${p.nome}</h1>
      <p class="discreto">${[anos, p.tel, convenio].filter(Boolean).join(" · ")}</p>
      <p class="discreto">${proxima(ctx, p)}</p>
    </div>
    ${ctx.papel() !== "recepcao" ? html`<button class="ficha-postagem" data-act="ig-nova" data-pid=${p.id}>Postagem para o Instagram</button>` : nothing}
    ${alertas.length
      ? html`<ul class="alertas" aria-label="Alertas de saúde">${alertas.map((a) => html`<li class="alerta">${a}</li>`)}</ul>`
      : nothing}
  </header>`;
}

export function desenharFicha(ctx: Ctx, pid: string) {
  const p = ctx.db()!.patients[pid]!;
  const abas = abasVisiveis(ctx);
  const aba = abas.find((a) => a.id === ficha.aba) ?? abas[0]!;
  return html`<section class="tela ficha" data-pid=${pid}>
    ${cabecalho(ctx, p)}
    <div class="ficha-abas" role="tablist" aria-label="Partes do prontuário">
      ${abas.map(
        (a) => html`<button role="tab" id="ficha-aba-${a.id}" data-act="pac-aba" data-aba=${a.id} aria-controls="ficha-painel"
          aria-selected=${a === aba ? "true" : "false"} tabindex=${a === aba ? 0 : -1}>${a.rotulo}</button>`,
      )}
    </div>
    <div class="ficha-painel" id="ficha-painel" role="tabpanel" aria-labelledby="ficha-aba-${aba.id}">${aba.desenhar(ctx, pid)}</div>
  </section>`;
}
