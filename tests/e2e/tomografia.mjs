// The chart's "Tomografia" tab in Chromium against a real tavik, with a CT phantom written by
// numpy (a sphere and a cylinder of known values) as a DICOM series by dump2dcm: the explicit
// little-endian files, their JPEG-lossless copy (dcmcjpeg), their JPEG 2000 copy (opj_compress,
// wrapped by pydicom), a ZIP of an implicit little-endian copy and a RAR of the explicit files
// (stored entries, written by rar_guardado.py) each show numpy's planes and maximum-intensity projections after the same window, the ruler
// across the sphere gives its diameter, the stored files are the fixtures' bytes and open again
// after a restart, and deleting the study removes its folder. After the restart, tooth location
// with the native runner's test model (p = x + w, l = x > 0): without model files the page asks
// for the five pieces and runs them in the browser, then with "ia/modelo.json" it runs through
// the program, and with the program's runner missing through the browser again; each time the
// stitched volumes equal numpy's.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";

import { abrir, dadosDoPrograma, esperarQue, fotos, gravarDados, iniciarTavik, novaPagina, pastaNova, vigiar } from "./apoio.mjs";
import { abrirRadiografias } from "./radiografias.mjs";

const COMPUTADOR = { width: 1280, height: 900 };
const PACIENTE = { id: "p1", nome: "Rafael Campos", nasc: "1970-01-20", sexo: "Masculino" };
const PY = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const [X, Y, Z, ESP, RAIO] = [64, 64, 24, 0.3, 8];
const JANELA = [400, 2000];

// The phantom (stored value = HU + 1000): a sphere of HU 1000 at the centre, a cylinder of HU 300
// along z; each slice raw, then the planes the viewer opens on, windowed as DICOM does.
const FANTOMA = `
import numpy as np, sys, json
X, Y, Z, R = ${X}, ${Y}, ${Z}, ${RAIO}
d = sys.argv[1]
z, y, x = np.mgrid[0:Z, 0:Y, 0:X]
v = np.zeros((Z, Y, X), dtype=np.int16)
v[(x - 12) ** 2 + (y - 12) ** 2 <= 16] = 1300
v[(x - 32) ** 2 + (y - 32) ** 2 + (z - Z // 2) ** 2 <= R * R] = 2000
for k in range(Z):
    v[k].astype('<i2').tofile(f"{d}/f{k}.raw")
c, w = ${JANELA[0]}, ${JANELA[1]}
def janela(a):
    a = a.astype(np.float64) - 1000
    g = ((a - (c - 0.5)) / (w - 1) + 0.5) * 255
    g = np.where(a <= c - 0.5 - (w - 1) / 2, 0, np.where(a > c - 0.5 + (w - 1) / 2, 255, g))
    return np.floor(g + 0.5).astype(np.uint8)
janela(v[Z // 2]).tofile(f"{d}/axial.u8")
janela(v[::-1, Y // 2, :]).tofile(f"{d}/coronal.u8")
janela(v[::-1, :, X // 2]).tofile(f"{d}/sagital.u8")
janela(v.max(axis=1)[::-1]).tofile(f"{d}/mip0.u8")
janela(v.max(axis=2)[::-1]).tofile(f"{d}/mip1.u8")
linha = np.nonzero(v[Z // 2, 32] == 2000)[0]
print(json.dumps([int(linha[0]), int(linha[-1])]))
`;

function serie() {
  const d = pastaNova("tavik-tc");
  const bordas = JSON.parse(execFileSync(PY, ["-c", FANTOMA, d]).toString());
  const variantes = { explicito: [], jpeg: [], implicito: [], j2k: [] };
  for (let k = 0; k < Z; k++) {
    // file names out of order: the position orders the series
    const nome = `IM${String((k * 17) % Z).padStart(4, "0")}`;
    const dump = join(d, `${nome}.dump`);
    writeFileSync(dump, dumpFatia({ k, X, Y, esp: ESP, raw: join(d, `f${k}.raw`), raiz: "1.2.826.0.1.3680043.9.7" }));
    const e = join(d, `${nome}.dcm`);
    execFileSync("dump2dcm", ["+te", dump, e]);
    execFileSync("dump2dcm", ["+ti", dump, join(d, `${nome}-i.dcm`)]);
    execFileSync("dcmcjpeg", ["+e1", e, join(d, `${nome}-j.dcm`)]);
    variantes.explicito.push(e);
    variantes.implicito.push(join(d, `${nome}-i.dcm`));
    variantes.jpeg.push(join(d, `${nome}-j.dcm`));
  }
  variantes.j2k = emJpeg2000(variantes.explicito.map((e, k) => [e, join(d, `f${k}.raw`)]));
  const zip = join(d, "serie.zip");
  execFileSync(PY, ["-c", "import sys, zipfile, os\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n    for f in sys.argv[2:]: z.write(f, 'serie/' + os.path.basename(f))", zip, ...variantes.implicito]);
  const rar = join(d, "serie.rar");
  execFileSync(PY, [join(import.meta.dirname, "rar_guardado.py"), "5", rar, ...variantes.explicito.map((f) => `serie/${f.split("/").pop()}=${f}`)]);
  const planos = Object.fromEntries(["axial", "coronal", "sagital", "mip0", "mip1"].map((p) => [p, [...readFileSync(join(d, `${p}.u8`))]]));
  return { d, variantes, zip, rar, planos, bordas };
}

