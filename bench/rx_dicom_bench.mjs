// Opening a 4000 × 3000 16-bit DICOM radiograph as the viewer does (parse, read the pixels,
// rescale and window to 8-bit grey, the viewer's filter and the canvas's RGBA of the first draw) against DCMTK's dcmj2pnm rendering the same file with the
// same window to a PGM, both measured in this run. Goal: at most 2 × dcmj2pnm.
//
//   node bench/rx_dicom_bench.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { ATE, naTabela } from "./bancada.mjs";

const app = resolve(fileURLToPath(import.meta.url), "../../app");
const exigir = createRequire(join(app, "package.json"));
const { createServer } = await import(exigir.resolve("vite"));
const dicomParser = exigir("dicom-parser");

const META = 2;
const VEZES = 5;
const [COL, LIN] = [4000, 3000];

const vite = await createServer({ root: app, configFile: false, logLevel: "error", server: { middlewareMode: true } });
const pasta = mkdtempSync(join(tmpdir(), "tavik-rx-bench-"));
try {
  const { dicomTeste } = await vite.ssrLoadModule("/src/testes/dicom.ts");
  const { cinza8, quadroDeDicom } = await vite.ssrLoadModule("/src/telas/radiografias/janela.ts");
  const { FILTRO_NEUTRO, rgbaFiltrado } = await vite.ssrLoadModule("/src/telas/radiografias/filtros.ts");
  const valores = new Uint16Array(COL * LIN);
  for (let i = 0; i < valores.length; i++) valores[i] = ((i % COL) * 7 + Math.floor(i / COL) * 13) & 0x0fff;
  const bytes = dicomTeste({ bits: 16, guardados: 12, assinado: false, foto: "MONOCHROME2", valores, colunas: COL, janela: [2048, 3000] });
  const arq = join(pasta, "rx.dcm");
  writeFileSync(arq, bytes);

  const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const tempos = (f) => Array.from({ length: VEZES }, () => {
    const t0 = performance.now();
    f();
    return performance.now() - t0;
  });
  const nosso = mediana(tempos(() => {
    const q = quadroDeDicom(dicomParser.parseDicom(bytes));
    const rgba = rgbaFiltrado(cinza8(q), COL, LIN, FILTRO_NEUTRO);
    if (rgba.length !== COL * LIN * 4) throw new Error("imagem errada");
  }));
  const dcmtk = mediana(tempos(() => execFileSync("dcmj2pnm", ["-q", "+Ww", "2048", "3000", arq, join(pasta, "rx.pgm")])));
  const razao = nosso / dcmtk;
  console.log(`rx dicom 4000x3000x16: viewer/dcmj2pnm = ${razao.toFixed(2)} (meta <= ${META}) ${razao <= META ? "ok" : "ACIMA DA META"}`);
  naTabela("abrir radiografia DICOM 4000×3000", "dcmj2pnm", ATE, META, razao);
} finally {
  await vite.close();
  rmSync(pasta, { recursive: true, force: true });
}
