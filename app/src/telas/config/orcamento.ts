// Settings section "Modelo do orçamento": how long the prices hold, the cash discount, the most
// instalments offered, whether equal procedures share a line, and the conditions printed under
// the total.

import { html } from "lit-html";

import { ehObjeto } from "../../registros/json";
import { modeloOrcamento } from "../documentos/orcamento";
import type { Ctx, SecaoConfig } from "../tela";

function salvar(ctx: Ctx, campo: string, valor: unknown, logo: boolean): void {
  const atual = ctx.db()!.config.orcModelo;
  const rec = { ...(ehObjeto(atual) ? atual : {}), id: "orcModelo", [campo]: valor };
  if (logo) ctx.salvarLogo("config", rec);
  else ctx.salvar("config", rec);
}

function desenhar(ctx: Ctx) {
  const m = modeloOrcamento(ctx.db()!.config.orcModelo);
  return html`<form class="formulario config-orc" aria-label="Modelo do orçamento" autocomplete="off">
    <p class="discreto">Vale para os próximos orçamentos feitos na aba Documentos do paciente.</p>
    <div class="campos">
      <label>Validade do orçamento (dias) <input name="validade" type="number" min="1" max="365" data-campo="cfg-orc" .value=${String(m.validade)} /></label>
      <label>Desconto à vista (%) <input name="vista" type="number" min="0" max="99" step="0.5" data-campo="cfg-orc" .value=${String(m.vista)} /></label>
      <label>Parcelar em até (vezes) <input name="parcelas" type="number" min="0" max="48" data-campo="cfg-orc" .value=${String(m.parcelas)} /></label>
    </div>
    <label class="marca-caixa"><input type="checkbox" name="agrupar" data-campo="cfg-orc" .checked=${m.agrupar} />Juntar numa linha os procedimentos iguais de mesmo preço</label>
    <label>Condições e observações que saem embaixo do total
      <textarea name="obs" rows="4" data-campo="cfg-orc" placeholder="Ex.: Pagamento em Pix, cartão ou dinheiro.">${m.obs}</textarea>
    </label>
    <p class="discreto">Sem desconto à vista, o orçamento não mostra preço à vista; com menos de 2 parcelas, não mostra parcelamento.</p>
  </form>`;
}

export const SECAO_ORCAMENTO: SecaoConfig = {
  id: "orc",
  desenhar,
  campos: {
    "cfg-orc": (el, ctx) => {
      const c = el as HTMLInputElement | HTMLTextAreaElement;
      if (c instanceof HTMLInputElement && c.type === "checkbox") return salvar(ctx, c.name, c.checked, false);
      if (c.name === "obs") return salvar(ctx, "obs", c.value, true);
      // a number outside what the budget accepts falls back to the default when the budget reads it
      if (c.value.trim() === "" || !Number.isFinite(Number(c.value))) return;
      salvar(ctx, c.name, Number(c.value), true);
    },
  },
};
