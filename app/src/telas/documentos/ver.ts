// A document as PDF: made in the page with the PDF writer, shown page by page through the
// PDF reader, printed, saved as a file, signed with the professional's certificate, or handed to
// WhatsApp.

import { html, nothing } from "lit-html";

import { configuracaoDaPagina, lerMetaDe } from "../../ambiente";
import { quemRegistra } from "../../registros/auditoria";
import type { Documento, Paciente } from "../../registros/tipos-paciente";
import { perfilDe, profPorId, profsDaClinica } from "../clinica";
import { baixarArquivo, folhaSemRegistro } from "../partes";
import type { Ctx } from "../tela";
import { conteudoDoc, ROTULO_TIPO } from "./conteudo";
import { logoDoDocumento } from "./logo";
import { abrirAssinatura } from "./assinar";
import { govCel, guardarNoNavegador } from "./govbr-cel";
import { abrirGovbr } from "./govbr-folha";
import { modeloOrcamento } from "./orcamento";
import { gerarPdf, type CriarPdf, type LeitorPdf } from "./pdf";
import { abrirFolhaLink, mandarRelatorio, podeMandarRelatorio } from "./relatorio-link";
import { enviarPeloWhatsApp } from "./whatsapp";
import { cartaoPedidoEnvio } from "./envio-pedido";

const SEM_WHATSAPP = "O envio pelo WhatsApp precisa do programa Tavik aberto neste computador.";

export interface PdfPronto {
  bytes: Uint8Array;
  arquivo: string;
}

type Estado = "gerando" | "pronto" | "semPaginas" | "erro";

const vista: { pid: string; id: string; paginas: string[]; estado: Estado; pdf: PdfPronto | null } = {
  pid: "",
  id: "",
  paginas: [],
  estado: "gerando",
  pdf: null,
};

/** The patient and their document, while both are in the data. */
export const docDe = (ctx: Ctx, pid: string, id: string): { p: Paciente; d: Documento } | undefined => {
  const p = ctx.db()?.patients[pid];
  const d = p?.docs?.find((x) => x.id === id);
  return p && d ? { p, d } : undefined;
};

/** The professional who signs the document: its own, else the clinic's first. */
function profDoDocumento(ctx: Ctx, d: Documento) {
  const config = ctx.db()?.config ?? {};
  return profPorId(config, typeof d.prof === "string" ? d.prof : undefined) ?? profsDaClinica(config)[0];
}

/** The document's PDF; null (and the loader's notice) when the PDF writer did not load. */
async function pdfDoDocumento(ctx: Ctx, p: Paciente, d: Documento, marca = ""): Promise<PdfPronto | null> {
  const lib = (await ctx.biblioteca("jspdf")) as { jsPDF: CriarPdf } | null;
  if (!lib) return null;
  const config = ctx.db()?.config ?? {};
  const prof = profDoDocumento(ctx, d);
  const c = conteudoDoc(d, {
    paciente: p,
    prof,
    perfil: perfilDe(config),
    modeloOrc: modeloOrcamento(config.orcModelo),
    logo: logoDoDocumento(config.logos, prof?.id),
  });
  return { bytes: gerarPdf(lib.jsPDF, c, marca), arquivo: c.arquivo };
}

/** The PDF maker the colleague area's cycle borrows for the reports it publishes. */
export const pdfDoRelatorio =
  (ctx: Ctx) =>
  (p: Paciente, d: Documento): Promise<PdfPronto | null> =>
    pdfDoDocumento(ctx, p, d);

function anotar(ctx: Ctx, p: Paciente, d: Documento, como: string): void {
  const login = ctx.login();
  ctx.anotarAcesso({
    acao: "imprimiu",
    pid: p.id,
    nome: p.nome,
    o: `${ROTULO_TIPO[d.tipo]}: ${d.titulo ?? ""} (${como})`,
    quem: quemRegistra(login),
    papel: login.papel,
    u: login.usuario,
  });
}

const blobDe = (pdf: PdfPronto) => new Blob([pdf.bytes.slice().buffer as ArrayBuffer], { type: "application/pdf" });
const urlDe = (pdf: PdfPronto) => URL.createObjectURL(blobDe(pdf));

export function salvarPdf(pdf: PdfPronto): void {
  baixarArquivo(pdf.arquivo, blobDe(pdf));
}

export function imprimirPdf(pdf: PdfPronto): void {
  const url = urlDe(pdf);
  const quadro = document.createElement("iframe");
  quadro.className = "impressao";
  quadro.title = pdf.arquivo;
  quadro.src = url;
  quadro.addEventListener("load", () => {
    quadro.contentWindow?.focus();
    quadro.contentWindow?.print();
  });
  document.body.append(quadro);
  // the print dialog holds the frame while it is open; it goes some time after
  setTimeout(() => {
    quadro.remove();
    URL.revokeObjectURL(url);
  }, 120_000);
}

