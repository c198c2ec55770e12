// "Trazer dados da nuvem", in the "Cópia de segurança" section: the versions of the account's
// cloud copy, the security password or recovery key, the comparison of both sides, the choice of
// how the version applies when this computer syncs, then the restore followed until it ends.

import { html, nothing } from "lit-html";

import { ehObjeto } from "../../registros/json";
import type { Cliente } from "../../servidor/estado";
import { ErroPedido, lerJSON, nvPost } from "../../servidor/pedidos";
import { textoDoErro } from "../conta/estado";
import { linhaDeErro } from "../partes";
import type { AcaoTela, Ctx } from "../tela";
import { textoComparacao } from "./copia-nuvem";
import {
  lerRestauro,
  lerVersoes,
  linhaRestauro,
  pedidoRestaurar,
  segundosAte,
  textoPerdidos,
  textoSoAqui,
  textoVersao,
  type EstadoRestauro,
  type Modo,
  type Versao,
} from "./copia-restaurar";

const LER_A_CADA = 1_500;

const t = {
  fase: "escolher" as "escolher" | "confirmar" | "acompanhar",
  versoes: [] as Versao[],
  versao: "",
  /** What the user typed, kept only while the sheet is open. */
  segredo: "",
  erro: "",
  ocupado: false,
  comparacao: "",
  soAqui: 0,
  sincroniza: false,
  estado: undefined as EstadoRestauro | undefined,
  lidoEm: 0,
  lendo: false,
};

function lerEstado(ctx: Ctx, c: Cliente): void {
  if (t.lendo) return;
  t.lendo = true;
  t.lidoEm = ctx.agora();
  void lerJSON(c, "/sistema/nuvem/restaurar")
    .then(
      (j) => {
        t.estado = lerRestauro(j);
      },
      (e: unknown) => {
        t.erro = textoDoErro(e);
      },
    )
    .finally(() => {
      t.lendo = false;
      ctx.pedirDesenho();
      // followed while it runs or counts down to its next attempt
      if (t.estado && (t.estado.rodando || t.estado.proxima)) c.amb.setTimeout(() => ctx.pedirDesenho(), LER_A_CADA);
    });
}

function falhou(e: unknown): string {
  return e instanceof ErroPedido ? textoDoErro(e) : e instanceof Error ? e.message : String(e);
}

/** Compares this computer with the version chosen by the secret typed; then the sheet asks. Exported for its tests. */
export async function comparar(ctx: Ctx, c: Cliente, segredo: string, versao: string): Promise<void> {
  t.segredo = segredo;
  t.versao = versao;
  const r = await nvPost(c, "/sistema/nuvem/comparar", { segredo, versao });
  const comp = ehObjeto(r.comparacao) ? r.comparacao : {};
  t.comparacao = textoComparacao(comp);
  t.soAqui = typeof comp.soAqui === "number" ? comp.soAqui : 0;
  t.sincroniza = r.sincroniza === true;
  t.fase = "confirmar";
  ctx.desenhar();
}

/** Starts the restore of the compared version in the chosen mode and follows it. Exported for its tests. */
export async function comecar(ctx: Ctx, c: Cliente, modo: Modo): Promise<void> {
  await nvPost(c, "/sistema/nuvem/restaurar", pedidoRestaurar(t.segredo, t.versao, modo, t.soAqui));
  t.segredo = "";
  t.fase = "acompanhar";
  t.estado = undefined;
  lerEstado(ctx, c);
}

/** Runs one request of the sheet; its refusal shows in the sheet. */
function fazer(ctx: Ctx, f: (c: Cliente) => Promise<void>): void {
  const c = ctx.programa();
  if (!c || t.ocupado) return;
  t.ocupado = true;
  t.erro = "";
  ctx.desenhar();
  void f(c)
    .catch((e: unknown) => {
      t.erro = falhou(e);
    })
    .finally(() => {
      t.ocupado = false;
      ctx.desenhar();
    });
}

function escolher() {
  return html`<form data-form="cfg-bkp-trazer-comparar" class="formulario" aria-label="Trazer dados da nuvem" autocomplete="off" novalidate>
    <p>Os dados e os arquivos da versão escolhida substituem os deste computador. O que já havia aqui fica guardado à parte.</p>
    <label>Versão
      <select name="versao">
        ${t.versoes.map((v, i) => html`<option value=${i === 0 ? "" : v.id} ?selected=${(i === 0 ? "" : v.id) === t.versao}>${textoVersao(v)}${i === 0 ? " (a mais nova)" : ""}</option>`)}
      </select></label>
    <label>Senha de segurança ou chave de recuperação <input name="segredo" type="password" autocomplete="off" /></label>
    ${linhaDeErro(t.erro)}
    <div class="botoes"><button class="primario" type="submit" ?disabled=${t.ocupado || !t.versoes.length}>Comparar com este computador</button>
      <button type="button" data-act="fechar-folha">Cancelar</button></div>
  </form>`;
}

