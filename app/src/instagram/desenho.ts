// Drawing a post's screens on a canvas at the format's size, and their JPEG files.

import { FONTES, fonteDoTitulo, type IdFonte } from "./fontes";
import { CORES, FORMATOS, type Cor, type Formato, type Tela } from "./modelos";

export const ESTILOS = { limpo: "Limpo", moldura: "Moldura", faixa: "Faixa", destaque: "Destaque" } as const;
export type Estilo = keyof typeof ESTILOS;

export interface Visual {
  estilo: Estilo;
  cor: Cor;
  /** The decorative face of the titles. */
  fonte: IdFonte;
  /** The clinic's own colours: the accent of the frames and bands. */
  cores: string[];
  /** Who made it: the line at the foot of every screen. */
  ident: string;
}

/** A decoded image ready to draw, already cropped. */
export type Fonte = CanvasImageSource & { width: number; height: number };

const claro = (hex: string) => {
  const n = parseInt(hex.slice(1), 16);
  return ((n >> 16) & 255) * 0.299 + ((n >> 8) & 255) * 0.587 + (n & 255) * 0.114 > 150;
};

function linhas(g: CanvasRenderingContext2D, texto: string, largura: number): string[] {
  const saida: string[] = [];
  for (const paragrafo of texto.split("\n")) {
    let linha = "";
    for (const palavra of paragrafo.split(/\s+/).filter(Boolean)) {
      const tentativa = linha ? `${linha} ${palavra}` : palavra;
      if (g.measureText(tentativa).width > largura && linha) {
        saida.push(linha);
        linha = palavra;
      } else linha = tentativa;
    }
    saida.push(linha);
  }
  return saida;
}

function cobrir(g: CanvasRenderingContext2D, img: Fonte, x: number, y: number, w: number, h: number, conter: boolean): void {
  const e = conter ? Math.min(w / img.width, h / img.height) : Math.max(w / img.width, h / img.height);
  const iw = img.width * e;
  const ih = img.height * e;
  g.save();
  g.beginPath();
  g.rect(x, y, w, h);
  g.clip();
  g.drawImage(img, x + (w - iw) / 2, y + (h - ih) / 2, iw, ih);
  g.restore();
}

/** Draws one screen; `imagem` gives the decoded image of an id. */
export function desenharTela(g: CanvasRenderingContext2D, fmt: Formato, tela: Tela, v: Visual, imagem: (id: string) => Fonte | undefined, n: number, total: number): void {
  const { w, h } = FORMATOS[fmt];
  const fundo = CORES[v.cor];
  const tinta = claro(fundo) ? "#1d2430" : "#ffffff";
  const realce = v.cores[0] || (claro(fundo) ? "#1F4FB8" : "#ffffff");
  const m = 72;
  g.fillStyle = fundo;
  g.fillRect(0, 0, w, h);
  const atras = tela.fundo && imagem(tela.fundo.id);
  if (atras) {
    cobrir(g, atras, 0, 0, w, h, false);
    g.fillStyle = claro(fundo) ? "rgba(255,255,255,0.78)" : "rgba(0,0,0,0.62)";
    g.fillRect(0, 0, w, h);
  }
  if (v.estilo === "moldura") {
    g.strokeStyle = realce;
    g.lineWidth = 14;
    g.strokeRect(28, 28, w - 56, h - 56);
  }
  let y = m;
  if (v.estilo === "faixa") {
    g.fillStyle = realce;
    g.fillRect(0, 0, w, 170);
    y = 40;
  }
  const titulo = (tela.titulo ?? "").trim();
  if (titulo) {
    g.fillStyle = v.estilo === "faixa" ? (claro(realce) ? "#1d2430" : "#ffffff") : v.estilo === "destaque" ? realce : tinta;
    g.font = fonteDoTitulo(v.fonte, v.estilo === "destaque" ? 72 : 64);
    g.textBaseline = "top";
    for (const l of linhas(g, titulo, w - 2 * m).slice(0, 2)) {
      g.fillText(l, m, y);
      y += 76;
    }
    y = Math.max(y, v.estilo === "faixa" ? 200 : y) + 24;
  }
  const rodape = 90;
  const texto = (tela.texto ?? "").trim();
  g.font = `400 40px system-ui, sans-serif`;
  const corpo = texto ? linhas(g, texto, w - 2 * m) : [];
  const alturaTexto = Math.min(corpo.length, 12) * 52;
  const imgs = tela.imagens.map((i) => imagem(i.id)).filter((x): x is Fonte => !!x);
  if (imgs.length) {
    const areaH = h - y - rodape - alturaTexto - (texto ? 32 : 0);
    const cols = imgs.length >= 2 && areaH < w * 0.9 ? Math.min(imgs.length, 2) : 1;
    const rows = Math.ceil(imgs.length / cols);
    const gap = 16;
    const cw = (w - 2 * m - gap * (cols - 1)) / cols;
    const ch = (areaH - gap * (rows - 1)) / rows;
    imgs.forEach((img, i) => {
      const x = m + (i % cols) * (cw + gap);
      const yy = y + Math.floor(i / cols) * (ch + gap);
      g.fillStyle = "#000";
      g.fillRect(x, yy, cw, ch);
      cobrir(g, img, x, yy, cw, ch, true);
    });
    y += areaH + 32;
  }
  g.fillStyle = tinta;
  g.font = `400 40px system-ui, sans-serif`;
  g.textBaseline = "top";
  for (const l of corpo.slice(0, 12)) {
    g.fillText(l, m, y);
    y += 52;
  }
  g.font = `500 28px system-ui, sans-serif`;
  g.textBaseline = "alphabetic";
  g.fillStyle = tinta;
  if (v.ident) g.fillText(v.ident, m, h - 44, w - 2 * m - 120);
  if (total > 1) {
    g.textAlign = "right";
    g.fillText(`${n}/${total}`, w - m, h - 44);
    g.textAlign = "left";
  }
}

/** The screens as JPEG files. */
export async function jpegsDasTelas(fmt: Formato, telas: readonly Tela[], v: Visual, imagem: (id: string) => Fonte | undefined): Promise<Blob[]> {
  const { w, h } = FORMATOS[fmt];
  // a face the page has not used yet loads on demand: the canvas would draw with the fallback
  await document.fonts?.load(`400 64px "${FONTES[v.fonte].nome}"`).catch(() => []);
  const saida: Blob[] = [];
  for (const [i, t] of telas.entries()) {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    desenharTela(c.getContext("2d")!, fmt, t, v, imagem, i + 1, telas.length);
    saida.push(
      await new Promise<Blob>((ok, falha) => c.toBlob((b) => (b ? ok(b) : falha(new Error("O navegador não gerou a imagem da tela."))), "image/jpeg", 0.9)),
    );
  }
  return saida;
}
