// Settings section "Programa": start the Tavik with the computer, and leave it (the changes
// not yet sent go first).

import { html } from "lit-html";
import { live } from "lit-html/directives/live.js";

import { sairDoPrograma } from "../../servidor/conta";
import { nvPost, lerJSON } from "../../servidor/pedidos";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";

/** What the program said of the start with the computer; undefined until it answers. */
const vista: { inicio: boolean | undefined; pedido: boolean; erro: string; sair: boolean } = { inicio: undefined, pedido: false, erro: "", sair: false };

function lerInicio(ctx: Ctx): void {
  const c = ctx.programa();
  if (!c || vista.pedido) return;
  vista.pedido = true;
  lerJSON(c, "/sistema/inicio").then(
    (j) => {
      vista.inicio = j.on === true;
      ctx.pedirDesenho();
    },
    (e: Error) => {
      vista.erro = e.message;
      ctx.pedirDesenho();
    },
  );
}

function desenhar(ctx: Ctx) {
  if (!ctx.programa())
    return html`<p class="discreto">Estas opções existem no programa do computador; aqui, no navegador, não se aplicam.</p>`;
  lerInicio(ctx);
  return html`<div class="formulario config-prog">
    <fieldset>
      <legend>Iniciar com o computador</legend>
      <label class="marca-caixa">
        <input type="checkbox" data-act="cfg-prog-inicio" .checked=${live(vista.inicio === true)} ?disabled=${vista.inicio === undefined} />
        Abrir o Tavik quando eu entrar no computador
      </label>
      <p class="discreto">Assim os lembretes e as cópias de segurança correm mesmo antes de alguém abrir a janela.</p>
      ${linhaDeErro(vista.erro)}
    </fieldset>
    <fieldset>
      <legend>Sair do Tavik</legend>
      <p class="discreto">Fecha a janela e o programa. O que ainda não foi gravado é enviado antes.</p>
      ${vista.sair
        ? html`<p role="alert">Sair do Tavik agora?</p>
            <div class="botoes">
              <button class="primario" data-act="cfg-prog-sair-sim">Sair do Tavik</button>
              <button data-act="cfg-prog-sair-nao">Continuar no Tavik</button>
            </div>`
        : html`<button data-act="cfg-prog-sair">Sair do Tavik…</button>`}
    </fieldset>
  </div>`;
}

export const SECAO_PROGRAMA: SecaoConfig = {
  id: "prog",
  desenhar,
  acoes: {
    "cfg-prog-inicio": (el, ctx) => {
      const c = ctx.programa();
      if (!c) return;
      const on = (el as HTMLInputElement).checked;
      vista.erro = "";
      nvPost(c, "/sistema/inicio", { on }).then(
        (j) => {
          vista.inicio = j.on === true;
          ctx.desenhar();
        },
        (e: Error) => {
          vista.erro = e.message;
          ctx.desenhar();
        },
      );
    },
    "cfg-prog-sair": (_el, ctx) => {
      vista.sair = true;
      ctx.desenhar();
    },
    "cfg-prog-sair-nao": (_el, ctx) => {
      vista.sair = false;
      ctx.desenhar();
    },
    "cfg-prog-sair-sim": (_el, ctx) => {
      const c = ctx.programa();
      if (c) void sairDoPrograma(c);
    },
  },
};
