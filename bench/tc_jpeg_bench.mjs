// Opening a JPEG-lossless CT series as the Tomografia tab does (parse each file, decode its
// pixels, rescale, build the volume and window the first axial slice) against DCMTK's dcmdjpeg
// decompressing the same files one process each (as a viewer built on it would), both measured in
// this run. Goal: at most 3 × dcmdjpeg.
//
//   node bench/tc_jpeg_bench.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const app = resolve(fileURLToPath(import.meta.url), "../../app");
const exigir = createRequire(join(app, "package.json"));
const { createServer } = await import(exigir.resolve("vite"));
const dicomParser = exigir("dicom-parser");
const { Decoder } = exigir("jpeg-lossless-decoder-js");

const META = 3;
const VEZES = 3;
const [COL, LIN, FATIAS] = [256, 256, 120];

const vite = await createServer({ root: app, configFile: false, logLevel: "error", server: { middlewareMode: true } });
const pasta = mkdtempSync(join(tmpdir(), "tavik-tc-bench-"));
try {
  const { dicomTeste } = await vite.ssrLoadModule("/src/testes/dicom.ts");
  const { lerFatia, montarVolume, cortar } = await vite.ssrLoadModule("/src/telas/tomografia/volume.ts");
  const arquivos = [];
  for (let k = 0; k < FATIAS; k++) {
    const valores = new Uint16Array(COL * LIN);
    for (let i = 0; i < valores.length; i++) valores[i] = ((i % COL) * 5 + Math.floor(i / COL) * 3 + k * 11) & 0x0fff;
    const cru = join(pasta, `c${k}.dcm`);
    writeFileSync(cru, dicomTeste({ bits: 16, guardados: 12, assinado: false, foto: "MONOCHROME2", valores, colunas: COL }));
    const jpeg = join(pasta, `j${k}.dcm`);
    execFileSync("dcmcjpeg", ["-q", "+e1", cru, jpeg]);
    arquivos.push(jpeg);
  }
  const bytes = arquivos.map((a) => new Uint8Array(readFileSync(a)));

  const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const tempos = (f) => Array.from({ length: VEZES }, () => {
    const t0 = performance.now();
    f();
    return performance.now() - t0;
  });
  const nosso = mediana(tempos(() => {
    const dec = new Decoder();
    const fatias = bytes.map((b) => {
      const d = dicomParser.parseDicom(b);
      const f = lerFatia(d, {
        fragmentos: (x) => {
          const el = x.elements.x7fe00010;
          return dicomParser.readEncapsulatedPixelDataFromFragments(x, el, 0, el.fragments.length);
        },
        jpegSemPerda: () => dec,
        jpeg2000: () => undefined,
      });
      if (f.erro) throw new Error(f.erro);
      return f;
    });
    const vol = montarVolume(fatias);
    if (cortar(vol, "axial", 0, 2048, 4096).length !== COL * LIN) throw new Error("corte errado");
  }));
  const dcmtk = mediana(tempos(() => arquivos.forEach((a, k) => execFileSync("dcmdjpeg", ["-q", a, join(pasta, `d${k}.dcm`)]))));
  const razao = nosso / dcmtk;
  console.log(`tc jpeg-lossless ${FATIAS}x${COL}x${LIN}: page/dcmdjpeg = ${razao.toFixed(2)} (meta <= ${META}) ${razao <= META ? "ok" : "ACIMA DA META"}`);
} finally {
  await vite.close();
  rmSync(pasta, { recursive: true, force: true });
}
