import { expect, it } from "vitest";

import { configuracaoDaPagina } from "./ambiente";

it.each([
  [{ "tavik-desktop": "1" }, "desktop"],
  [{ "tavik-desktop": "1", "tavik-celular": "1" }, "desktop"],
  [{ "tavik-desktop": "0" }, "navegador"],
  [{ "tavik-celular": "" }, "celular"],
  [{}, "navegador"],
] as const)("%j é %s", (metas, esperado) => {
  const m: Record<string, string> = metas;
  expect(configuracaoDaPagina((nome) => m[nome] ?? null)).toBe(esperado);
});
