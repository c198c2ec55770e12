// A chart tab whose screen has not come yet: it says what it will hold.

import { html } from "lit-html";

import type { AbaPaciente } from "../tela";

export function abaPorVir(id: string, rotulo: string, clinica: boolean, resumo: string): AbaPaciente {
  return {
    id,
    rotulo,
    clinica,
    porVir: true,
    desenhar: () => html`<div class="painel vazio">
      <p>${resumo}</p>
      <p class="discreto">Esta parte do prontuário ainda não chegou a esta versão do Tavik.</p>
    </div>`,
  };
}
