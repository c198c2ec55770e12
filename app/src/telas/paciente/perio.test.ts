import { describe, expect, it } from "vitest";

import type { Perio } from "../../registros/tipos-paciente";
import { comMedida, lerMedida, novoPerio, resumoPerio, sitiosNaTela } from "./perio-contas";

describe("periodontal chart", () => {
  it("lays sites out distal to mesial on the viewer's left and mesial to distal on the right", () => {
    expect(sitiosNaTela(16, "V")).toEqual([0, 1, 2]);
    expect(sitiosNaTela(26, "V")).toEqual([2, 1, 0]);
    expect(sitiosNaTela(36, "L")).toEqual([5, 4, 3]);
    expect(sitiosNaTela(46, "L")).toEqual([3, 4, 5]);
  });

  it.each([
    ["ps", "3", 3], ["ps", "", null], ["ps", "21", undefined], ["ps", "-1", undefined], ["ps", "2,5", undefined],
    ["mg", "-3", -3], ["mg", "-16", undefined], ["mg", "20", 20],
  ] as const)("reads %s %j as %j", (k, t, v) => expect(lerMedida(k, t)).toBe(v));

  it("changes one measure without touching the chart it came from, and sums up the chart", () => {
    const vazio: Perio = { id: "pe1", data: "2026-03-02", d: {} };
    let p = comMedida(vazio, "16", { k: "ps", i: 0, v: 5 });
    p = comMedida(p, "16", { k: "ps", i: 1, v: 3 });
    p = comMedida(p, "16", { k: "sg", i: 0, v: 1 });
    p = comMedida(p, "26", { k: "ps", i: 2, v: 7 });
    p = comMedida(p, "26", { k: "su", i: 2, v: 1 });
    p = comMedida(p, "36", { k: "ps", i: 0, v: 9 });
    p = comMedida(p, "36", { k: "aus", v: true });
    expect(vazio.d).toEqual({});
    expect(p.d["16"]!.ps).toEqual([5, 3, null, null, null, null]);
    expect(resumoPerio(p)).toEqual({ dentes: 2, sitios: 3, sangramento: 33, supuracao: 33, bolsas4: 2, bolsas6: 1, mediaPs10: 50 });
  });

  it("a new chart keeps the absent teeth of the last one", () => {
    const antes: Perio = { id: "pe1", data: "2026-01-02", d: {} };
    const ultimo = comMedida(comMedida(antes, "18", { k: "aus", v: true }), "17", { k: "ps", i: 0, v: 4 });
    const novo = novoPerio("pe2", "2026-03-02", "pr1", ultimo);
    expect(Object.keys(novo.d)).toEqual(["18"]);
    expect(novo.d["18"]!.aus).toBe(true);
    expect(novo).toMatchObject({ id: "pe2", data: "2026-03-02", prof: "pr1" });
  });
});