// The slice's pixels as a lossless JPEG 2000 codestream (opj_compress reads little-endian raw as
// ".rawl"), put in the DICOM file by pydicom.
const EMBRULHAR = `
import sys, pydicom
from pydicom.encaps import encapsulate
from pydicom.uid import JPEG2000Lossless
for dcm in sys.argv[1:]:
    base = dcm[:-4]
    ds = pydicom.dcmread(dcm)
    ds.PixelData = encapsulate([open(base + '.j2k', 'rb').read()])
    ds['PixelData'].is_undefined_length = True
    ds['PixelData'].VR = 'OB'
    ds.file_meta.TransferSyntaxUID = JPEG2000Lossless
    ds.save_as(base + '-k.dcm')
`;
function emJpeg2000(arquivos) {
  for (const [dcm, raw] of arquivos) {
    const base = dcm.slice(0, -4);
    copyFileSync(raw, `${base}.rawl`);
    execFileSync("opj_compress", ["-i", `${base}.rawl`, "-o", `${base}.j2k`, "-F", `${X},${Y},1,16,s`], { stdio: "ignore" });
  }
  execFileSync(PY, ["-c", EMBRULHAR, ...arquivos.map(([dcm]) => dcm)]);
  return arquivos.map(([dcm]) => `${dcm.slice(0, -4)}-k.dcm`);
}

// The program's ONNX Runtime, where scripts/instalar.sh keeps it.
const ORT =
  process.env.TAVIK_ORT ??
  join(process.env.TAVIK_CACHE ?? join(process.env.XDG_CACHE_HOME ?? join(homedir(), ".cache"), "tavik"), "onnxruntime-1.22.0", "libonnxruntime.so.1");

// The native runner's test models; the graph with its weights inside, cut in five pieces of more
// than 1 MiB each, is the older five-file model a user may pick.
const CINCO = `
import sys, onnx
from onnx import TensorProto
d = sys.argv[1]
m = onnx.load(d + "/ia/modelo-teste.onnx", load_external_data=False)
pesos = b"".join(open(f"{d}/ia/modelo-teste-pesos-{i}.wasm", "rb").read() for i in (1, 2, 3))
for t in m.graph.initializer:
    if t.data_location == TensorProto.EXTERNAL:
        t.raw_data = pesos
        t.data_location = TensorProto.DEFAULT
        del t.external_data[:]
b = m.SerializeToString()
c = [len(b) * i // 5 for i in range(6)]
for i in range(5):
    open(f"{d}/modelo-{i + 1}.wasm", "wb").write(b[c[i]:c[i + 1]])
`;
function modelosDeTeste() {
  const d = pastaNova("tavik-ia");
  execFileSync(PY, [join(import.meta.dirname, "..", "dictation", "modelos_ia.py"), d]);
  execFileSync(PY, ["-c", CINCO, d]);
  const partes = [1, 2, 3].map((n) => `ia/modelo-teste-pesos-${n}.wasm`);
  const w = new Float32Array(new Uint8Array(Buffer.concat(partes.map((p) => readFileSync(join(d, p))))).buffer);
  return { d, partes, w };
}

const sha = (b) => createHash("sha256").update(b).digest("hex");

/**
 * The dcmtk dump of slice k of a 16-bit CT series of X × Y voxels spaced `esp` mm, its pixels read
 * from `raw`; `dump2dcm +te` turns it into the file. `raiz` keeps each series' instance ids apart.
 */
