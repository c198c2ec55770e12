// npm run build -- <output folder>: loads the TypeScript build through Vite and runs it.
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { runnerImport } from "vite";

const raiz = resolve(fileURLToPath(new URL("..", import.meta.url)));
const saida = resolve(process.argv[2] ?? "dist");
try {
  const { module } = await runnerImport(resolve(raiz, "construcao/construir.ts"));
  await module.construir(raiz, saida);
} catch (e) {
  console.error(e instanceof Error ? e.message : e);
  process.exit(1);
}
