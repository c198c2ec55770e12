// The chart document signed by its professional's certificate in the program: the program
// signs the PDF the page made, and the sheet offers the signed bytes to save or print.

import { html, nothing } from "lit-html";

import { ehObjeto } from "../../registros/json";
import type { Profissional } from "../../registros/tipos-config";
import type { Ctx } from "../tela";

export interface PdfAssinavel {
  bytes: Uint8Array;
  arquivo: string;
}

export interface PedidoAssinatura {
  pdf: PdfAssinavel;
  prof: Profissional;
  /** The document's name, the signature's reason. */
  motivo: string;
  /** The clinic's city, the signature's place. */
  local: string;
  /** Notes a save or print of the signed document in the access log. */
  anotar(como: string): void;
  salvar(pdf: PdfAssinavel): void;
  imprimir(pdf: PdfAssinavel): void;
  /** Signs with gov.br instead, in its own sheet. */
  govbr(): void;
}

type Fase =
  | { f: "assinando" }
  | { f: "semCertificado"; nome: string }
  | { f: "recusado"; texto: string }
  | { f: "assinado"; pdf: PdfAssinavel; titular: string };

const folha: { pedido: PedidoAssinatura | null; fase: Fase } = { pedido: null, fase: { f: "assinando" } };

export const SEM_PROGRAMA = "A assinatura digital precisa do programa Tavik aberto neste computador.";
const FALHOU = "Não foi possível falar com o programa Tavik para assinar. Tente de novo.";

/** "receita.pdf" → "receita-assinado.pdf". */
export const arquivoAssinado = (arquivo: string): string => arquivo.replace(/(\.pdf)?$/i, "-assinado.pdf");

/** The professional's certificate summary from the program; null when they have none. */
async function certificadoDe(busca: typeof fetch, prof: string): Promise<Record<string, unknown> | null> {
  const r = await busca("/assinatura/estado", { cache: "no-store" });
  if (!r.ok) throw new Error(String(r.status));
  const j: unknown = await r.json();
  const s = ehObjeto(j) && ehObjeto(j.profs) ? j.profs[prof] : undefined;
  return ehObjeto(s) ? s : null;
}

/** Signs the PDF: the signed bytes, or the program's text of refusal. */
export async function assinarNoPrograma(busca: typeof fetch, p: PedidoAssinatura): Promise<Fase> {
  const cert = await certificadoDe(busca, p.prof.id);
  if (!cert) return { f: "semCertificado", nome: p.prof.nome || "Este profissional" };
  const q = new URLSearchParams({ prof: p.prof.id, motivo: p.motivo, local: p.local });
  const r = await busca(`/assinatura/assinar?${q.toString()}`, {
    method: "POST",
    headers: { "Content-Type": "application/pdf" },
    body: p.pdf.bytes.slice().buffer as ArrayBuffer,
  });
  if (!r.ok) return { f: "recusado", texto: (await r.text()).trim() || FALHOU };
  const bytes = new Uint8Array(await r.arrayBuffer());
  return { f: "assinado", pdf: { bytes, arquivo: arquivoAssinado(p.pdf.arquivo) }, titular: typeof cert.titular === "string" ? cert.titular : "" };
}

function desenhar() {
  const fase = folha.fase;
  return html`<h2>Assinatura digital</h2>
    ${fase.f === "assinando"
      ? html`<p class="discreto" role="status">Assinando o documento… Se o certificado estiver num token ou cartão, digite o PIN quando ele pedir.</p>`
      : nothing}
    ${fase.f === "semCertificado"
      ? html`<p role="alert">${fase.nome} ainda não instalou o certificado digital (Configurações → Profissionais → Assinatura digital).</p>
          <div class="botoes"><button class="primario" data-act="doc-assin-prof">Abrir Profissionais</button></div>`
      : nothing}
    ${fase.f === "recusado" ? html`<p class="erro" role="alert">${fase.texto}</p>` : nothing}
    ${fase.f === "assinado"
      ? html`<p role="status">Assinado digitalmente por ${fase.titular}</p>
          <div class="botoes">
            <button class="primario" data-act="doc-assin-salvar">Salvar PDF assinado</button>
            <button data-act="doc-assin-imprimir">Imprimir</button>
          </div>`
      : nothing}
    <div class="botoes">
      <button data-act="doc-assin-govbr">Assinar com gov.br</button>
      <button data-act="fechar-folha">Fechar</button>
    </div>`;
}

/** Opens the signing sheet and signs; the sheet follows the answer. */
export function abrirAssinatura(ctx: Ctx, pedido: PedidoAssinatura): void {
  const c = ctx.programa();
  if (!c) {
    ctx.avisar(SEM_PROGRAMA);
    return;
  }
  Object.assign(folha, { pedido, fase: { f: "assinando" } });
  ctx.abrirFolha("Assinatura digital", desenhar, () => {
    folha.pedido = null;
  });
  void assinarNoPrograma(c.amb.fetch, pedido).then(
    (fase) => {
      if (folha.pedido !== pedido) return;
      folha.fase = fase;
      ctx.desenhar();
    },
    () => {
      if (folha.pedido !== pedido) return;
      folha.fase = { f: "recusado", texto: FALHOU };
      ctx.desenhar();
    },
  );
}

export const acoesAssinar = {
  "doc-assin-prof": (_el: HTMLElement, ctx: Ctx) => {
    ctx.fecharFolha();
    ctx.irPara("config", "prof");
  },
  "doc-assin-govbr": () => {
    folha.pedido?.govbr();
  },
  "doc-assin-salvar": (_el: HTMLElement, ctx: Ctx) => {
    const { pedido, fase } = folha;
    if (!pedido || fase.f !== "assinado") return;
    pedido.salvar(fase.pdf);
    pedido.anotar("PDF assinado salvo");
    ctx.avisar(`PDF assinado salvo em Downloads: ${fase.pdf.arquivo}`, 5000);
  },
  "doc-assin-imprimir": () => {
    const { pedido, fase } = folha;
    if (!pedido || fase.f !== "assinado") return;
    pedido.imprimir(fase.pdf);
    pedido.anotar("assinado, impresso");
  },
};