async function desenharPaginas(ctx: Ctx, bytes: Uint8Array): Promise<string[]> {
  const leitor = (await ctx.biblioteca("pdfjs")) as LeitorPdf | null;
  if (!leitor) return [];
  const tarefa = leitor.getDocument({ data: bytes.slice() });
  const urls: string[] = [];
  try {
    const doc = await tarefa.promise;
    for (let n = 1; n <= doc.numPages; n++) {
      const pagina = await doc.getPage(n);
      const viewport = pagina.getViewport({ scale: 1.6 });
      const tela = document.createElement("canvas");
      tela.width = Math.ceil(viewport.width);
      tela.height = Math.ceil(viewport.height);
      await pagina.render({ canvasContext: tela.getContext("2d")!, viewport }).promise;
      const blob = await new Promise<Blob | null>((ok) => tela.toBlob(ok, "image/png"));
      if (blob) urls.push(URL.createObjectURL(blob));
    }
  } finally {
    await tarefa.destroy();
  }
  return urls;
}

function limpar(): void {
  for (const u of vista.paginas) URL.revokeObjectURL(u);
  vista.paginas = [];
  vista.pdf = null;
}

/** Opens the preview sheet of a document and makes its PDF. */
export function abrirVisualizacao(ctx: Ctx, pid: string, id: string): void {
  const achado = docDe(ctx, pid, id);
  if (!achado) return;
  limpar();
  Object.assign(vista, { pid, id, estado: "gerando" });
  ctx.abrirFolha(achado.d.titulo || ROTULO_TIPO[achado.d.tipo], () => desenharVisualizacao(ctx), limpar);
  void (async () => {
    try {
      vista.pdf = await pdfDoDocumento(ctx, achado.p, achado.d);
    } catch {
      vista.pdf = null;
    }
    if (vista.pdf) {
      try {
        vista.paginas = await desenharPaginas(ctx, vista.pdf.bytes);
      } catch {
        vista.paginas = [];
      }
    }
    vista.estado = !vista.pdf ? "erro" : vista.paginas.length ? "pronto" : "semPaginas";
    if (vista.id === id) ctx.desenhar();
  })();
}

function desenharVisualizacao(ctx: Ctx) {
  const achado = docDe(ctx, vista.pid, vista.id);
  if (!achado) return folhaSemRegistro("Este documento não está mais no prontuário.");
  const { d } = achado;
  const pronto = vista.estado === "pronto" || vista.estado === "semPaginas";
  return html`<h2>${d.titulo || ROTULO_TIPO[d.tipo]}</h2>
    <div class="botoes doc-botoes">
      <button class="primario" data-act="doc-imprimir" ?disabled=${!pronto}>Imprimir</button>
      <button data-act="doc-baixar" ?disabled=${!pronto}>Salvar PDF</button>
      ${ctx.papel() === "recepcao" ? nothing : html`<button data-act="doc-assinar" ?disabled=${!pronto}>Assinar</button>`}
      <button data-act="doc-whatsapp" ?disabled=${!pronto}>Enviar pelo WhatsApp</button>
      ${podeMandarRelatorio(ctx, d) ? html`<button data-act="doc-link-colega" ?disabled=${!pronto}>Mandar ao colega por link seguro</button>` : nothing}
      <button data-act="doc-editar" data-pid=${vista.pid} data-id=${d.id}>Editar</button>
      <button data-act="doc-excluir" data-pid=${vista.pid} data-id=${d.id}>Excluir</button>
      <button data-act="fechar-folha">Fechar</button>
    </div>
    ${cartaoPedidoEnvio(ctx, achado.p, d)}
    ${vista.estado === "gerando" ? html`<p class="discreto" role="status">Gerando o PDF…</p>` : nothing}
    ${vista.estado === "erro" ? html`<p class="erro" role="alert">Não foi possível gerar o PDF deste documento.</p>` : nothing}
    ${vista.estado === "semPaginas"
      ? html`<p class="discreto" role="status">Não foi possível mostrar as páginas aqui, mas o PDF está pronto para imprimir ou salvar.</p>`
      : nothing}
    ${podeMandarRelatorio(ctx, d)
      ? html`<p>
          <label class="marca-caixa"><input type="checkbox" data-act="doc-acol-nao" data-alvo="doc" .checked=${d.acolNao === true} />Não mostrar este relatório na Área do colega</label>
          <label class="marca-caixa"><input type="checkbox" data-act="doc-acol-nao" data-alvo="pac" .checked=${achado.p.acolNao === true} />Não mostrar este paciente na Área do colega</label>
        </p>`
      : nothing}
    ${podeMandarRelatorio(ctx, d) && Array.isArray(d.links) && d.links.length
      ? html`<p class="discreto">Links ao colega:
          ${(d.links as { id: string; em: string; cancelado?: string }[]).map(
            (l) => html`<button class="link" data-act="doc-link-ver" data-link=${l.id}>${l.em.slice(0, 10)}${l.cancelado ? " (cancelado)" : ""}</button> `,
          )}</p>`
      : nothing}
    <div class="doc-paginas" aria-label="Páginas do PDF">
      ${vista.paginas.map((u, i) => html`<img src=${u} alt="Página ${i + 1} do PDF" />`)}
    </div>`;
}

