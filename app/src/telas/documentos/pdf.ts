// Draws a document's content as an A4 PDF with the PDF writer: the letterhead and footer on
// every page, justified paragraphs, lists, the budget's table and the signatures kept
// together with the closing line.

import type { jsPDF } from "jspdf";

import { semAcentos } from "../../algoritmos/documentos-br";
import type { Bloco, ConteudoPdf, Tabela } from "./conteudo";
import { medidaNoPdf } from "./logo";

export type CriarPdf = new (opcoes: { unit: "mm"; format: "a4"; compress: boolean }) => jsPDF;

const LARG = 210;
const ALT = 297;
const ME = 20;
const MD = 20;
const UTIL = LARG - ME - MD;
const TOPO_CORPO = 38;
const FIM_CORPO = 276;
const CORPO = 10.5;
const ENTRELINHA = 5.1;

const MARCA: [number, number, number] = [15, 118, 110];
const CINZA: [number, number, number] = [92, 110, 110];
const PRETO: [number, number, number] = [22, 36, 36];

/** The standard PDF fonts speak Windows-1252: other characters are spelled with those, or dropped. */
const TROCAS: Record<string, string> = { "≥": ">=", "≤": "<=", "→": "->", "←": "<-", "−": "-", "\u00a0": " ", "\t": "    " };
const DE_1252 = new Set("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");

export function textoParaPdf(texto: string): string {
  let r = "";
  for (const ch of texto.normalize("NFC")) {
    const c = ch.codePointAt(0)!;
    if (TROCAS[ch] !== undefined) r += TROCAS[ch];
    else if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) || DE_1252.has(ch)) r += ch;
    else {
      // a letter with a mark the font lacks keeps its base letter
      const base = semAcentos(ch);
      if (base !== ch && [...base].every((b) => b.codePointAt(0)! < 0x100)) r += base;
    }
  }
  return r;
}

class Escritor {
  y = TOPO_CORPO;
  constructor(
    private readonly pdf: jsPDF,
    private readonly c: ConteudoPdf,
    private readonly via?: string,
  ) {}

  fonte(tam: number, estilo: "normal" | "bold" | "italic" = "normal", cor = PRETO): void {
    this.pdf.setFont("helvetica", estilo);
    this.pdf.setFontSize(tam);
    this.pdf.setTextColor(...cor);
  }

  texto(t: string, x: number, y: number, alinhar: "left" | "center" | "right" = "left"): void {
    this.pdf.text(textoParaPdf(t), x, y, { align: alinhar });
  }

  quebrar(t: string, largura: number): string[] {
    return this.pdf.splitTextToSize(textoParaPdf(t), largura) as string[];
  }

  /** The logo at the top left; answers the width it takes. */
  logo(): number {
    const l = this.c.logo;
    if (!l) return 0;
    const { w, h } = medidaNoPdf(l, 42, 17);
    const tipo = l.img.startsWith("data:image/png") ? "PNG" : "JPEG";
    // the same image on every page is stored once, under its alias
    this.pdf.addImage(l.img, tipo, ME, 11 + (17 - h) / 2, w, h, "logo", "FAST");
    return w + 4;
  }

  cabecalho(): void {
    const { cabecalho } = this.c;
    const x = ME + this.logo();
    this.fonte(14, "bold", MARCA);
    this.texto(cabecalho.nome, x, 18);
    this.fonte(9, "normal", CINZA);
    cabecalho.linhas.forEach((l, i) => this.texto(l, x, 23.5 + i * 4.2));
    cabecalho.clinica.forEach((l, i) => {
      this.fonte(i === 0 ? 10 : 9, i === 0 ? "bold" : "normal", i === 0 ? PRETO : CINZA);
      this.texto(l, LARG - MD, 18 + i * 4.6, "right");
    });
    this.pdf.setDrawColor(...MARCA);
    this.pdf.setLineWidth(0.6);
    this.pdf.line(ME, 30, LARG - MD, 30);
    if (this.via) {
      this.fonte(8, "italic", CINZA);
      this.texto(this.via, LARG - MD, 34, "right");
    }
    this.y = TOPO_CORPO;
  }

  novaPagina(): void {
    this.pdf.addPage();
    this.cabecalho();
  }

