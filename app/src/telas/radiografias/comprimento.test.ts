import { describe, expect, it } from "vitest";

import type { Dente } from "../../registros/tipos-paciente";
import { escolher, gravarMedida, medir, mmTexto, type Marcas, type Medida } from "./comprimento";

const marcas = (o: Partial<Marcas>): Marcas => ({
  ref: { x: 0, y: 0 },
  ponta: { x: 0, y: 100 },
  apice: { x: 0, y: 110 },
  lima: 20,
  recuo: 1,
  ...o,
});

describe("working length geometry", () => {
  it.each([
    // name, marks, beyond, distance mm, suggestion, working length
    ["apex 10 px past the tip: short", marcas({}), false, 2, 22, 21],
    ["apex 10 px before the tip: beyond", marcas({ apice: { x: 0, y: 90 } }), true, 2, 18, 17],
    ["apex sideways-ahead counts as short", marcas({ apice: { x: 6, y: 108 } }), false, 2, 22, 21],
    ["apex sideways-behind counts as beyond", marcas({ apice: { x: 6, y: 92 } }), true, 2, 18, 17],
    ["tilted file, set-back 0", marcas({ ponta: { x: 60, y: 80 }, apice: { x: 66, y: 88 }, recuo: 0 }), false, 2, 22, 22],
    ["set-back 2.5 mm", marcas({ recuo: 2.5 }), false, 2, 22, 19.5],
  ])("%s", (_n, m, alem, dist, sugestao, trabalho) => {
    const r = medir(m) as Medida;
    expect(r.alem).toBe(alem);
    expect(r.dist).toBeCloseTo(dist, 9);
    expect(r.sugestao).toBeCloseTo(sugestao, 9);
    expect(r.trabalho).toBeCloseTo(trabalho, 9);
  });

  it.each([
    ["3.9 px between reference and tip", marcas({ ponta: { x: 0, y: 3.9 } }), "Marque"],
    ["reference on the tip", marcas({ ponta: { x: 0, y: 0 } }), "Marque"],
    ["no file length", marcas({ lima: 0 }), "lima"],
    ["negative set-back", marcas({ recuo: -1 }), "recuo"],
  ])("refuses %s", (_n, m, trecho) => {
    expect((medir(m) as { erro: string }).erro).toContain(trecho);
  });

  it("gives a result at exactly 4 px", () => {
    const r = medir(marcas({ ponta: { x: 0, y: 4 }, apice: { x: 0, y: 5 }, lima: 20, recuo: 0 })) as Medida;
    expect(r.escala).toBe(5);
    expect(r.trabalho).toBeCloseTo(25, 9);
  });
});

describe("which length becomes ct", () => {
  it.each([
    ["rad chosen", 21, 25, "rad", { esc: "rad", ct: 21 }],
    ["loc chosen", 21, 25, "loc", { esc: "loc", ct: 25 }],
    ["ambos at exactly 0.5 mm", 21, 21.5, "ambos", { esc: "ambos", ct: 21.5 }],
    ["ambos refused at 0.6 mm", 21, 21.6, "ambos", { erro: "0,5 mm" }],
    ["loc chosen without a locator length", 21, undefined, "loc", { erro: "localizador" }],
    ["no choice, no locator length", 21, undefined, undefined, { esc: "rad", ct: 21 }],
    ["no choice, within 0.5 mm", 21.3, 20.8, undefined, { esc: "ambos", ct: 20.8 }],
    ["no choice, floating noise at the boundary", 21.1 + 0.2, 21.8, undefined, { esc: "ambos", ct: 21.8 }],
    ["no choice, 0.6 mm apart: the user must choose", 21, 21.6, undefined, { erro: "escolha" }],
  ] as const)("%s", (_n, rad, loc, pedida, esperado) => {
    const r = escolher(rad, loc, pedida);
    if ("erro" in esperado) expect((r as { erro: string }).erro).toContain(esperado.erro);
    else expect(r).toEqual(esperado);
  });
});

describe("recording the measurement", () => {
  const base = (d: Dente | undefined, canal: string, quando = "2026-03-10T09:00") => {
    const m = marcas({});
    const medida = medir(m) as Medida;
    return gravarMedida(d, {
      dente: "36", canal, rxId: "rx1", marcas: m, medida, loc: 20.9, escolha: { esc: "ambos", ct: 20.9 }, quando,
      novoId: () => "snovo",
    });
  };

  it("opens a new session with the usual canals and a decimal comma", () => {
    const d = base(undefined, "ML");
    expect(d.sessoes).toHaveLength(1);
    const s = d.sessoes![0]!;
    expect(s).toMatchObject({ id: "snovo", proc: "Acesso e preparo", data: "2026-03-10T09:00" });
    expect(s.canais!.map((c) => c.c)).toEqual(["MV", "ML", "D"]);
    expect(s.canais![1]).toMatchObject({ rad: "21,0", loc: "20,9", ct: "20,9", esc: "ambos" });
    expect(s.canais![1]!.rxm).toMatchObject({ rx: "rx1", lima: 20, recuo: 1, dist: 2, alem: false, apice: { x: 0, y: 110 } });
    expect(s.canais![0]!.ct).toBeUndefined();
  });

  it("carries the last session's canal names into a new session on another day", () => {
    const antes: Dente = { status: "andamento", sessoes: [{ id: "s1", data: "2026-03-01T10:00", proc: "Urgência", canais: [{ c: "M" }, { c: "D", ct: "19,0" }] }] };
    const d = base(antes, "D");
    expect(d.status).toBe("andamento");
    expect(d.sessoes).toHaveLength(2);
    expect(d.sessoes![0]).toEqual(antes.sessoes![0]);
    expect(d.sessoes![1]!.canais!.map((c) => [c.c, c.ct])).toEqual([["M", undefined], ["D", "20,9"]]);
  });

  it("writes into today's session instead of opening another", () => {
    const antes: Dente = { sessoes: [{ id: "s1", data: "2026-03-10T08:00", proc: "Acesso e preparo", canais: [{ c: "MV", lima: "25" }, { c: "ML" }, { c: "D" }] }] };
    const d = base(antes, "MV");
    expect(d.sessoes).toHaveLength(1);
    expect(d.sessoes![0]!.canais![0]).toMatchObject({ c: "MV", lima: "25", ct: "20,9" });
    expect(antes.sessoes![0]!.canais![0]!.ct).toBeUndefined();
  });

  it.each([[20.95, "21,0"], [7, "7,0"], [21.04, "21,0"], [0.25, "0,3"]])("mmTexto(%s)", (n, t) => {
    expect(mmTexto(n)).toBe(t);
  });
});
