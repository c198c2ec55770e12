import { expect, it } from "vitest";

import { ajusteDe, linkDeAvaliacaoOk, mudarAjuste, resumoDe } from "./ajustes";

it("preenche os padrões de cada tipo", () => {
  expect(ajusteDe({}, "conf")).toMatchObject({ on: false, hora: "10:00", quando: "util" });
  expect(ajusteDe({}, "aniv").hora).toBe("09:00");
  expect(ajusteDe({}, "lemb").horas).toBe(3);
  expect(ajusteDe({}, "aval").dias).toBe(3);
  expect(ajusteDe({ waEnv: { conf: { on: true, hora: "25:00", quando: "ontem" } } }, "conf")).toMatchObject({ on: true, hora: "10:00", quando: "util" });
  expect(resumoDe({})).toEqual({ on: false, hora: "19:00" });
  expect(resumoDe({ resumo: { on: true, hora: "20:15" } })).toEqual({ on: true, hora: "20:15" });
});

it.each([
  ["liga", "conf", "on", true, { conf: { on: true }, aniv: { on: true } }],
  ["troca a hora", "aniv", "hora", "08:30", { aniv: { on: true, hora: "08:30" } }],
  ["hora inválida", "aniv", "hora", "8h", null],
  ["quando", "conf", "quando", "2dias", { conf: { quando: "2dias" }, aniv: { on: true } }],
  ["horas fora da faixa", "lemb", "horas", "30", null],
  ["dias", "aval", "dias", "5", { aval: { dias: 5 }, aniv: { on: true } }],
  ["sem mudança", "aniv", "on", true, null],
] as const)("%s", (_n, k, campo, valor, esperado) => {
  expect(mudarAjuste({ waEnv: { aniv: { on: true } } }, k, campo, valor)).toEqual(esperado);
});

it.each([
  ["https://g.page/r/x", true],
  ["http://x.com", true],
  ["g.page/r/x", false],
  ["javascript:alert(1)", false],
  ["", false],
])("link %s", (link, ok) => expect(linkDeAvaliacaoOk({ reviewLink: link })).toBe(ok));
