// Settings section "Clínicas onde atendo": the places of care and what is passed on to each:
// nothing, a share of what was received there, or an amount per attended visit.

import { html } from "lit-html";

import { uid } from "../../registros/ids";
import type { LocalAtendimento } from "../../registros/tipos-config";
import { locaisDe } from "../paciente/pagamentos";
import type { Ctx, SecaoConfig } from "../tela";

const TIPOS: [NonNullable<LocalAtendimento["repTipo"]>, string][] = [
  ["nenhum", "Sem repasse"],
  ["pct", "% do recebido"],
  ["fixo", "R$ por atendimento"],
];
const TEXTOS: [keyof LocalAtendimento & string, string][] = [
  ["nome", "Nome"],
  ["end", "Endereço"],
  ["maps", "Link do mapa"],
  ["tel", "Telefone"],
];

function gravar(ctx: Ctx, lista: LocalAtendimento[], logo = false): void {
  const atual = ctx.db()!.config.locais;
  const rec = { ...(typeof atual === "object" && atual ? atual : {}), id: "locais", lista };
  if (logo) ctx.salvarLogo("config", rec);
  else ctx.salvar("config", rec);
}

function desenhar(ctx: Ctx) {
  const lista = locaisDe(ctx.db()!.config);
  return html`<div class="config-locais">
    <p class="discreto">O local escolhido em cada pagamento e em cada consulta entra no repasse do mês, na tela Financeiro.</p>
    ${lista.map(
      (l, i) => html`<fieldset class="formulario" data-i=${i}>
        <legend>${l.nome || `Local ${i + 1}`}</legend>
        <div class="campos">
          ${TEXTOS.map(([k, r]) => html`<label>${r} <input name=${k} data-campo="cfg-loc" data-i=${i} .value=${typeof l[k] === "string" ? (l[k] as string) : ""} /></label>`)}
          <label>Repasse
            <select name="repTipo" data-campo="cfg-loc" data-i=${i}>${TIPOS.map(([t, r]) => html`<option value=${t} ?selected=${(l.repTipo ?? "nenhum") === t}>${r}</option>`)}</select>
          </label>
          <label>Valor do repasse <input name="repValor" inputmode="decimal" data-campo="cfg-loc" data-i=${i} .value=${typeof l.repValor === "number" ? String(l.repValor).replace(".", ",") : ""} /></label>
        </div>
        <button type="button" class="pequeno" data-act="cfg-loc-tirar" data-i=${i}>Tirar este local</button>
      </fieldset>`,
    )}
    <button data-act="cfg-loc-novo">Incluir local</button>
  </div>`;
}

export const SECAO_LOCAIS: SecaoConfig = {
  id: "loc",
  desenhar,
  acoes: {
    "cfg-loc-novo": (_el, ctx) => {
      gravar(ctx, [...locaisDe(ctx.db()!.config), { id: uid("lc", ctx.agora()), nome: "", repTipo: "nenhum" }]);
      ctx.desenhar();
    },
    "cfg-loc-tirar": (el, ctx) => {
      const i = Number(el.dataset.i);
      gravar(ctx, locaisDe(ctx.db()!.config).filter((_, j) => j !== i));
      ctx.desenhar();
    },
  },
  campos: {
    "cfg-loc": (el, ctx) => {
      const c = el as HTMLInputElement;
      const i = Number(c.dataset.i);
      const lista = [...locaisDe(ctx.db()!.config)];
      if (!lista[i]) return;
      const l: LocalAtendimento = { ...lista[i] };
      if (c.name === "repValor") {
        const v = Number(c.value.trim().replace(/\./g, "").replace(",", "."));
        if (!c.value.trim()) delete l.repValor;
        else if (Number.isFinite(v) && v >= 0) l.repValor = v;
        else return c.setAttribute("aria-invalid", "true");
        c.setAttribute("aria-invalid", "false");
      } else if (c.name === "repTipo") l.repTipo = c.value as LocalAtendimento["repTipo"];
      else l[c.name] = c.value;
      lista[i] = l;
      gravar(ctx, lista, c.name !== "repTipo");
      ctx.pedirDesenho();
    },
  },
};