  /** Room for h millimetres on this page, else a new page. */
  caber(h: number): void {
    if (this.y + h > FIM_CORPO) this.novaPagina();
  }

  /** Lines of a paragraph; all but its last are justified by spreading the words. */
  paragrafo(t: string, x: number, largura: number, estilo: "normal" | "bold" = "normal"): void {
    this.fonte(CORPO, estilo);
    const linhas = this.quebrar(t, largura);
    linhas.forEach((linha, i) => {
      this.caber(ENTRELINHA);
      const palavras = linha.trim().split(/\s+/);
      const sobra = largura - this.pdf.getTextWidth(linha.trim());
      if (i < linhas.length - 1 && palavras.length > 1 && sobra < largura * 0.3) {
        const espaco = (largura - palavras.reduce((t2, p) => t2 + this.pdf.getTextWidth(p), 0)) / (palavras.length - 1);
        let px = x;
        for (const p of palavras) {
          this.pdf.text(p, px, this.y);
          px += this.pdf.getTextWidth(p) + espaco;
        }
      } else this.pdf.text(linha.trim(), x, this.y);
      this.y += ENTRELINHA;
    });
  }

  bloco(b: Bloco): void {
    switch (b.t) {
      case "espaco":
        this.y += ENTRELINHA * 0.6;
        return;
      case "titulo":
        this.caber(ENTRELINHA * 3);
        this.y += 1.5;
        this.paragrafo(b.texto, ME, UTIL, "bold");
        this.y += 0.8;
        return;
      case "par":
        this.paragrafo(b.texto, ME, UTIL);
        return;
      case "item":
        this.caber(ENTRELINHA);
        this.fonte(CORPO);
        this.texto("•", ME + 2, this.y);
        this.paragrafo(b.texto, ME + 6, UTIL - 6);
        return;
      case "tabela":
        this.tabela(b.tabela);
    }
  }

  tabela(t: Tabela): void {
    const xs: number[] = [];
    let x = ME;
    for (const c of t.colunas) {
      xs.push(x);
      x += c.largura * UTIL;
    }
    const celula = (i: number) => t.colunas[i]!.largura * UTIL - 3;
    /** Where a column's text starts, or ends when it is aligned right. */
    const xDoTexto = (i: number) => (t.colunas[i]!.direita ? xs[i]! + t.colunas[i]!.largura * UTIL - 1.5 : xs[i]! + 1.5);
    const cabecalho = () => {
      this.caber(14);
      this.pdf.setFillColor(232, 241, 240);
      this.pdf.rect(ME, this.y - 4.6, UTIL, 7, "F");
      this.fonte(9.5, "bold");
      t.colunas.forEach((c, i) => this.texto(c.titulo, xDoTexto(i), this.y, c.direita ? "right" : "left"));
      this.y += 7;
    };
    cabecalho();
    for (const linha of t.linhas) {
      this.fonte(CORPO);
      const partes = linha.map((v, i) => this.quebrar(v, celula(i)));
      const h = Math.max(...partes.map((p) => p.length)) * ENTRELINHA;
      if (this.y + h > FIM_CORPO) {
        this.novaPagina();
        cabecalho();
      }
      this.fonte(CORPO);
      partes.forEach((p, i) => {
        const c = t.colunas[i]!;
        p.forEach((l, j) => this.pdf.text(l, xDoTexto(i), this.y + j * ENTRELINHA, { align: c.direita ? "right" : "left" }));
      });
      this.y += h - ENTRELINHA + 2.4;
      this.pdf.setDrawColor(217, 228, 227);
      this.pdf.setLineWidth(0.2);
      this.pdf.line(ME, this.y, LARG - MD, this.y);
      this.y += ENTRELINHA;
    }
    this.y += 1;
    for (const tot of t.totais) {
      this.caber(ENTRELINHA + 1);
      this.fonte(tot.forte ? 11.5 : CORPO, tot.forte ? "bold" : "normal");
      this.texto(tot.rotulo, LARG - MD - 45, this.y, "right");
      this.texto(tot.valor, LARG - MD - 1.5, this.y, "right");
      this.y += ENTRELINHA + 1;
    }
  }