export const acoesVer = {
  "doc-link-colega": (_el: HTMLElement, ctx: Ctx) => {
    if (vista.pdf) void mandarRelatorio(ctx, vista.pid, vista.id, vista.pdf);
  },
  "doc-acol-nao": (el: HTMLElement, ctx: Ctx) => {
    const achado = docDe(ctx, vista.pid, vista.id);
    if (!achado) return;
    const nao = (el as HTMLInputElement).checked;
    const { p, d } = achado;
    if (el.dataset.alvo === "pac") ctx.salvar("patients", { ...p, acolNao: nao });
    else ctx.salvar("patients", { ...p, docs: (p.docs ?? []).map((x) => (x.id === d.id ? { ...x, acolNao: nao } : x)) });
  },
  "doc-link-ver": (el: HTMLElement, ctx: Ctx) => abrirFolhaLink(ctx, vista.pid, vista.id, el.dataset.link ?? ""),
  "doc-imprimir": (_el: HTMLElement, ctx: Ctx) => {
    const achado = docDe(ctx, vista.pid, vista.id);
    if (!vista.pdf || !achado) return;
    imprimirPdf(vista.pdf);
    anotar(ctx, achado.p, achado.d, "impresso");
  },
  "doc-baixar": (_el: HTMLElement, ctx: Ctx) => {
    const achado = docDe(ctx, vista.pid, vista.id);
    if (!vista.pdf || !achado) return;
    salvarPdf(vista.pdf);
    anotar(ctx, achado.p, achado.d, "PDF salvo");
    ctx.avisar(`PDF salvo em Downloads: ${vista.pdf.arquivo}`, 5000);
  },
  "doc-assinar": (_el: HTMLElement, ctx: Ctx) => {
    const achado = docDe(ctx, vista.pid, vista.id);
    const prof = achado && profDoDocumento(ctx, achado.d);
    if (!vista.pdf || !achado || !prof || ctx.papel() === "recepcao") return;
    const { p, d } = achado;
    const cidade = perfilDe(ctx.db()?.config ?? {}).cidade;
    abrirAssinatura(ctx, {
      pdf: vista.pdf,
      prof,
      motivo: d.titulo || ROTULO_TIPO[d.tipo],
      local: typeof cidade === "string" ? cidade.trim() : "",
      anotar: (como) => anotar(ctx, p, d, como),
      salvar: salvarPdf,
      imprimir: imprimirPdf,
      govbr: () => {
        const pid = p.id;
        const id = d.id ?? "";
        const arquivo = vista.pdf?.arquivo.replace(/\.pdf$/i, "") ?? "";
        const doc = () => docDe(ctx, pid, id)?.d;
        const fazerPdf = async (marca: string) => {
          const achado = docDe(ctx, pid, id);
          return achado ? ((await pdfDoDocumento(ctx, achado.p, achado.d, marca))?.bytes ?? null) : null;
        };
        const gravar = (novo: Documento) => {
          const atual = ctx.db()?.patients[pid];
          if (atual) ctx.salvar("patients", { ...atual, docs: (atual.docs ?? []).map((x) => (x.id === id ? novo : x)) });
        };
        const config = configuracaoDaPagina(lerMetaDe(document));
        if (config === "desktop") return abrirGovbr(ctx, { doc, nome: d.titulo || ROTULO_TIPO[d.tipo], arquivo, fazerPdf, gravar });
        govCel(ctx, {
          onde: config === "celular" ? "cel" : "nav",
          doc,
          fazerPdf,
          gravar,
          baixar: (bytes) => {
            salvarPdf({ bytes, arquivo: `${arquivo}.pdf` });
            anotar(ctx, p, d, "para assinar pelo gov.br");
          },
          guardar: guardarNoNavegador(indexedDB),
        });
      },
    });
  },
  "doc-whatsapp": (_el: HTMLElement, ctx: Ctx) => {
    const achado = docDe(ctx, vista.pid, vista.id);
    const c = ctx.programa();
    if (!vista.pdf || !achado) return;
    if (!c) return ctx.avisar(SEM_WHATSAPP);
    const { p, d } = achado;
    const envio = { pdf: vista.pdf, pid: p.id, nome: p.nome, tel: p.tel ?? "", descricao: d.titulo || ROTULO_TIPO[d.tipo] };
    void enviarPeloWhatsApp(c.amb.fetch, envio).then(
      (r) => {
        if (r.ok) anotar(ctx, p, d, "WhatsApp");
        ctx.avisar(r.texto, 6000);
      },
      () => ctx.avisar("Não consegui falar com o programa Tavik.", 6000),
    );
  },
};
