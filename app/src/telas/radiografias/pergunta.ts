// A question in the sheet with a few answers, as a promise: the radiograph flows (the sensor
// session, the program's patient) wait for the user's answer; closing the sheet answers undefined.

import { html } from "lit-html";

import type { AcaoTela, Ctx } from "../tela";

interface Aberta {
  resolver(v: string | undefined): void;
}

let aberta: Aberta | undefined;

export function perguntar<T extends string>(ctx: Ctx, titulo: string, texto: string, respostas: readonly { valor: T; rotulo: string; primario?: boolean }[]): Promise<T | undefined> {
  aberta?.resolver(undefined);
  return new Promise((resolve) => {
    const minha: Aberta = {
      resolver: (v) => {
        if (aberta === minha) aberta = undefined;
        resolve(v as T | undefined);
      },
    };
    aberta = minha;
    ctx.abrirFolha(
      titulo,
      () => html`<div class="rx-pergunta">
        <p>${texto}</p>
        <div class="botoes">${respostas.map((r) => html`<button class=${r.primario ? "primario" : ""} data-act="rx-responder" data-valor=${r.valor}>${r.rotulo}</button>`)}</div>
      </div>`,
      () => minha.resolver(undefined),
    );
  });
}

export const ACOES_PERGUNTA: Record<string, AcaoTela> = {
  "rx-responder": (el, ctx) => {
    // answered before the sheet closes: closing answers undefined, and a promise keeps its first answer
    aberta?.resolver(el.dataset.valor);
    ctx.fecharFolha();
  },
};
