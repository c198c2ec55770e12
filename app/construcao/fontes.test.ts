import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { FONTES } from "../src/instagram/fontes";
import { licencaDe } from "./bibliotecas";
import { estiloDasFontes, pacotesDasFontes } from "./fontes";

const modulos = join(__dirname, "..", "node_modules");

describe("estiloDasFontes", () => {
  const css = estiloDasFontes(modulos);
  const faces = [...css.matchAll(/@font-face\{font-family:"([^"]+)";[^}]*src:url\(data:font\/woff2;base64,([A-Za-z0-9+/=]+)\) format\("woff2"\)\}/g)];

  it("embeds the 16 faces, each a WOFF2 file of its package", () => {
    expect(faces.map((f) => f[1])).toEqual(Object.values(FONTES).map((f) => f.nome));
    expect(faces).toHaveLength(16);
    for (const f of faces) expect(Buffer.from(f[2]!, "base64").subarray(0, 4).toString("latin1")).toBe("wOF2");
  });

  it("holds nothing that could end the style element", () => {
    expect(css).not.toMatch(/<\/?style/i);
  });
});

describe("the faces' notices", () => {
  it.each(pacotesDasFontes())("%s ships the SIL Open Font License", (pacote) => {
    expect(licencaDe(modulos, pacote)).toContain("SIL Open Font License");
  });
});