  /** Lines in a box, the first one as its heading. */
  quadro(linhas: readonly string[]): void {
    const alto = linhas.length * 4.6 + 3;
    this.pdf.setDrawColor(...CINZA);
    this.pdf.setLineWidth(0.3);
    this.pdf.rect(ME, this.y - 4.2, UTIL, alto);
    linhas.forEach((l, i) => {
      this.fonte(i === 0 ? 9 : 9.5, i === 0 ? "bold" : "normal");
      this.texto(l, ME + 2, this.y + i * 4.6);
    });
    this.y += alto + 3;
  }

  /** The closing line and the signatures stay on one page. */
  fecho(): void {
    const { assinaturas } = this.c;
    this.caber(48);
    this.y += 4;
    this.fonte(CORPO);
    this.texto(this.c.fecho, LARG - MD, this.y, "right");
    this.y += 24;
    const larg = assinaturas.length > 1 ? 72 : 90;
    const centros = assinaturas.length > 1 ? [ME + UTIL / 4, ME + (3 * UTIL) / 4] : [LARG / 2];
    assinaturas.forEach((a, i) => {
      const cx = centros[i]!;
      this.pdf.setDrawColor(...PRETO);
      this.pdf.setLineWidth(0.3);
      this.pdf.line(cx - larg / 2, this.y, cx + larg / 2, this.y);
      this.fonte(10, "bold");
      this.texto(a.nome, cx, this.y + 5, "center");
      this.fonte(9, "normal", CINZA);
      this.texto(a.linha, cx, this.y + 9.5, "center");
    });
    this.y += 14;
  }

  corpo(): void {
    this.cabecalho();
    this.fonte(13, "bold");
    for (const l of this.quebrar(this.c.titulo, UTIL)) {
      this.texto(l, LARG / 2, this.y, "center");
      this.y += 6;
    }
    if (this.c.subtitulo) {
      this.fonte(11, "normal", CINZA);
      this.texto(this.c.subtitulo, LARG / 2, this.y, "center");
      this.y += 6;
    }
    this.y += 3;
    if (this.c.emitente) this.quadro(this.c.emitente);
    this.fonte(CORPO);
    for (const l of this.c.paciente) {
      this.texto(l, ME, this.y);
      this.y += ENTRELINHA;
    }
    this.y += 4;
    for (const b of this.c.blocos) this.bloco(b);
    this.fecho();
  }
}

function rodapes(pdf: jsPDF, c: ConteudoPdf): void {
  const total = pdf.getNumberOfPages();
  for (let i = 1; i <= total; i++) {
    pdf.setPage(i);
    pdf.setDrawColor(217, 228, 227);
    pdf.setLineWidth(0.3);
    pdf.line(ME, 281, LARG - MD, 281);
    pdf.setFont("helvetica", "normal");
    pdf.setFontSize(8);
    pdf.setTextColor(...CINZA);
    c.rodape.forEach((l, j) => pdf.text(textoParaPdf(l), LARG / 2, 285.5 + j * 3.8, { align: "center" }));
    if (total > 1) pdf.text(`${i}/${total}`, LARG - MD, ALT - 8, { align: "right" });
  }
}

/** The PDF's bytes; `palavras` goes to its keywords (the gov.br signing's marker). */
export function gerarPdf(Pdf: CriarPdf, c: ConteudoPdf, palavras = ""): Uint8Array {
  const pdf = new Pdf({ unit: "mm", format: "a4", compress: true });
  pdf.setProperties({ title: textoParaPdf(c.meta.titulo), subject: c.meta.assunto, author: textoParaPdf(c.meta.autor), creator: "Tavik", ...(palavras ? { keywords: palavras } : {}) });
  const vias = c.vias?.length ? c.vias : [undefined];
  vias.forEach((via, i) => {
    if (i > 0) pdf.addPage();
    new Escritor(pdf, c, via).corpo();
  });
  rodapes(pdf, c);
  return new Uint8Array(pdf.output("arraybuffer"));
}

/** pdf.js, as the page draws a PDF's pages. */
export interface LeitorPdf {
  getDocument(o: { data: Uint8Array }): {
    destroy(): Promise<void>;
    promise: Promise<{
      numPages: number;
      getPage(n: number): Promise<{
        getViewport(o: { scale: number }): { width: number; height: number };
        render(o: { canvasContext: CanvasRenderingContext2D; viewport: unknown }): { promise: Promise<void> };
      }>;
    }>;
  };
}
