// "Ajuda": the help articles, searched as the user types, and the videos.
import { html, nothing } from "lit-html";
import { unsafeHTML } from "lit-html/directives/unsafe-html.js";

import { BASE_AJUDA, VOCABULARIO_AJUDA } from "../ajuda/base";
import { criarBusca } from "../ajuda/busca";
import { estado } from "../casca/estado";
import type { Ctx } from "./tela";
import { blocoVideos } from "./videos";

let busca: ReturnType<typeof criarBusca> | undefined;
/** The help search, made at its first question: the page's start does not wait for its vocabulary. */
export const ajuda = { buscar: (pergunta: string) => (busca ??= criarBusca(BASE_AJUDA, VOCABULARIO_AJUDA)).buscar(pergunta) };

export function telaAjuda(ctx: Ctx) {
  const achados = estado.pergunta.trim() ? ajuda.buscar(estado.pergunta).slice(0, 8) : [];
  const lista = estado.pergunta.trim() ? achados.map((a) => a.artigo) : BASE_AJUDA;
  return html`<section class="tela ajuda">
    <header><h1>Ajuda</h1></header>
    <label class="campo-busca">O que você quer saber?
      <input type="search" data-campo="pergunta" .value=${estado.pergunta} placeholder="Ex.: como deixar a letra maior" autofocus />
    </label>
    ${estado.pergunta.trim() && !achados.length ? html`<p class="discreto">Nada encontrado. Tente com outras palavras.</p>` : nothing}
    <div class="artigos">
      ${lista.map(
        (a) => html`<article class="artigo">
          <h2>${a.t}</h2>
          ${unsafeHTML(a.r)}
          ${a.ir ? html`<button data-act="ir" data-aba=${a.ir.aba} data-secao=${a.ir.acao ?? ""}>Ir para lá</button>` : nothing}
        </article>`,
      )}
    </div>
    ${estado.pergunta.trim() ? nothing : blocoVideos(ctx)}
  </section>`;
}
