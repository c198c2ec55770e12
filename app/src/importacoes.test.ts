// The page's modules import each other without a cycle: a cycle makes the order in which modules
// start depend on who is imported first, and a screen list that imports itself through a screen
// breaks as soon as one of them reads it while loading.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

const raiz = dirname(fileURLToPath(import.meta.url));
const IMPORTACAO = /^(?:import|export)\s+(type\s+)?[^;]*?\sfrom\s+"(\.[^"]+)";/gms;

function modulos(pasta: string): string[] {
  return readdirSync(pasta).flatMap((n) => {
    const p = join(pasta, n);
    if (statSync(p).isDirectory()) return modulos(p);
    return n.endsWith(".ts") && !n.endsWith(".test.ts") && !n.endsWith(".d.ts") ? [p] : [];
  });
}

/** What each module imports at run time (type-only imports vanish in the build). */
function grafo(arquivos: string[]): Map<string, string[]> {
  const existe = new Set(arquivos);
  return new Map(
    arquivos.map((a) => {
      const deps: string[] = [];
      for (const m of readFileSync(a, "utf8").matchAll(IMPORTACAO)) {
        if (m[1]) continue;
        const alvo = resolve(dirname(a), m[2]!);
        const achado = [alvo + ".ts", join(alvo, "index.ts")].find((c) => existe.has(c));
        if (achado) deps.push(achado);
      }
      return [a, deps];
    }),
  );
}

/** One cycle of the graph, as the modules along it, or null. */
function umCiclo(g: Map<string, string[]>): string[] | null {
  const estado = new Map<string, "aberto" | "feito">();
  const caminho: string[] = [];
  const visitar = (u: string): string[] | null => {
    estado.set(u, "aberto");
    caminho.push(u);
    for (const v of g.get(u) ?? []) {
      if (estado.get(v) === "aberto") return [...caminho.slice(caminho.indexOf(v)), v];
      if (!estado.has(v)) {
        const c = visitar(v);
        if (c) return c;
      }
    }
    caminho.pop();
    estado.set(u, "feito");
    return null;
  };
  for (const u of g.keys()) {
    if (estado.has(u)) continue;
    const c = visitar(u);
    if (c) return c;
  }
  return null;
}

describe("the page's imports", () => {
  it("finds a cycle where there is one", () => {
    const g = new Map([
      ["a", ["b"]],
      ["b", ["c"]],
      ["c", ["a"]],
      ["d", ["a"]],
    ]);
    expect(umCiclo(g)).toEqual(["a", "b", "c", "a"]);
    expect(umCiclo(new Map([["a", ["b"]], ["b", []]]))).toBeNull();
  });

  it("form no cycle", () => {
    const g = grafo(modulos(raiz));
    expect(g.size).toBeGreaterThan(100);
    expect(g.get(join(raiz, "main.ts"))).toContain(join(raiz, "telas", "indice.ts"));
    expect(umCiclo(g)?.map((m) => relative(raiz, m)) ?? null).toBeNull();
  });
});
