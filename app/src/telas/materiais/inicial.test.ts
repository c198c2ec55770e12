import { expect, it } from "vitest";

import { CATEGORIAS_MAT, UNIDADES_MAT } from "../../registros/tipos-mat";
import { PROCS_SESSAO } from "../../registros/tipos-paciente";
import { catalogoInicial } from "./inicial";

it("the starter catalogue: 25 items of the offered categories and units, six kits whose lines all name one of them", () => {
  const { itens, kits } = catalogoInicial(1_800_000_000_000, "2026-12-14");
  expect([itens.length, kits.length]).toEqual([25, 6]);
  expect(new Set([...itens, ...kits].map((r) => r.id)).size).toBe(31);
  for (const i of itens) {
    expect(CATEGORIAS_MAT).toContain(i.cat);
    expect(UNIDADES_MAT).toContain(i.un);
    expect(i.min).toBeGreaterThan(0);
  }
  const ids = new Set(itens.map((i) => i.id));
  for (const k of kits) {
    expect(k.itens!.every((l) => ids.has(l.m) && l.q! > 0), k.nome).toBe(true);
    expect(k.procs!.every((p) => (PROCS_SESSAO as readonly string[]).includes(p)), k.nome).toBe(true);
    expect(k.precos!.length, k.nome).toBeGreaterThan(0);
  }
  // every session kind the starter kits name is covered, and molars get a kit of their own
  expect(new Set(kits.flatMap((k) => k.procs))).toEqual(new Set(["Acesso e preparo", "Sessão única (preparo e obturação)", "Troca de medicação", "Obturação", "Retratamento: desobturação", "Urgência"]));
  expect(kits.filter((k) => k.dentes?.includes("mol")).map((k) => k.nome)).toEqual(["Acesso e preparo (molares)"]);
});
