import { expect, it } from "vitest";

import { COR_BARRA, escolherAparencia } from "./aparencia";

it.each([
  [{}, false, false, null, "completas", COR_BARRA.claro],
  [{}, false, true, null, "completas", COR_BARRA.escuro],
  [{ "tavik-tema": "escuro" }, false, false, "escuro", "completas", COR_BARRA.escuro],
  [{ "tavik-tema": "claro" }, false, true, "claro", "completas", COR_BARRA.claro],
  [{ "tavik-tema": "roxo" }, false, false, null, "completas", COR_BARRA.claro],
  [{ "tavik-animacoes": "desligadas" }, false, false, null, "desligadas", COR_BARRA.claro],
  [{ "tavik-anim-auto": "leves" }, false, false, null, "leves", COR_BARRA.claro],
  [{ "tavik-animacoes": "desligadas", "tavik-anim-auto": "leves" }, false, false, null, "desligadas", COR_BARRA.claro],
  [{ "tavik-animacoes": "desligadas" }, true, false, null, "curtas", COR_BARRA.claro],
] as const)("%j automatizado=%s escuro=%s", (loja, automatizado, escuro, tema, animacoes, cor) => {
  const l: Record<string, string> = loja;
  expect(escolherAparencia((k) => l[k] ?? null, automatizado, escuro)).toEqual({ tema, animacoes, corDaBarra: cor });
});