function confirmar(ctx: Ctx) {
  const titular = ctx.papel() === "titular";
  const modo = (m: Modo, rotulo: string, classe = "") =>
    html`<button class=${classe} data-act="cfg-bkp-trazer-sim" data-modo=${m} ?disabled=${t.ocupado}>${rotulo}</button>`;
  return html`<div class="bkp-pergunta" role="group" aria-label="Trocar os dados">
    <p><b>Trocar os dados deste computador pelos da nuvem?</b></p>
    <p>${t.comparacao}</p>
    ${t.soAqui > 0 ? html`<p class="bkp-aviso">${textoSoAqui(t.soAqui, t.sincroniza ? "todos" : "")}</p>` : nothing}
    ${t.sincroniza
      ? html`<p>Este computador sincroniza com os outros computadores da conta. A versão vale:</p>
          <div class="botoes">${modo("desligar", "Só neste computador", "primario")}
            ${titular ? modo("todos", "Para todos os computadores") : nothing}
            <button data-act="fechar-folha">Cancelar</button></div>
          ${titular ? nothing : html`<p class="discreto">Só o titular da conta traz uma versão para todos os computadores.</p>`}`
      : html`<div class="botoes">${modo("", "Trocar os dados", "primario")}<button data-act="fechar-folha">Cancelar</button></div>`}
    ${linhaDeErro(t.erro)}
  </div>`;
}

function acompanhar(ctx: Ctx, c: Cliente) {
  const e = t.estado;
  if (!e || ((e.rodando || e.proxima) && ctx.agora() - t.lidoEm >= LER_A_CADA)) lerEstado(ctx, c);
  if (!e) return html`<p class="discreto">Lendo…</p>`;
  const espera = segundosAte(e, ctx.agora());
  if (espera !== null) c.amb.setTimeout(() => ctx.pedirDesenho(), 1_000);
  const perdidos = textoPerdidos(e.perdidos);
  return html`<p role="status" class=${e.erro ? "bkp-erro" : "bkp-andamento"}>${linhaRestauro(e, ctx.agora())}</p>
    ${perdidos.frase ? html`<p>${perdidos.frase}</p><ul class="bkp-avisos">${perdidos.nomes.map((n) => html`<li>${n}</li>`)}</ul>` : nothing}
    ${espera !== null ? html`<div class="botoes"><button data-act="cfg-bkp-trazer-agora" ?disabled=${t.ocupado}>Tentar agora</button></div>` : nothing}
    ${e.pronto
      ? html`<ul class="bkp-avisos">${e.avisos.map((a) => html`<li>${a}</li>`)}</ul>
          <div class="botoes"><button class="primario" data-act="cfg-bkp-trazer-fim">Entendi</button></div>`
      : nothing}
    ${!e.rodando && !e.pronto && espera === null ? html`<div class="botoes"><button data-act="fechar-folha">Fechar</button></div>` : nothing}
    ${linhaDeErro(t.erro)}`;
}

function folha(ctx: Ctx) {
  const c = ctx.programa();
  const corpo = !c ? nothing : t.fase === "escolher" ? escolher() : t.fase === "confirmar" ? confirmar(ctx) : acompanhar(ctx, c);
  return html`<h2>Trazer dados da nuvem</h2>${corpo}`;
}

/** Opens the sheet: the versions first; a restore that already runs (or waits) is followed. */
export function abrirTrazer(ctx: Ctx): void {
  const c = ctx.programa();
  if (!c) return;
  Object.assign(t, { fase: "escolher", versoes: [], versao: "", segredo: "", erro: "", comparacao: "", soAqui: 0, sincroniza: false });
  ctx.abrirFolha("Trazer dados da nuvem", () => folha(ctx), () => {
    t.segredo = "";
  });
  fazer(ctx, async (cl) => {
    const e = lerRestauro(await lerJSON(cl, "/sistema/nuvem/restaurar"));
    if (e.rodando || e.proxima) {
      t.estado = e;
      t.fase = "acompanhar";
      return;
    }
    t.versoes = lerVersoes(await lerJSON(cl, "/sistema/nuvem/versoes"));
    if (!t.versoes.length) t.erro = "A cópia na nuvem desta conta ainda não tem nenhuma versão completa.";
  });
}

/** Where the sheet stands, for its tests. */
export const fasePassos = (): { fase: string; comparacao: string; soAqui: number; sincroniza: boolean; segredo: string } => ({
  fase: t.fase,
  comparacao: t.comparacao,
  soAqui: t.soAqui,
  sincroniza: t.sincroniza,
  segredo: t.segredo,
});

export const BOTAO_TRAZER = html`<button data-act="cfg-bkp-trazer">Trazer dados da nuvem</button>`;

export const ACOES_TRAZER: Readonly<Record<string, AcaoTela>> = {
  "cfg-bkp-trazer": (_el, ctx) => abrirTrazer(ctx),
  "cfg-bkp-trazer-sim": (el, ctx) => fazer(ctx, (c) => comecar(ctx, c, ((el as HTMLElement).dataset.modo ?? "") as Modo)),
  "cfg-bkp-trazer-agora": (_el, ctx) =>
    fazer(ctx, async (c) => {
      await nvPost(c, "/sistema/nuvem/restaurar", {});
      t.lidoEm = 0;
    }),
  "cfg-bkp-trazer-fim": (_el, ctx) => {
    ctx.fecharFolha();
    // the clinic data changed under the page
    ctx.programa()?.pagina.recarregar();
  },
};

export const FORMULARIOS_TRAZER: Readonly<Record<string, AcaoTela>> = {
  "cfg-bkp-trazer-comparar": (f, ctx) => {
    const d = new FormData(f as HTMLFormElement);
    fazer(ctx, (c) => comparar(ctx, c, String(d.get("segredo") ?? ""), String(d.get("versao") ?? "")));
  },
};
