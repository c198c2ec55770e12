// Settings section "Financeiro": the card machine's fees, the month's revenue goal and the
// clinic's Pix key, name and city (the key is checked as the Pix directory knows keys).

import { html, nothing } from "lit-html";

import { pixChave } from "../../algoritmos/pix";
import type { Perfil } from "../../registros/tipos-config";
import { txt } from "../../registros/valores";
import { perfilDe } from "../clinica";
import { centavos, centavosDeTexto, moeda, reais } from "../formato";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";
import { salvarPerfil } from "./clinica";

const TAXAS: [keyof Perfil & string, string][] = [
  ["taxaDeb", "Débito (%)"],
  ["taxaCred", "Crédito à vista (%)"],
  ["taxaParc", "Crédito parcelado (%)"],
];
const PIX: [keyof Perfil & string, string, number][] = [
  ["pixChave", "Chave Pix", 80],
  ["pixNome", "Nome de quem recebe", 60],
  ["pixCidade", "Cidade", 60],
];

const vista = { erro: "" };

/** A percentage typed as "4,99" or "4.99"; NaN when it is none. */
const porcentoDeTexto = (t: string): number => {
  const v = t.trim().replace(",", ".");
  return /^\d{1,2}(\.\d{1,2})?$/.test(v) ? Number(v) : NaN;
};

const comoTexto = (v: unknown): string => (typeof v === "number" ? String(v).replace(".", ",") : "");

function desenhar(ctx: Ctx) {
  const perfil = perfilDe(ctx.db()!.config);
  const chave = txt(perfil.pixChave);
  return html`<form class="formulario config-fin" aria-label="Financeiro" autocomplete="off">
    <h3>Taxas da maquininha</h3>
    <div class="campos">
      ${TAXAS.map(([k, r]) => html`<label>${r} <input name=${k} inputmode="decimal" data-campo="cfg-fin" .value=${comoTexto(perfil[k])} /></label>`)}
    </div>
    <label>Meta de receita do mês (R$) <input name="meta" inputmode="decimal" data-campo="cfg-fin" .value=${typeof perfil.meta === "number" ? moeda(centavos(perfil.meta)).replace(/^.*R\$\s/, "") : ""} /></label>
    <h3>Pix</h3>
    <div class="campos">
      ${PIX.map(([k, r, max]) => html`<label>${r} <input name=${k} maxlength=${max} data-campo="cfg-fin" .value=${txt(perfil[k])} /></label>`)}
    </div>
    ${chave && pixChave(chave) === null
      ? html`<p class="erro" role="alert">A chave Pix não é um CPF, CNPJ, celular, e-mail nem chave aleatória válida.</p>`
      : nothing}
    ${linhaDeErro(vista.erro)}
  </form>`;
}

export const SECAO_FINANCEIRO: SecaoConfig = {
  id: "fin",
  desenhar,
  campos: {
    "cfg-fin": (el, ctx) => {
      const c = el as HTMLInputElement;
      const perfil: Perfil = { ...perfilDe(ctx.db()!.config) };
      vista.erro = "";
      if (TAXAS.some(([k]) => k === c.name)) {
        const v = porcentoDeTexto(c.value);
        if (!c.value.trim()) delete perfil[c.name];
        else if (Number.isNaN(v)) vista.erro = "Escreva a taxa em por cento, assim: 4,99";
        else perfil[c.name] = v;
      } else if (c.name === "meta") {
        const v = centavosDeTexto(c.value);
        if (!c.value.trim()) delete perfil.meta;
        else if (!(v >= 0)) vista.erro = "A meta não está certa. Escreva assim: 20.000,00";
        else perfil.meta = reais(v);
      } else if (PIX.some(([k]) => k === c.name)) perfil[c.name] = c.value.trim();
      else return;
      if (!vista.erro) salvarPerfil(ctx, perfil, true);
      ctx.pedirDesenho();
    },
  },
};
