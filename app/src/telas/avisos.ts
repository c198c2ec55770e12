// The page's notices, each with the button of its action when it has one.
import { html, nothing } from "lit-html";

import type { Aviso } from "../casca/desenho";

export const listaDeAvisos = (lista: readonly Aviso[]) =>
  html`${lista.map(
    (a) => html`<div class="aviso" role="status"><span>${a.texto}</span>${a.acao
      ? html`<button data-act="aviso" data-id=${a.id}>${a.acao.rotulo}</button>` : nothing}</div>`,
  )}`;
