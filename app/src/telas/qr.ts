// A QR code drawn as SVG squares: no image source that the page's policy would refuse.

import { html, nothing, svg } from "lit-html";

import type { Ctx } from "./tela";

type Gerador = (t: number, n: string) => { addData(s: string): void; make(): void; getModuleCount(): number; isDark(r: number, c: number): boolean };

/** The code of the text; nothing while the library loads (the page is drawn again when it is in). */
export function qrCode(ctx: Ctx, texto: string, rotulo: string, classe: string) {
  const gerador = (globalThis as { qrcode?: Gerador }).qrcode;
  if (!gerador) {
    void ctx.biblioteca("qrcode").then((ok) => ok && ctx.desenhar());
    return nothing;
  }
  const q = gerador(0, "M");
  q.addData(texto);
  q.make();
  const n = q.getModuleCount();
  let d = "";
  for (let r = 0; r < n; r++) for (let c = 0; c < n; c++) if (q.isDark(r, c)) d += `M${c + 4} ${r + 4}h1v1h-1z`;
  return html`<svg class=${classe} viewBox="0 0 ${n + 8} ${n + 8}" width="220" height="220" role="img" aria-label=${rotulo}>
    ${svg`<rect width="100%" height="100%" fill="#fff"></rect><path d=${d} fill="#000"></path>`}
  </svg>`;
}
