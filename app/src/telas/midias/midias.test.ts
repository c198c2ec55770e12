import { describe, expect, it } from "vitest";

import { duracao, editar, entradaMidia, gravarPreferencia, lerPreferencias, nomeDaCaptura, PREF_ETQ } from "./midias";

const guarda = () => {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
};

describe("clinical media", () => {
  const agora = new Date(2026, 2, 10, 9, 5, 7).getTime();

  it("a video entry keeps its length, a photo none; a tooth outside FDI is left out", () => {
    const v = entradaMidia({ ex: "mdx1", nome: "v.webm", mime: "video/webm", data: "2026-03-10", etq: "Inicial", seg: 3.04, dente: "36", onde: "camera" }, agora);
    expect(v).toMatchObject({ ex: "mdx1", n: 0, arq: "v.webm", mime: "video/webm", video: true, seg: 3, dente: "36", etq: "Inicial" });
    const f = entradaMidia({ ex: "mdx2", nome: "f.jpg", mime: "image/jpeg", data: "2026-03-10", etq: "Final", seg: 9, dente: "19", onde: "arquivo" }, agora);
    expect(f.video).toBeUndefined();
    expect(f.seg).toBeUndefined();
    expect(f.dente).toBeUndefined();
  });

  it.each([
    ["dente", "11", { dente: "11" }],
    ["dente", "", { dente: undefined }],
    ["dente", "91", { erro: "Dente inválido: use a numeração FDI (ex.: 36)." }],
    ["leg", "  antes do clareamento ", { leg: "antes do clareamento" }],
    ["etq", "Sorriso", { etq: "Sorriso" }],
  ] as const)("edit %s = %j", (campo, valor, esperado) => {
    const r = editar({ id: "md1", dente: "36", etq: "Inicial" }, campo, valor);
    if ("erro" in esperado) expect(r).toEqual(esperado);
    else for (const [k, v] of Object.entries(esperado)) expect((r as { midia: Record<string, unknown> }).midia[k]).toBe(v);
  });

  it("preferences: defaults, kept choices and an unknown label", () => {
    const g = guarda();
    expect(lerPreferencias(g)).toEqual({ som: true, modo: "foto", etq: "Inicial", cam: "" });
    gravarPreferencia(g, "som", false);
    gravarPreferencia(g, "modo", "video");
    gravarPreferencia(g, "cam", "abc");
    g.m.set(PREF_ETQ, "Inventada");
    expect(lerPreferencias(g)).toEqual({ som: false, modo: "video", etq: "Inicial", cam: "abc" });
  });

  it("names and lengths of captures", () => {
    expect(nomeDaCaptura("image/jpeg", agora)).toBe("foto-20260310-090507.jpg");
    expect(nomeDaCaptura("video/webm;codecs=vp8", agora)).toBe("video-20260310-090507.webm");
    expect([duracao(3.04), duracao(125), duracao(-1)]).toEqual(["0:03", "2:05", "0:00"]);
  });
});
