// Settings section "Postagens do Instagram": the default look of the posts, the clinic's colours,
// the identification line, and the clinic's Instagram link through the program.

import { html, nothing } from "lit-html";

import { ESTILOS } from "../../instagram/desenho";
import { desligarGuardando, desligarPendente, esperarLigado, ligar, lerEstado, novaChave, renovar, type EstadoIg } from "../../instagram/ligacao";
import { CORES } from "../../instagram/modelos";
import { FONTE_PADRAO } from "../../instagram/fontes";
import { ACOES_POSTAGEM, CAMPOS_POSTAGEM, CFG_IG, configIg, opcoesDeFonte } from "../instagram/folha";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";

interface Vista {
  estado?: EstadoIg;
  lido: boolean;
  esperando: boolean;
  erro: string;
  /** "renovar" goes once per page session while linked. */
  renovado: boolean;
  /** Bumped by each link-up, so an older wait stops. */
  vez: number;
}

const vista: Vista = { lido: false, esperando: false, erro: "", renovado: false, vez: 0 };

async function atualizar(ctx: Ctx): Promise<void> {
  const c = ctx.programa();
  if (!c) return;
  vista.lido = true;
  try {
    const cfg = configIg(ctx);
    const depois = await desligarPendente(c.amb, cfg);
    if (depois !== cfg) ctx.salvar("config", { ...depois, id: CFG_IG });
    vista.estado = await lerEstado(c.amb);
    const chave = configIg(ctx).chave;
    if (vista.estado.ligado && !vista.renovado && typeof chave === "string" && chave) {
      vista.renovado = true;
      await renovar(c.amb, chave);
    }
    vista.erro = "";
  } catch (e) {
    vista.erro = e instanceof Error ? e.message : String(e);
  }
  ctx.desenhar();
}

async function fazerLigar(ctx: Ctx): Promise<void> {
  const c = ctx.programa();
  if (!c) return;
  const vez = ++vista.vez;
  vista.erro = "";
  try {
    const cfg = await desligarPendente(c.amb, configIg(ctx));
    const chave = novaChave();
    ctx.salvar("config", { ...cfg, id: CFG_IG, chave, desligarPend: false });
    await ligar(c.amb, chave);
    vista.esperando = true;
    ctx.desenhar();
    const e = await esperarLigado(c.amb, () => vez === vista.vez);
    if (vez !== vista.vez) return;
    if (e) {
      vista.estado = e;
      vista.renovado = true;
    } else vista.erro = "O Instagram não confirmou a ligação. Tente de novo.";
  } catch (e) {
    vista.erro = e instanceof Error ? e.message : String(e);
  }
  if (vez === vista.vez) vista.esperando = false;
  ctx.desenhar();
}

async function fazerDesligar(ctx: Ctx): Promise<void> {
  const c = ctx.programa();
  if (!c) return;
  vista.vez++;
  vista.esperando = false;
  const r = await desligarGuardando(c.amb, configIg(ctx));
  ctx.salvar("config", { ...r.cfg, id: CFG_IG });
  vista.erro = r.erro ? `O Instagram não foi desligado agora (${r.erro}); o Tavik tenta de novo depois.` : "";
  if (vista.estado) vista.estado = { ...vista.estado, ligado: false, usuario: "" };
  ctx.desenhar();
}

function ligacao(ctx: Ctx) {
  const e = vista.estado;
  const cfg = configIg(ctx);
  const ligado = !!e?.ligado && typeof cfg.chave === "string" && !!cfg.chave;
  return html`<section class="ig-ligacao" aria-label="Ligação com o Instagram">
    <h3>Ligação com o Instagram</h3>
    ${!ctx.programa()
      ? html`<p class="discreto">A publicação passa pelo programa do computador.</p>`
      : ligado
        ? html`<p>Ligado a <b>@${e!.usuario}</b>. Neste mês: ${e!.usados} de ${e!.limite} publicações.</p>
            <button data-act="ig-desligar">Desligar</button>`
        : html`<p>${vista.esperando ? "Autorize o Tavik na janela do Instagram que abriu…" : e && !e.conta ? "Entre na sua conta do Tavik para ligar o Instagram." : "O Instagram não está ligado."}</p>
            <button data-act="ig-ligar" ?disabled=${vista.esperando}>Ligar</button>`}
    ${linhaDeErro(vista.erro)}
  </section>`;
}

function desenhar(ctx: Ctx) {
  if (!vista.lido) void atualizar(ctx);
  const cfg = configIg(ctx);
  const cores = Array.isArray(cfg.cores) ? cfg.cores : [];
  const cor = (i: number) => (typeof cores[i] === "string" ? (cores[i] as string) : i === 0 ? "#1f4fb8" : "#e8702a");
  return html`<form class="formulario config-ig" aria-label="Postagens do Instagram" autocomplete="off">
    <p class="discreto">A aparência que cada postagem nova começa usando, as cores da clínica e a linha que identifica quem fez.</p>
    <div class="campos">
      <label>Estilo <select name="estilo" data-campo="cfg-ig">${Object.entries(ESTILOS).map(([v, r]) => html`<option value=${v} ?selected=${cfg.estilo === v}>${r}</option>`)}</select></label>
      <label>Cor de fundo <select name="cor" data-campo="cfg-ig">${Object.keys(CORES).map((v) => html`<option value=${v} ?selected=${cfg.cor === v}>${v}</option>`)}</select></label>
      <label>Letra dos títulos <select name="fonte" data-campo="cfg-ig">${opcoesDeFonte(typeof cfg.fonte === "string" ? cfg.fonte : FONTE_PADRAO)}</select></label>
      <label>Cor principal da clínica <input type="color" name="cor0" data-campo="cfg-ig" .value=${cor(0)} /></label>
      <label>Segunda cor da clínica <input type="color" name="cor1" data-campo="cfg-ig" .value=${cor(1)} /></label>
      <label>Identificação <input name="ident" data-campo="cfg-ig" placeholder="Ex.: @clinicasorriso · Dra. Ana Lima, CRO-SP 12345" .value=${typeof cfg.ident === "string" ? cfg.ident : ""} /></label>
    </div>
  </form>
  ${ligacao(ctx)}
  ${ctx.papel() !== "recepcao" ? html`<button class="primario" data-act="ig-nova">Nova postagem da clínica</button>` : nothing}`;
}

export const SECAO_INSTAGRAM: SecaoConfig = {
  id: "ig",
  desenhar,
  acoes: {
    ...ACOES_POSTAGEM,
    "ig-ligar": (_el, ctx) => void fazerLigar(ctx),
    "ig-desligar": (_el, ctx) => void fazerDesligar(ctx),
  },
  campos: {
    ...CAMPOS_POSTAGEM,
    "cfg-ig": (el, ctx) => {
      const c = el as HTMLInputElement;
      const cfg = configIg(ctx);
      if (c.name === "cor0" || c.name === "cor1") {
        const cores = Array.isArray(cfg.cores) ? [...cfg.cores] : ["#1f4fb8", "#e8702a"];
        cores[c.name === "cor0" ? 0 : 1] = c.value;
        ctx.salvarLogo("config", { ...cfg, id: CFG_IG, cores });
      } else if (["estilo", "cor", "fonte", "ident"].includes(c.name)) ctx.salvarLogo("config", { ...cfg, id: CFG_IG, [c.name]: c.value });
    },
  },
};
