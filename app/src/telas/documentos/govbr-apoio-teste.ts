// Test support: a signed-looking PDF whose /ByteRange is written with fixed widths, so that its
// offsets are known, and the bytes of a text.

export const MARCA = "tavik-doc:d1-abcd1234";

/** A signed-looking PDF: the /ByteRange written with fixed widths so its offsets are known. */
export function pdfAssinado(o: { marca?: string; gap?: string; cauda?: string; faixa?: (b: number, c: number, d: number) => string } = {}): string {
  const gap = o.gap ?? "<30820a0b0c>";
  const marca = o.marca ?? MARCA;
  const antes = (faixa: string) => `%PDF-1.7\n1 0 obj <</Keywords (${marca})>> endobj\n2 0 obj <</ByteRange ${faixa} /Contents `;
  const depois = ">> endobj\ntrailer <<>>\n%%EOF\n";
  const largura = (x: number) => String(x).padStart(10, "0");
  const provisoria = antes(`[${largura(0)} ${largura(0)} ${largura(0)} ${largura(0)}]`);
  const b = provisoria.length;
  const c = b + gap.length;
  const d = depois.length;
  const faixa = o.faixa ? o.faixa(b, c, d) : `[${largura(0)} ${largura(b)} ${largura(c)} ${largura(d)}]`;
  return antes(faixa) + gap + depois + (o.cauda ?? "");
}

export const bytes = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));
