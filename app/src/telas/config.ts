// "Configurações": the sections this login may see, drawn by their screens, and the appearance
// of this computer.
import { html } from "lit-html";

import { OPCOES, preferencia, type Preferencia } from "../casca/aparencia-pagina";
import { estado, papelAtual } from "../casca/estado";
import { secoesVisiveis, type Secao } from "../casca/navegacao";
import { SECOES_CONFIG } from "./indice";
import type { Ctx } from "./tela";

function painelAparencia() {
  const grupo = (p: Preferencia, rotulo: string) => html`<fieldset class="opcoes">
    <legend>${rotulo}</legend>
    ${OPCOES[p].opcoes.map(
      ([v, r]) => html`<label><input type="radio" name=${p} data-act="preferencia" data-pref=${p} value=${v}
        .checked=${preferencia(p) === v} />${r}</label>`,
    )}
  </fieldset>`;
  return html`${grupo("tema", "Tema")}${grupo("letra", "Tamanho da letra")}${grupo("animacoes", "Animações")}${grupo("densidade", "Densidade das listas")}
    <p class="discreto">Vale só para este computador e muda na hora.</p>`;
}

export function secaoAtual(): Secao {
  const secoes = secoesVisiveis(papelAtual());
  return secoes.find((s) => s.id === estado.secao) ?? secoes[0]!;
}

export const conteudoDaSecao = (s: Secao, ctx: Ctx) => {
  const daTela = SECOES_CONFIG.find((x) => x.id === s.id);
  if (daTela && ctx.db()) return daTela.desenhar(ctx);
  return s.id === "tema"
    ? painelAparencia()
    : html`<div class="painel vazio"><p class="discreto">Esta parte ainda não chegou a esta versão do Tavik. Quando chegar, esta seção vai cuidar d${/^(o|a)s? /.test(s.guarda) ? "" : "e "}${s.guarda}.</p></div>`;
};

/** On a phone a settings section opens in the sheet. */
export const telaEstreita = (): boolean => matchMedia("(max-width: 700px)").matches;

export function telaConfig(ctx: Ctx) {
  const secoes = secoesVisiveis(papelAtual());
  const atual = secaoAtual();
  const grupos = [...new Set(secoes.map((s) => s.grupo))];
  return html`<section class="tela config">
    <header><h1>Configurações</h1></header>
    <div class="config-corpo">
      <nav class="secoes" aria-label="Seções das configurações">
        ${grupos.map(
          (g) => html`<h2>${g}</h2>
            ${secoes.filter((s) => s.grupo === g).map(
              (s) => html`<button data-act="secao" data-secao=${s.id} aria-current=${s.id === atual.id ? "page" : "false"}>${s.titulo}</button>`,
            )}`,
        )}
      </nav>
      <section class="secao" aria-labelledby="secao-titulo">
        <h2 id="secao-titulo">${atual.titulo}</h2>
        ${conteudoDaSecao(atual, ctx)}
      </section>
    </div>
  </section>`;
}
