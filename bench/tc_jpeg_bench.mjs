// Opening a JPEG-lossless CT series in the page, in Chromium against the real tavik: from the
// click on the study until its first slice is on the canvas (the files read from the program the
// first time, then from the window's cache; each time parsed, decoded, rescaled, stacked and
// windowed), against DCMTK's dcmdjpeg decompressing the same files one process each (as a viewer
// built on it would), both measured in this run. The phantom is the end-to-end one at full size:
// numpy's 120 slices of 256 × 256, 16 bits, 0.3 mm voxels (a sphere and two cylinders of known
// values), written by dump2dcm and compressed by dcmcjpeg (process 14, selection value 1).
// Goal: at most 3 × dcmdjpeg. Every figure is printed; the run fails only on a crash.
//
//   TAVIK_BIN=build/tavik node bench/tc_jpeg_bench.mjs [voltas]
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { abrir, dadosDoPrograma, esperarQue, fecharNavegador, gravarDados, iniciarTavik, limparTudo, novaPagina, pastaNova } from "../tests/e2e/apoio.mjs";
import { abrirRadiografias } from "../tests/e2e/radiografias.mjs";
import { dumpFatia } from "../tests/e2e/tomografia.mjs";
import { ATE, naTabela } from "./bancada.mjs";

const META = 3;
const VOLTAS = Number(process.argv[2] ?? 5);
const [X, Y, Z, ESP] = [256, 256, 120, 0.3];
const PY = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const PACIENTE = { id: "p1", nome: "Rafael Campos", nasc: "1970-01-20", sexo: "Masculino" };

const FANTOMA = `
import numpy as np, sys
X, Y, Z = ${X}, ${Y}, ${Z}
z, y, x = np.mgrid[0:Z, 0:Y, 0:X]
v = np.zeros((Z, Y, X), dtype=np.int16)
v[(x - 60) ** 2 + (y - 60) ** 2 <= 400] = 1300
v[(x - 196) ** 2 + (y - 196) ** 2 <= 400] = 1700
v[(x - 128) ** 2 + (y - 128) ** 2 + (z - Z // 2) ** 2 <= 50 * 50] = 2000
for k in range(Z):
    v[k].astype('<i2').tofile(f"{sys.argv[1]}/f{k}.raw")
`;

function serieJpeg(d) {
  execFileSync(PY, ["-c", FANTOMA, d]);
  return Array.from({ length: Z }, (_, k) => {
    const dump = join(d, `f${k}.dump`);
    writeFileSync(dump, dumpFatia({ k, X, Y, esp: ESP, raw: join(d, `f${k}.raw`), raiz: "1.2.826.0.1.3680043.9.8" }));
    execFileSync("dump2dcm", ["+te", dump, join(d, `f${k}.dcm`)]);
    execFileSync("dcmcjpeg", ["+e1", join(d, `f${k}.dcm`), join(d, `j${k}.dcm`)]);
    return join(d, `j${k}.dcm`);
  });
}

const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// From the click on "Abrir" to the frame after the axial canvas got the slice's size (the
// canvas is sized and painted in the same task).
function abrirEMedir([id, largura]) {
  return new Promise((pronto) => {
    const t0 = performance.now();
    document.querySelector(`.tc-item[data-tc="${id}"] button[data-act="tc-abrir"]`).click();
    const olhar = () => {
      if (document.getElementById("tc-axial")?.width === largura) pronto(performance.now() - t0);
      else requestAnimationFrame(olhar);
    };
    requestAnimationFrame(olhar);
  });
}

try {
  const d = pastaNova("tavik-tc-bench");
  const arquivos = serieJpeg(d);
  const tavik = await iniciarTavik();
  await gravarDados(tavik, [{ k: "patients", id: PACIENTE.id, v: { ...PACIENTE, created: Date.now() } }]);
  const pagina = await novaPagina();
  await abrir(pagina, tavik, { width: 1280, height: 900 });
  await abrirRadiografias(pagina, PACIENTE.nome);
  await pagina.getByRole("tab", { name: "Tomografia" }).click();
  await pagina
    .getByLabel("Importar tomografia (arquivos DICOM, ZIP ou RAR)")
    .setInputFiles(arquivos.map((f) => ({ name: f.split("/").pop(), mimeType: "application/dicom", buffer: readFileSync(f) })));
  let t;
  await esperarQue(async () => (t = (await dadosDoPrograma(tavik)).patients.p1.tomos?.[0]), "a tomografia importada", 120_000);

  const tempos = [];
  for (let i = 0; i <= VOLTAS; i++) {
    tempos.push(await pagina.evaluate(abrirEMedir, [t.id, X]));
    await pagina.getByRole("button", { name: "Fechar" }).click();
  }
  const [doPrograma, ...doCache] = tempos;

  const dcmtk = mediana(
    Array.from({ length: VOLTAS }, () => {
      const t0 = performance.now();
      arquivos.forEach((a, k) => execFileSync("dcmdjpeg", ["-q", a, join(d, `d${k}.dcm`)]));
      return performance.now() - t0;
    }),
  );
  const linha = (oque, ms) => {
    const r = ms / dcmtk;
    naTabela(`tomografia JPEG ${oque}`, "dcmdjpeg", ATE, META, r);
    return `  ${oque}: ${ms.toFixed(0)} ms = ${r.toFixed(2)} × dcmdjpeg (meta <= ${META}) ${r <= META ? "ok" : "ACIMA DA META"}`;
  };
  console.log(`tc jpeg-lossless ${Z}x${X}x${Y} na página, até o primeiro corte desenhado; dcmdjpeg ${dcmtk.toFixed(0)} ms`);
  console.log(linha("do programa (primeira abertura)", doPrograma));
  console.log(linha(`do cache da janela (mediana de ${VOLTAS})`, mediana(doCache)));
} finally {
  await limparTudo();
  await fecharNavegador();
}
