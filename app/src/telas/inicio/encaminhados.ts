// "Início": the referrals colleagues sent through the QR card, waiting to be registered. At the
// reception, one with radiographs waits here for a professional to store them in the chart.

import { html, nothing } from "lit-html";

import type { DadosClinica } from "../../registros/colecoes";
import { concluirEncaminhamento, guardarEncaminhamento, recebidosAgora, type RecebidoEnc } from "../../servidor/encaminhar-receber";
import { normalizarBusca } from "../pacientes/busca";
import type { AcaoTela, Ctx } from "../tela";

/** The patient of the same name, when there is exactly one. */
export function mesmoNome(pacientes: DadosClinica["patients"], nome: string): { id: string; nome: string } | undefined {
  const chave = normalizarBusca(nome);
  const achados = Object.values(pacientes).filter((p) => chave && normalizarBusca(p.nome ?? "") === chave);
  return achados.length === 1 ? { id: achados[0]!.id, nome: achados[0]!.nome ?? "" } : undefined;
}

const radiografias = (n: number): string => (n === 1 ? "1 radiografia" : `${n} radiografias`);

function item(ctx: Ctx, r: RecebidoEnc) {
  const esperaDentista = ctx.papel() === "recepcao" && r.imagens.length > 0;
  const igual = mesmoNome(ctx.db()?.patients ?? {}, r.paciente.nome);
  const sobre = [r.motivo, r.dente && `dente ${r.dente}`, r.imagens.length ? radiografias(r.imagens.length) : ""].filter(Boolean).join(" · ");
  return html`<li>
    <span><b>${r.paciente.nome || "(sem nome)"}</b> <span class="discreto">por ${r.colega || "colega"}${sobre ? ` · ${sobre}` : ""}</span></span>
    ${esperaDentista
      ? html`<span class="discreto">As radiografias esperam o dentista guardar no prontuário.</span>`
      : html`<span class="botoes">
          ${igual ? html`<button data-act="ini-enc-guardar" data-id=${r.id} data-pac=${igual.id}>Juntar a ${igual.nome}</button>` : nothing}
          <button class="primario" data-act="ini-enc-guardar" data-id=${r.id}>Cadastrar paciente novo</button>
        </span>`}
  </li>`;
}

export function secaoEncaminhados(ctx: Ctx) {
  const c = ctx.programa();
  const lista = c ? recebidosAgora(c) : [];
  if (!lista.length) return nothing;
  return html`<section class="painel encaminhados" aria-labelledby="ini-enc">
    <h2 id="ini-enc">Encaminhamentos recebidos</h2>
    <ul class="avisos-inicio">${lista.map((r) => item(ctx, r))}</ul>
  </section>`;
}

const guardar: AcaoTela = (el, ctx) => {
  const c = ctx.programa();
  const r = c && recebidosAgora(c).find((x) => x.id === el.dataset.id);
  if (!c || !r) return;
  (el as HTMLButtonElement).disabled = true;
  void guardarEncaminhamento(c, r, el.dataset.pac || undefined).then(
    (res) => {
      if ("erro" in res) ctx.avisar(res.erro, 8000);
      else if (res.faltaram)
        ctx.avisar(`${radiografias(res.faltaram)} não ${res.faltaram === 1 ? "foi guardada" : "foram guardadas"}; o encaminhamento continua no Início.`, 12000, {
          rotulo: "Apagar mesmo assim",
          f: () => void concluirEncaminhamento(c, r.id).then(() => ctx.desenhar()),
        });
      else ctx.avisar(`Encaminhamento de ${r.paciente.nome} guardado.`, 5000);
      ctx.desenhar();
    },
    () => {
      ctx.avisar("O Tavik não respondeu; tente de novo.", 8000);
      ctx.desenhar();
    },
  );
};

export const ACOES_ENCAMINHADOS: Readonly<Record<string, AcaoTela>> = { "ini-enc-guardar": guardar };
