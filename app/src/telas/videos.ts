// "Vídeos" in the help screen: the vendor's tutorial videos, listed by the
// program. Read once per page load; nothing shows when there are none.

import { html, nothing } from "lit-html";

import { lerJSON } from "../servidor/pedidos";
import { videosDe, type Video } from "./conta/estado";
import type { Ctx } from "./tela";

let lista: Video[] | undefined;
let pedido = false;

export function blocoVideos(ctx: Ctx) {
  const c = ctx.programa();
  if (!c) return nothing;
  if (!pedido) {
    pedido = true;
    void lerJSON(c, "/videos/lista").then(
      (r) => {
        lista = videosDe(r);
        ctx.pedirDesenho();
      },
      () => undefined,
    );
  }
  if (!lista?.length) return nothing;
  return html`<section class="videos" aria-labelledby="videos-titulo">
    <h2 id="videos-titulo">Vídeos</h2>
    <ul class="videos-lista">
      ${lista.map(
        (v) => html`<li class="video">
          <video controls preload="none" poster=${v.poster} src=${v.video} aria-label=${v.titulo}></video>
          <h3>${v.titulo}</h3>
          ${v.duracao || v.legenda
            ? html`<p class="discreto">${[v.duracao, v.legenda ? "com legendas" : ""].filter(Boolean).join(" · ")}</p>`
            : nothing}
          ${v.descricao ? html`<p>${v.descricao}</p>` : nothing}
        </li>`,
      )}
    </ul>
  </section>`;
}
