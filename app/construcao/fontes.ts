// The post screens' decorative faces in the page's style: one @font-face each, the face's file as
// a data: URL, so the embedded tree, the phone's and the plain browser's page carry them alike.
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { FONTES, arquivoDaFonte, type IdFonte } from "../src/instagram/fontes";

export function estiloDasFontes(modulos: string): string {
  return (Object.keys(FONTES) as IdFonte[])
    .map((id) => {
      const dados = readFileSync(join(modulos, FONTES[id].pacote, arquivoDaFonte(id)));
      if (dados.subarray(0, 4).toString("latin1") !== "wOF2") throw new Error(`construção: ${FONTES[id].pacote} não tem a fonte WOFF2`);
      return `@font-face{font-family:"${FONTES[id].nome}";font-style:normal;font-weight:400;font-display:swap;src:url(data:font/woff2;base64,${dados.toString("base64")}) format("woff2")}`;
    })
    .join("\n");
}

/** The packages of the faces, for the notices. */
export const pacotesDasFontes = (): string[] => Object.values(FONTES).map((f) => f.pacote);
