// The desktop's vocabulary vectors (canonical JSON, parts, digests, clock marks), read as the
// desktop's own tests read them.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { canon, decodificar, decodificarInteiro, deUTF8, membrosCrus } from "./json";
import { Relogio, marcaHora, marcaSeguinte, type EstadoRelogio } from "./marcas";
import { partes, resumoParte } from "./partes";

const vetores = JSON.parse(readFileSync(new URL("../../../../tests/vetores/sinc/vocabulario.json", import.meta.url), "utf8"));

const entrada = (c: { entrada?: string; entradaHex?: string }): string | Uint8Array =>
  c.entradaHex !== undefined ? Uint8Array.from(c.entradaHex.match(/../g)!.map((h) => parseInt(h, 16))) : c.entrada!;

describe("vocabulário da sincronização igual ao do programa", () => {
  it("JSON canônico", () => {
    for (const c of vetores.canonico) {
      const v = decodificar(entrada(c));
      if (c.falha) expect(v, JSON.stringify(c)).toBeUndefined();
      else expect(v === undefined ? "-" : canon(v), JSON.stringify(c)).toBe(c.saida);
    }
  });

  // valid text takes the browser's decoder; anything else the desktop's byte-at-a-time rule
  it.each([
    ["efbbbf41", "\ufeffA"],
    ["f09f9880c3a9", "😀é"],
    ["e18041", "\ufffd\ufffdA"],
    ["80", "\ufffd"],
    ["c080", "\ufffd\ufffd"],
    ["eda080", "\ufffd\ufffd\ufffd"],
    ["41f09f98", "A\ufffd\ufffd\ufffd"],
  ])("bytes %s viram %j", (hex, texto) => {
    expect(deUTF8(Uint8Array.from(hex.match(/../g)!.map((h) => parseInt(h, 16))))).toBe(texto);
  });

  // raw members are checked without building values: the same texts pass
  it("membros crus aceitam o mesmo JSON que o leitor inteiro", () => {
    for (const c of vetores.canonico) {
      const t = typeof entrada(c) === "string" ? (entrada(c) as string) : deUTF8(entrada(c) as Uint8Array);
      const valido = decodificarInteiro(t) !== undefined;
      expect(membrosCrus(`{"a":${t}}`) !== undefined, t).toBe(valido);
      if (valido) expect(membrosCrus(`{"a":${t}}`)![0]![1], t).toBe(t.replace(/^[ \t\n\r]+|[ \t\n\r]+$/g, ""));
    }
  });

  it("partes dos registros", () => {
    for (const c of vetores.partes) {
      const ps = partes(c.registro);
      const obtido = ps && Object.fromEntries([...ps].map(([k, p]) => [k, [p.t, p.v]]));
      expect(obtido ?? null, c.registro).toEqual(c.partes ?? null);
    }
  });

  it("resumos das partes", () => {
    for (const c of vetores.resumos) expect(resumoParte(c.t, c.v, !c.ausente)).toBe(c.resumo);
  });

  it("tabela do relógio", () => {
    let estado: EstadoRelogio = { relMs: 0, relC: 0, desvio: 0, desvioEm: "" };
    let agora = 0;
    for (const p of vetores.relogio) {
      if (p.inicio) estado = { ...p.inicio };
      agora = p.agora ?? 0;
      const r = new Relogio(estado, () => agora);
      let saida = "";
      if (p.op === "marca") saida = r.marca(p.computador ?? "");
      else if (p.op === "depois") saida = r.marcaDepois(p.computador ?? "", p.marca ?? "");
      else if (p.op === "ver") r.ver(p.marca ?? "");
      else if (p.op === "medir") r.medir(p.servico, p.enviado, p.recebido);
      else if (p.op === "seguinte") saida = marcaSeguinte(p.marca ?? "");
      else if (p.op === "hora") saida = marcaHora(p.marca ?? "");
      if (p.saida !== undefined) expect(saida, p.nome).toBe(p.saida);
      if (p.maiorQue !== undefined) expect(saida > p.maiorQue, p.nome).toBe(true);
      if (p.estado) expect(estado, p.nome).toEqual(p.estado);
    }
  });
});
