// A navigation tab: its screen, the home page of the plain browser, or what the tab will hold.
import { html, nothing } from "lit-html";

import { contexto, dados, estado } from "../casca/estado";
import { abasVisiveis } from "../casca/navegacao";
import { cartaoNavegador } from "./cartoes";
import { saudacao } from "./formato";
import { telaDaAba } from "./indice";
import type { Ctx } from "./tela";

function telaInicio() {
  const d = dados();
  const hoje = new Date().toLocaleDateString("pt-BR", { weekday: "long", day: "numeric", month: "long" });
  return html`<section class="tela">
    <header><h1>${saudacao(Date.now())}!</h1><p class="discreto">${hoje}</p></header>
    ${estado.config === "navegador" ? cartaoNavegador() : nothing}
    ${d
      ? html`<div class="numeros">
          <div class="numero"><b>${Object.keys(d.patients).length}</b><span>pacientes</span></div>
          <div class="numero"><b>${Object.keys(d.appts).length}</b><span>agendamentos</span></div>
        </div>`
      : nothing}
    <p class="discreto so-teclado">Aperte <kbd>Ctrl</kbd>+<kbd>K</kbd> para buscar e <kbd>F1</kbd> para a ajuda.</p>
  </section>`;
}

export function telaAba(ctx: Ctx) {
  const aba = abasVisiveis(contexto()).find((a) => a.id === estado.aba);
  const tela = aba && telaDaAba(aba.id);
  // the screens work on the clinic data; the plain browser has none here
  if (tela && ctx.db()) return tela.desenhar(ctx);
  if (!aba || aba.id === "inicio") return telaInicio();
  return html`<section class="tela">
    <header><h1>${aba.rotulo}</h1></header>
    <div class="painel vazio">
      <p>${aba.resumo}</p>
      <p class="discreto">Esta tela ainda não chegou a esta versão do Tavik.</p>
    </div>
  </section>`;
}
