// Settings section "Profissionais": the team, each with name, title, registration, CPF, the
// colour of their agenda and their signing certificate.

import { html, nothing } from "lit-html";

import type { Profissional } from "../registros/tipos-config";
import { PALETA_EQUIPE } from "../registros/tipos-config";
import { ehObjeto } from "../registros/json";
import { acoesAssinaturaProf, blocoAssinatura } from "./assinatura-prof";
import { equipeGravada, perfilDe } from "./clinica";
import { avisarDesfazer, type Ctx, type SecaoConfig } from "./tela";

const lista = (ctx: Ctx): Profissional[] => equipeGravada(ctx.db()!.config);

/** Saves the team; the profile keeps a copy of the first professional's name and registration. */
function salvarEquipe(ctx: Ctx, nova: Profissional[], logo: boolean): void {
  const config = ctx.db()!.config;
  const equipe = { ...(ehObjeto(config.equipe) ? config.equipe : {}), id: "equipe", lista: nova };
  if (logo) ctx.salvarLogo("config", equipe);
  else ctx.salvar("config", equipe);
  const p = nova[0];
  const perfil = perfilDe(config);
  if (p && (perfil.nome !== p.nome || perfil.cro !== p.cro || perfil.titulo !== p.titulo || perfil.trat !== p.trat)) {
    const copia = { ...perfil, id: "perfil", nome: p.nome ?? "", cro: p.cro ?? "", titulo: p.titulo ?? "" } as Record<string, unknown> & { id: string };
    if (p.trat) copia.trat = p.trat;
    if (logo) ctx.salvarLogo("config", copia);
    else ctx.salvar("config", copia);
  }
}

/** The next free id "pr" + number. */
function proximoId(equipe: readonly Profissional[]): string {
  const usados = equipe.map((p) => /^pr(\d+)$/.exec(p.id)?.[1]).filter(Boolean).map(Number);
  return `pr${Math.max(0, ...usados) + 1}`;
}

function desenhar(ctx: Ctx) {
  const equipe = lista(ctx);
  return html`<div class="profissionais">
    <p class="discreto">Quem atende na clínica. Cada um tem a sua coluna e a sua cor na agenda.</p>
    ${equipe.map(
      (p, i) => html`<fieldset class="formulario prof" data-i=${i}>
        <legend>${p.nome || `Profissional ${i + 1}`}</legend>
        <div class="campos">
          <label>Nome completo <input name="nome" data-campo="cfg-prof" .value=${p.nome ?? ""} required /></label>
          <label>Tratamento
            <select name="trat" data-campo="cfg-prof">
              ${[["Dra.", "Dra."], ["Dr.", "Dr."], ["nada", "Nenhum"]].map(([v, t]) => html`<option value=${v} ?selected=${(p.trat ?? "") === v}>${t}</option>`)}
            </select>
          </label>
          <label>CRO <input name="cro" data-campo="cfg-prof" .value=${p.cro ?? ""} placeholder="Ex.: CRO-SP 12345" /></label>
          <label>Título <input name="titulo" data-campo="cfg-prof" .value=${p.titulo ?? ""} placeholder="Ex.: Cirurgiã-dentista" /></label>
          <label>CPF <input name="cpf" data-campo="cfg-prof" .value=${p.cpf ?? ""} inputmode="numeric" placeholder="000.000.000-00" /></label>
          <label>Cor na agenda <input name="cor" type="color" data-campo="cfg-prof" .value=${/^#[0-9a-f]{6}$/i.test(p.cor) ? p.cor : "#1f5fa6"} /></label>
        </div>
        ${blocoAssinatura(ctx, p)}
        ${equipe.length > 1 ? html`<button type="button" data-act="cfg-prof-tirar" data-i=${i}>Tirar da equipe</button>` : nothing}
      </fieldset>`,
    )}
    <button class="primario" data-act="cfg-prof-novo">Adicionar profissional</button>
  </div>`;
}

export const SECAO_PROFISSIONAIS: SecaoConfig = {
  id: "prof",
  desenhar,
  acoes: {
    ...acoesAssinaturaProf,
    "cfg-prof-novo": (_el, ctx) => {
      const equipe = lista(ctx);
      const nova: Profissional = { id: proximoId(equipe), nome: "", trat: "Dra.", cor: PALETA_EQUIPE[equipe.length % PALETA_EQUIPE.length]! };
      salvarEquipe(ctx, [...equipe, nova], false);
      ctx.desenhar();
      const campos = document.querySelectorAll<HTMLInputElement>('[data-campo="cfg-prof"][name="nome"]');
      campos[campos.length - 1]?.focus();
    },
    "cfg-prof-tirar": (el, ctx) => {
      const i = Number(el.dataset.i);
      const equipe = lista(ctx);
      const saiu = equipe[i];
      if (!saiu) return;
      salvarEquipe(ctx, equipe.filter((_, j) => j !== i), false);
      avisarDesfazer(ctx, `${saiu.nome || "Profissional"} saiu da equipe.`, () => {
        const atual = lista(ctx);
        salvarEquipe(ctx, [...atual.slice(0, i), saiu, ...atual.slice(i)], false);
      });
      ctx.desenhar();
    },
  },
  campos: {
    "cfg-prof": (el, ctx) => {
      const c = el as HTMLInputElement;
      const i = Number(c.closest<HTMLElement>("[data-i]")?.dataset.i);
      const equipe = lista(ctx);
      if (!equipe[i]) return;
      const nova = equipe.map((p, j) => (j === i ? { ...p, [c.name]: c.value } : p));
      salvarEquipe(ctx, nova, c.tagName === "INPUT" && c.type !== "color");
      if (c.name !== "nome") ctx.pedirDesenho();
    },
  },
};