export function dumpFatia({ k, X, Y, esp, raw, raiz }) {
  return [
    "(0008,0016) UI =CTImageStorage",
    `(0008,0018) UI [${raiz}.${k + 1}]`,
    "(0008,0060) CS [CT]",
    `(0020,0013) IS [${k + 1}]`,
    `(0020,0032) DS [0\\0\\${(k * esp).toFixed(2)}]`,
    "(0020,0037) DS [1\\0\\0\\0\\1\\0]",
    "(0028,0002) US 1",
    "(0028,0004) CS [MONOCHROME2]",
    `(0028,0010) US ${Y}`,
    `(0028,0011) US ${X}`,
    `(0028,0030) DS [${esp}\\${esp}]`,
    "(0028,0100) US 16",
    "(0028,0101) US 16",
    "(0028,0102) US 15",
    "(0028,0103) US 1",
    "(0028,1052) DS [-1000]",
    "(0028,1053) DS [1]",
    `(7fe0,0010) OW =${raw}`,
    "",
  ].join("\n");
}

export function registrar(teste, { confirmar, iguais }) {
  teste("tomografia: cinco variantes da série mostram os planos e a projeção 3D do numpy, a régua mede a esfera, reabre depois de reiniciar e excluir apaga a pasta", async () => {
    const foto = fotos("tomografia");
    const s = serie();
    const tavik = await iniciarTavik();
    await gravarDados(tavik, [{ k: "patients", id: PACIENTE.id, v: { ...PACIENTE, created: Date.now() } }]);
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);
    await abrirRadiografias(pagina, PACIENTE.nome);
    await pagina.getByRole("tab", { name: "Tomografia" }).click();
    let programa = tavik;
    const tomos = async () => (await dadosDoPrograma(programa)).patients.p1.tomos ?? [];
    const canvas = (id) =>
      pagina.evaluate((id) => {
        const c = document.getElementById(id);
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        return Array.from({ length: c.width * c.height }, (_, i) => d[i * 4]);
      }, id);
    const igualAoNumpy = async (id, esperado, oque) => {
      const nosso = await canvas(id);
      iguais(nosso.length, esperado.length, `tamanho de ${oque}`);
      const pior = nosso.reduce((m, x, k) => Math.max(m, Math.abs(x - esperado[k])), 0);
      confirmar(pior <= 1, `${oque} difere do numpy em ${pior}`);
    };

    const importacoes = [
      ["explícito", s.variantes.explicito.map((f) => ({ name: f.split("/").pop(), mimeType: "application/dicom", buffer: readFileSync(f) }))],
      ["JPEG sem perdas", s.variantes.jpeg.map((f) => ({ name: f.split("/").pop(), mimeType: "application/dicom", buffer: readFileSync(f) }))],
      ["ZIP implícito", [{ name: "serie.zip", mimeType: "application/zip", buffer: readFileSync(s.zip) }]],
      ["JPEG 2000", s.variantes.j2k.map((f) => ({ name: f.split("/").pop(), mimeType: "application/dicom", buffer: readFileSync(f) }))],
      ["RAR", [{ name: "serie.rar", mimeType: "application/vnd.rar", buffer: readFileSync(s.rar) }]],
    ];
    const vistas = new Set();
    for (const [i, [nome, arquivos]] of importacoes.entries()) {
      await pagina.getByLabel("Importar tomografia (arquivos DICOM, ZIP ou RAR)").setInputFiles(arquivos);
      await esperarQue(async () => (await tomos()).length === i + 1, `a tomografia ${nome} no prontuário`);
      const t = (await tomos()).find((x) => !vistas.has(x.id));
      vistas.add(t.id);
      iguais([t.dims, t.n], [[X, Y, Z], Z], `dimensões (${nome})`);
      await pagina.locator(`.tc-item[data-tc="${t.id}"] button[data-act="tc-abrir"]`).click();
      await pagina.locator("#tc-axial").waitFor();
      await esperarQue(async () => (await canvas("tc-axial")).length === X * Y, `os planos (${nome})`);
      for (const p of ["axial", "coronal", "sagital"]) await igualAoNumpy(`tc-${p}`, s.planos[p], `o plano ${p} (${nome})`);
      await igualAoNumpy("tc-3d", s.planos.mip0, `a projeção de frente (${nome})`);
      if (i === 0 || nome === "RAR") {
        // the stored files are the fixtures' bytes (the RAR holds the explicit files)
        const lista = await (await fetch(new URL(`/tomografias/lista?ex=${t.ex}`, tavik.url), { headers: { "X-Tavik": tavik.segredo } })).json();
        iguais(lista.length, Z, `arquivos guardados (${nome})`);
        const esperados = new Set(s.variantes.explicito.map((f) => sha(readFileSync(f))));
        for (const a of lista) {
          const r = await fetch(new URL(`/tomografias/arquivo?ex=${t.ex}&n=${a.n}`, tavik.url), { headers: { "X-Tavik": tavik.segredo } });
          confirmar(esperados.has(sha(Buffer.from(await r.arrayBuffer()))), `o arquivo ${a.nome} não é um da série (${nome})`);
        }
      }
      if (i === 0) {
        // the ruler across the sphere's middle row gives its diameter within one voxel
        await pagina.getByRole("button", { name: "Régua" }).click();
        const caixa = await pagina.locator("#tc-axial").boundingBox();
        const [x0, x1] = s.bordas;
        for (const x of [x0, x1 + 1]) await pagina.mouse.click(caixa.x + (x * caixa.width) / X, caixa.y + (32.5 * caixa.height) / Y);
        await esperarQue(async () => (await tomos()).find((x) => x.id === t.id)?.medidas?.length === 1, "a medida guardada");
        const m = (await tomos()).find((x) => x.id === t.id).medidas[0];
        confirmar(Math.abs(m.mm - (2 * RAIO + 1) * ESP) <= ESP, `diâmetro medido ${m.mm} mm`);
        iguais([m.plano, m.corte], ["axial", Z / 2], "plano e corte da medida");
        await foto(pagina, "visor");
        // the 3-D view turned to the side
        await pagina.getByRole("button", { name: "Girar" }).click();
        await esperarQue(async () => (await pagina.locator("#tc-3d").getAttribute("aria-label")).includes("pela esquerda"), "a projeção de lado");
        await igualAoNumpy("tc-3d", s.planos.mip1, "a projeção de lado");
      }
      await pagina.getByRole("button", { name: "Fechar" }).click();
    }
    await foto(pagina, "aba");

    // after a restart the first study opens again from the exam store; the page leaves first,
    // or a round it starts while the program is down is refused
    await pagina.goto("about:blank");
    await tavik.parar();
    const outro = await iniciarTavik({ TAVIK_ORT: ORT }, { local: tavik.local });
    programa = outro;
    await abrir(pagina, outro, COMPUTADOR);
    await abrirRadiografias(pagina, PACIENTE.nome);
    await pagina.getByRole("tab", { name: "Tomografia" }).click();
    const [primeiro] = [...vistas];
    await pagina.locator(`.tc-item[data-tc="${primeiro}"] button[data-act="tc-abrir"]`).click();
    await esperarQue(async () => (await canvas("tc-axial").catch(() => [])).length === X * Y, "a tomografia depois de reiniciar");
    await igualAoNumpy("tc-axial", s.planos.axial, "o plano axial depois de reiniciar");

    // tooth location: the stitched volumes against numpy's x + w and x > 0, x in HU
    const m = modelosDeTeste();
    const falhas = [];
    pagina.on("response", (r) => r.status() >= 500 && falhas.push(new URL(r.url()).pathname));
    const x = new Float32Array(X * Y * Z);
    for (let k = 0; k < Z; k++) new Int16Array(new Uint8Array(readFileSync(join(s.d, `f${k}.raw`))).buffer).forEach((v, i) => (x[k * X * Y + i] = v - 1000));
    const localizar = async (motor, oque) => {
      await pagina.evaluate(() => delete globalThis.tavikDentes);
      await pagina.getByRole("button", { name: "Localizar dentes" }).click();
      await esperarQue(() => pagina.evaluate(() => globalThis.tavikDentes !== undefined), `os dentes localizados (${oque})`);
      await conferirDentes(motor, oque);
    };
    const conferirDentes = async (motor, oque) => {
      const r = await pagina.evaluate(() => ({ motor: tavikDentes.motor, p: Array.from(tavikDentes.p), l: Array.from(tavikDentes.l) }));
      iguais(r.motor, motor, `quem localizou (${oque})`);
      let erros = 0;
      for (let k = 0; k < Z; k++)
        for (let j = 0; j < Y; j++)
          for (let i = 0; i < X; i++) {
            const n = (k * Y + j) * X + i;
            if (r.p[n] !== Math.fround(x[n] + m.w[(k * 160 + j) * 160 + i]) || r.l[n] !== (x[n] > 0 ? 1 : 0)) erros++;
          }
      iguais(erros, 0, `voxels diferentes do numpy (${oque})`);
    };
    await pagina.evaluate(() => delete globalThis.tavikDentes);
    await pagina.getByRole("button", { name: "Localizar dentes" }).click();
    await pagina.getByText("O modelo de análise não está instalado neste computador.").waitFor();
    await foto(pagina, "modelo-falta");
    await pagina.getByLabel("Escolher os cinco arquivos do modelo").setInputFiles(
      [1, 2, 3, 4, 5].map((n) => ({ name: `modelo-${n}.wasm`, mimeType: "application/octet-stream", buffer: readFileSync(join(m.d, `modelo-${n}.wasm`)) })),
    );
    await esperarQue(() => pagina.evaluate(() => globalThis.tavikDentes !== undefined), "os dentes localizados com os cinco arquivos");
    for (let n = 1; n <= 5; n++) iguais(sha(readFileSync(join(tavik.local, "Tavik", "ia", `modelo-${n}.wasm`))), sha(readFileSync(join(m.d, `modelo-${n}.wasm`))), `a peça ${n} instalada`);
    // the program's runner never reads the installed pieces: the browser ran them
    await conferirDentes("navegador", "cinco arquivos");

    const ia = join(tavik.local, "Tavik", "ia");
    mkdirSync(ia, { recursive: true });
    for (const p of ["ia/modelo-teste.onnx", ...m.partes]) copyFileSync(join(m.d, p), join(ia, p.slice(3)));
    writeFileSync(join(ia, "modelo.json"), JSON.stringify({ chave: "teeth-teste", partes: m.partes, grafos: { cpu: "ia/modelo-teste.onnx", gpu: "ia/modelo-teste.onnx" } }));
    await localizar("nativo", "pelo programa");
    await foto(pagina, "dentes");
    await pagina.route("**/ia/nativa/estado", (r) => r.fulfill({ status: 200, contentType: "application/json", body: '{"ok":false}' }));
    await localizar("navegador", "no navegador");
    // the WebAssembly runtime ran in its proxy worker (the runtime's own script as a worker), off the page's thread
    const proxy = pagina.workers().filter((w) => /\/onnxruntime-[^/]+\/ort[^/]*\.js$/.test(new URL(w.url()).pathname));
    iguais(proxy.length, 1, "workers do ONNX runtime");
    await pagina.unroute("**/ia/nativa/estado");
    // the opened study is kept in this browser's cache
    const noCache = (ex) =>
      pagina.evaluate(
        (ex) =>
          new Promise((ok) => {
            const r = indexedDB.open("tavik-ia");
            r.onsuccess = () => {
              const g = r.result.transaction("tomografias").objectStore("tomografias").get(ex);
              g.onsuccess = () => ok(Array.isArray(g.result) ? g.result.length : 0);
              g.onerror = () => ok(-1);
            };
            r.onerror = () => ok(-1);
          }),
        ex,
      );
    const exPrimeiro = (await tomos()).find((x) => x.id === primeiro).ex;
    await esperarQue(async () => (await noCache(exPrimeiro)) === Z, "a tomografia no cache do navegador");

    // deleting a study removes its folder from the exam store
    const primeira = (await tomos()).find((x) => x.id === primeiro);
    const pasta = join(tavik.local, "Tavik");
    confirmar(procurar(pasta, primeira.ex), "a pasta da tomografia não estava lá");
    await pagina.locator(`.tc-item[data-tc="${primeira.id}"] button[data-act="tc-excluir"]`).click();
    await pagina.locator("#sheet").getByRole("button", { name: "Excluir", exact: true }).click();
    await esperarQue(async () => (await tomos()).length === importacoes.length - 1, "a tomografia fora do prontuário");
    await esperarQue(() => !procurar(pasta, primeira.ex), "a pasta da tomografia apagada");
    iguais(await noCache(primeira.ex), 0, "a tomografia apagada do cache do navegador");
    iguais(await v.violacoes(), [], "violações da política");
    // the model's probes may miss, and the program's runner refuses the pieces "/instalar-modelo" stored
    const previstos = new Set(["404: /ia/modelo.json", "404: /ia/modelo-pesos-1.wasm", "404: /ia/modelo-1.wasm", `console: Failed to load resource: the server responded with a status of 500 (Internal Server Error)`]);
    iguais(v.errosSemRotasQueFaltam().filter((e) => !previstos.has(e)), [], "erros na página");
    iguais([...new Set(falhas)], ["/ia/nativa/abrir"], "respostas 500");
  }, 180_000);
}

/** Whether a folder of that name lies anywhere below. */
function procurar(raiz, nome) {
  for (const e of readdirSync(raiz, { withFileTypes: true })) {
    if (!e.isDirectory()) continue;
    if (e.name === nome || procurar(join(raiz, e.name), nome)) return true;
  }
  return false;
}
