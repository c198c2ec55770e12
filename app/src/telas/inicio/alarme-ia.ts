// The notice of the home screen that Meta charged messages of the month as general-purpose AI,
// shown until the user acknowledges it ("/whatsapp/alarme-ia/visto").

import { html, nothing } from "lit-html";

import { alarmeIA, lerWaEstado, waPedir } from "../../servidor/whatsapp";
import type { AcaoTela, Ctx } from "../tela";

/** "DD/MM às HH:MM" of a local time "YYYY-MM-DDTHH:MM:SS". */
const quando = (t: string): string => (t.length >= 16 ? `${t.slice(8, 10)}/${t.slice(5, 7)} às ${t.slice(11, 16)}` : t);

function textoDoAlarme(a: { qtd: number; primeira: string }): string {
  const quantas = a.qtd === 1 ? "1 mensagem" : `${a.qtd} mensagens`;
  return `A Meta cobrou ${quantas} deste mês como IA de uso geral (general_purpose_ai), a primeira em ${quando(a.primeira)}. Confira o que o número da clínica está enviando.`;
}

export function secaoAlarmeIA(ctx: Ctx) {
  const a = ctx.programa() ? alarmeIA() : null;
  if (!a) return nothing;
  return html`<section class="painel aviso atencao ini-alarme-ia" aria-labelledby="ini-alarme-ia">
    <div class="cabeca-tela">
      <h2 id="ini-alarme-ia">Cobrança de IA no WhatsApp</h2>
      <button data-act="ini-alarme-ia-visto">Entendi</button>
    </div>
    <p>${textoDoAlarme(a)}</p>
  </section>`;
}

export const ACOES_ALARME_IA: Record<string, AcaoTela> = {
  "ini-alarme-ia-visto": (_el, ctx) => {
    const c = ctx.programa();
    if (!c) return;
    waPedir(c, "/whatsapp/alarme-ia/visto", "POST")
      .then(() => lerWaEstado(c))
      .then(
        () => ctx.desenhar(),
        (e: Error) => ctx.avisar(`Não consegui guardar o aviso como visto: ${e.message}`),
      );
  },
};
