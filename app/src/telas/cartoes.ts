// The cards that take the whole page: loading, the plain browser's note, the lock screen and the
// program's overlays.
import { html, nothing } from "lit-html";

import { estado } from "../casca/estado";
import type { Sobreposicao } from "../servidor/estado";

const dente = html`<svg class="marca" viewBox="0 0 64 64" aria-hidden="true">
  <path
    d="M20 10c-7 0-12 6-12 14 0 7 3 11 5 16 2 6 2 16 7 16 4 0 4-9 6-14 1-3 2-4 6-4s5 1 6 4c2 5 2 14 6 14 5 0 5-10 7-16 2-5 5-9 5-16 0-8-5-14-12-14-5 0-8 3-12 3s-7-3-12-3z"
  />
</svg>`;

export function telaCarregando() {
  return html`<section class="cartao" aria-busy="true">
    ${dente}
    <h1>Tavik</h1>
    <div class="roda" role="progressbar" aria-label="Carregando"></div>
    <p>Carregando seus dados</p>
  </section>`;
}

export function cartaoNavegador() {
  const n = estado.pacientesNaCopia;
  return html`<section class="cartao">
    ${dente}
    <h2>Tavik no navegador</h2>
    <p>Aqui os dados ficam guardados só neste navegador, neste aparelho.</p>
    <p class="discreto">
      ${n === 0 ? "Nenhum paciente guardado neste navegador ainda." : n === 1 ? "1 paciente guardado neste navegador." : `${n} pacientes guardados neste navegador.`}
    </p>
  </section>`;
}

export function telaBloqueio() {
  return html`<form class="cartao bloqueio" data-form="entrar" autocomplete="off">
    ${dente}
    <h1>Tela bloqueada</h1>
    <p class="discreto">Digite seu usuário e seu PIN para continuar.</p>
    <label>Usuário <input name="usuario" autocomplete="username" autofocus required /></label>
    <label>PIN <input name="pin" type="password" inputmode="numeric" autocomplete="current-password" maxlength="6" required /></label>
    ${estado.erroBloqueio ? html`<p class="erro" role="alert">${estado.erroBloqueio}</p>` : nothing}
    <button class="primario" type="submit">Entrar</button>
  </form>`;
}

export function telaSobreposicao(s: Sobreposicao) {
  return html`<section class="cartao" role="alert"><h1>${s.titulo}</h1>${s.textos.map((t) => html`<p>${t}</p>`)}
    ${s.botao ? html`<button class="primario" data-act="recarregar">${s.botao}</button>` : nothing}</section>`;
}
