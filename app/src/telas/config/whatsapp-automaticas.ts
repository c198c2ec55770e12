// The part "Mensagens automáticas" of the WhatsApp settings: each kind's switch and time, the
// next-day agenda digest (with the clinic's own number only), and what became of each message the
// page posted, read from the program's send records.

import { html, nothing } from "lit-html";

import { ehObjeto, type Obj } from "../../registros/json";
import { txt } from "../../registros/valores";
import { POSTADO } from "../../servidor/wa-automaticas";
import { WA, waPedir } from "../../servidor/whatsapp";
import { CLASSES, QUANDO_CONF, ajusteDe, linkDeAvaliacaoOk, mudarAjuste, resumoDe, type ClasseEnv } from "../../whatsapp-auto/ajustes";
import { REENVIAVEL, situacoes } from "../../whatsapp-auto/situacao";
import { perfilDe } from "../clinica";
import type { Ctx, Tratadores } from "../tela";

const LER_A_CADA = 60_000;
const vista = { lidoEm: 0, enviados: undefined as Obj | undefined, erroTarefa: "", erro: "" };

function ler(ctx: Ctx): void {
  const c = ctx.programa();
  if (!c) return;
  vista.lidoEm = ctx.agora();
  waPedir(c, "/whatsapp/fila").then(
    (j) => {
      vista.enviados = ehObjeto(j.enviados) ? j.enviados : {};
      vista.erro = "";
      ctx.pedirDesenho();
    },
    (e: Error) => {
      vista.erro = e.message;
      ctx.pedirDesenho();
    },
  );
  waPedir(c, "/whatsapp/resumos").then(
    (j) => {
      vista.erroTarefa = txt(j.erroTarefa);
      ctx.pedirDesenho();
    },
    () => undefined,
  );
}

const perfil = (ctx: Ctx): Obj => perfilDe(ctx.db()!.config) as Obj;

function classe(ctx: Ctx, k: ClasseEnv, rotulo: string, temHora: boolean) {
  const p = perfil(ctx);
  const a = ajusteDe(p, k);
  return html`<div class="wa-auto-tipo">
    <label class="marca-caixa"><input type="checkbox" data-campo="cfg-wa-auto" data-k=${k} name="on" .checked=${a.on} />${rotulo}</label>
    ${k === "conf"
      ? html`<select aria-label="Quando confirmar" data-campo="cfg-wa-auto" data-k=${k} name="quando">
          ${QUANDO_CONF.map(([v, r]) => html`<option value=${v} ?selected=${a.quando === v}>${r}</option>`)}
        </select>`
      : nothing}
    ${k === "lemb"
      ? html`<label>Horas antes <input type="number" min="1" max="12" data-campo="cfg-wa-auto" data-k=${k} name="horas" .value=${String(a.horas)} /></label>`
      : nothing}
    ${k === "aval"
      ? html`<label>Dias depois da alta <input type="number" min="0" max="30" data-campo="cfg-wa-auto" data-k=${k} name="dias" .value=${String(a.dias)} /></label>
          ${a.on && !linkDeAvaliacaoOk(p) ? html`<p class="aviso">Cadastre o link de avaliação (http ou https) nos dados da clínica; sem ele o pedido não sai.</p>` : nothing}`
      : nothing}
    ${k === "ret"
      ? html`<label class="marca-caixa"><input type="checkbox" data-campo="cfg-wa-auto" data-k=${k} name="rp" .checked=${a.rp} />Incluir as limpezas periódicas</label>`
      : nothing}
    ${temHora ? html`<label>Às <input type="time" data-campo="cfg-wa-auto" data-k=${k} name="hora" .value=${a.hora} /></label>` : nothing}
  </div>`;
}

function estadoDasMensagens(ctx: Ctx) {
  if (vista.erro) return html`<p class="erro" role="alert">Não consegui ler a fila do programa: ${vista.erro}</p>`;
  if (!vista.enviados) return html`<p class="discreto">Lendo…</p>`;
  const linhas = situacoes(POSTADO.itens, vista.enviados, ctx.agora());
  if (!linhas.length) return html`<p class="discreto">Nenhuma mensagem automática na fila.</p>`;
  return html`<ul class="wa-auto-fila">
    ${linhas.map(
      (l) => html`<li class=${l.estado}><b>${l.item.tipo.replace(/_/g, " ")}</b> para ${l.item.params[0] ?? ""} (${l.item.para}): ${l.texto}
        ${REENVIAVEL.has(l.estado) ? html` <button data-act="cfg-wa-reenviar" data-chave=${l.item.chave}>Enviar de novo</button>` : nothing}</li>`,
    )}
  </ul>`;
}

export function desenharAutomaticas(ctx: Ctx) {
  if (!ctx.db() || !ctx.programa()) return nothing;
  if (ctx.agora() - vista.lidoEm > LER_A_CADA) ler(ctx);
  const r = resumoDe(perfil(ctx));
  const proprio = WA.estado?.api === true;
  return html`<fieldset class="wa-automaticas">
      <legend>Mensagens automáticas</legend>
      ${CLASSES.map((c) => classe(ctx, c.k, c.rotulo, c.hora !== undefined))}
    </fieldset>
    ${proprio
      ? html`<fieldset>
          <legend>Agenda do dia seguinte</legend>
          <label class="marca-caixa"><input type="checkbox" data-campo="cfg-wa-resumo" name="on" .checked=${r.on} />Mandar a cada profissional a agenda do dia seguinte</label>
          <label>Às <input type="time" data-campo="cfg-wa-resumo" name="hora" .value=${r.hora} /></label>
          ${vista.erroTarefa ? html`<p class="erro" role="alert">${vista.erroTarefa}</p>` : nothing}
        </fieldset>`
      : nothing}
    <fieldset>
      <legend>Situação das mensagens automáticas</legend>
      ${estadoDasMensagens(ctx)}
    </fieldset>`;
}

export const TRATADORES_AUTOMATICAS: Tratadores = {
  acoes: {
    "cfg-wa-reenviar": (el, ctx) => {
      const c = ctx.programa();
      if (!c) return;
      waPedir(c, "/whatsapp/fila/reenviar", "POST", { chave: el.dataset.chave ?? "" }).then(
        () => {
          ctx.avisar("A mensagem volta para a fila e sai na próxima rodada.", 5000);
          ler(ctx);
        },
        (e: Error) => ctx.avisar(e.message, 8000),
      );
    },
  },
  campos: {
    "cfg-wa-auto": (el, ctx) => {
      const i = el as HTMLInputElement | HTMLSelectElement;
      const valor = i instanceof HTMLInputElement && i.type === "checkbox" ? i.checked : i.value;
      const p = perfil(ctx);
      const env = mudarAjuste(p, i.dataset.k as ClasseEnv, i.name, valor);
      if (env) ctx.salvar("config", { ...p, id: "perfil", waEnv: env });
      ctx.desenhar();
    },
    "cfg-wa-resumo": (el, ctx) => {
      const i = el as HTMLInputElement;
      const p = perfil(ctx);
      const r = resumoDe(p);
      if (i.name === "on") r.on = i.checked;
      else if (/^([01]\d|2[0-3]):[0-5]\d$/.test(i.value)) r.hora = i.value;
      else return;
      ctx.salvar("config", { ...p, id: "perfil", resumo: r });
      ctx.desenhar();
    },
  },
};
