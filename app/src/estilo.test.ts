import { readFileSync } from "node:fs";

import { expect, it } from "vitest";

const css = readFileSync(new URL("./estilo.css", import.meta.url), "utf8");

/** The declarations of the first rule with this selector, one per entry, blanks collapsed. */
function declaracoes(seletor: string): string[] {
  const inicio = css.indexOf(seletor + " {");
  expect(inicio).toBeGreaterThanOrEqual(0);
  const corpo = css.slice(inicio + seletor.length + 2, css.indexOf("}", inicio));
  return corpo
    .split(";")
    .map((d) => d.replace(/\s+/g, " ").trim())
    .filter(Boolean);
}

// the dark theme stands twice (chosen in this browser, or followed from the system)
it("gives the chosen and the system's dark theme the same tokens, and no rule to one alone", () => {
  const escolhido = declaracoes(':root[data-tema="escuro"]');
  expect(escolhido.length).toBeGreaterThan(10);
  expect(declaracoes(':root:not([data-tema="claro"])')).toEqual(escolhido);
  expect(css.match(/\[data-tema="escuro"\]/g)).toHaveLength(1);
  expect(css.match(/:not\(\[data-tema="claro"\]\)/g)).toHaveLength(1);
});
