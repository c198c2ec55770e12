// The navigation bar: the tabs this login may see (the rest under "Mais" on a phone) and the
// footer of the page.
import { html, nothing } from "lit-html";

import { bloqueioLigado } from "../casca/bloqueio";
import { contexto, estado, profissionais, seguranca } from "../casca/estado";
import { abasVisiveis, dividirNoCelular } from "../casca/navegacao";

export function barra() {
  const abas = abasVisiveis(contexto());
  const { mais } = dividirNoCelular(abas);
  const noMais = new Set(mais.map((a) => a.id));
  const botaoAba = (a: (typeof abas)[number], extra: boolean) =>
    html`<button role="tab" class="aba ${extra ? "extra" : ""}" data-act="aba" data-aba=${a.id}
      aria-selected=${estado.aba === a.id ? "true" : "false"} tabindex=${estado.aba === a.id ? 0 : -1}>${a.rotulo}</button>`;
  const lock = bloqueioLigado(seguranca());
  const quem = estado.entrada?.nome ?? profissionais()[0]?.nome ?? "";
  return html`<div class="abas" role="tablist" aria-label="Telas">
      ${(["Clínica", "Gestão"] as const).map((g) => {
        const doGrupo = abas.filter((a) => a.grupo === g);
        return doGrupo.length
          ? html`<div class="grupo" role="presentation"><span class="grupo-nome">${g}</span>${doGrupo.map((a) => botaoAba(a, noMais.has(a.id)))}</div>`
          : nothing;
      })}
      <button class="mais" data-act="mais" aria-haspopup="menu" aria-expanded=${estado.maisAberto ? "true" : "false"}>Mais</button>
    </div>
    ${estado.maisAberto
      ? html`<div class="menu-mais" role="menu">
          ${mais.map((a) => html`<button role="menuitem" data-act="aba" data-aba=${a.id}>${a.rotulo}</button>`)}
          <button role="menuitem" data-act="ajuda">Ajuda</button>
          <button role="menuitem" data-act="config">Configurações</button>
          ${lock ? html`<button role="menuitem" data-act="sair">Sair</button>` : nothing}
        </div>`
      : nothing}
    <div class="rodape">
      ${quem ? html`<span class="quem" title="Quem está usando">${quem}</span>` : nothing}
      <button data-act="ditar" title="Ditar (F8)">Ditar</button>
      ${lock ? html`<button data-act="sair">Sair</button>` : nothing}
      <button data-act="novidades">O que tem de novo</button>
      <button data-act="ajuda" title="Ajuda (F1)" aria-current=${estado.aba === "ajuda" ? "page" : "false"}>Ajuda</button>
      <button data-act="config" aria-current=${estado.aba === "config" ? "page" : "false"}>Configurações</button>
      <span class="versao">Versão ${__TAVIK_VERSAO__}</span>
    </div>`;
}
