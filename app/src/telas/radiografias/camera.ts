// A camera photo of a radiograph film: the film's format names the entry, and with the automatic
// adjustment on the photo becomes grey with its contrast stretched between the darkest and the
// brightest percent of its pixels (a photo of a lightbox rarely uses the whole range).

import { FILTRO_NEUTRO, rgbaFiltrado } from "./filtros";
import { cinzaDeRgba, decodificarNoNavegador, type Cinza } from "./imagem";

export const FORMATO_CAMERA = "tavik-rxc-formato";
export const AUTO_CAMERA = "tavik-rxc-auto";
export const FORMATOS_FILME = ["Periapical", "Interproximal", "Oclusal", "Panorâmica"] as const;

export function lerPreferenciasCamera(): { formato: string; auto: boolean } {
  let formato = "";
  let auto = "";
  try {
    formato = localStorage.getItem(FORMATO_CAMERA) ?? "";
    auto = localStorage.getItem(AUTO_CAMERA) ?? "";
  } catch {
    // storage refused: the defaults
  }
  return { formato: (FORMATOS_FILME as readonly string[]).includes(formato) ? formato : "Periapical", auto: auto !== "0" };
}

export function gravarPreferenciasCamera(p: { formato?: string; auto?: boolean }): void {
  try {
    if (p.formato !== undefined) localStorage.setItem(FORMATO_CAMERA, p.formato);
    if (p.auto !== undefined) localStorage.setItem(AUTO_CAMERA, p.auto ? "1" : "0");
  } catch {
    // storage refused: the choice lasts this page only
  }
}

/** Greys stretched so that the darkest and brightest percent reach 0 and 255. */
export function esticar(c: Cinza): Cinza {
  const hist = new Uint32Array(256);
  for (const v of c.px) hist[v]!++;
  const corte = Math.floor(c.px.length / 100);
  let lo = 0, hi = 255, soma = 0;
  for (; lo < 255 && soma + hist[lo]! <= corte; lo++) soma += hist[lo]!;
  soma = 0;
  for (; hi > 0 && soma + hist[hi]! <= corte; hi--) soma += hist[hi]!;
  if (hi <= lo) return c;
  const px = new Uint8ClampedArray(c.px.length);
  for (let i = 0; i < px.length; i++) px[i] = Math.round(((c.px[i]! - lo) * 255) / (hi - lo));
  return { ...c, px };
}

/** The bytes to keep for a film photo: as taken, or as an adjusted grey PNG. */
export async function fotoDeFilme(bytes: Uint8Array, nome: string): Promise<{ bytes: Uint8Array; nome: string }> {
  if (!lerPreferenciasCamera().auto) return { bytes, nome };
  const d = await decodificarNoNavegador(bytes);
  const c = esticar(cinzaDeRgba(d.rgba, d.largura, d.altura));
  const tela = document.createElement("canvas");
  tela.width = c.largura;
  tela.height = c.altura;
  tela.getContext("2d")!.putImageData(new ImageData(rgbaFiltrado(c.px, c.largura, c.altura, FILTRO_NEUTRO), c.largura, c.altura), 0, 0);
  const blob = await new Promise<Blob | null>((r) => tela.toBlob(r, "image/png"));
  if (!blob) throw new Error("não consegui ajustar a foto");
  return { bytes: new Uint8Array(await blob.arrayBuffer()), nome: nome.replace(/\.[^.]*$/, "") + "-filme.png" };
}
