// The imaging programs' poll in Chromium against a real tavik, with a NanoPix folder (its sqlite3
// database and an .iosb image), a SOPRO Imaging folder and an Intraoral Sensor tree made here:
// linking the patient brings each program's image into the chart, byte for byte as the program's
// route gave it; the NanoPix DICOM draws as dcmj2pnm renders it; the next polls take nothing twice.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { deflateSync, crc32 } from "node:zlib";

import { abrir, dadosDoPrograma, dataLocal, esperarQue, fotos, gravarDados, iniciarTavik, novaPagina, relogioDaPagina, pastaNova, vigiar, TRAVOU } from "./apoio.mjs";
import { abrirRadiografias, bytesDoArquivo, pixelsDoVisor } from "./radiografias.mjs";

const COMPUTADOR = { width: 1280, height: 860 };
const PACIENTE = { id: "p1", nome: "Marcos Teixeira", nasc: "1979-08-14", sexo: "Masculino", cpf: "52998224725" };

const gravar = (arq, bytes) => {
  mkdirSync(dirname(arq), { recursive: true });
  writeFileSync(arq, bytes);
};

/** An 8-bit grey PNG. */
export function pngCinza(w, h, px) {
  const bloco = (tipo, dados) => {
    const t = Buffer.concat([Buffer.from(tipo, "latin1"), dados]);
    const b = Buffer.alloc(8 + dados.length + 4);
    b.writeUInt32BE(dados.length, 0);
    t.copy(b, 4);
    b.writeUInt32BE(crc32(t), 8 + dados.length);
    return b;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 0, 0, 0, 0], 8);
  const linhas = Buffer.alloc(h * (w + 1));
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) linhas[y * (w + 1) + 1 + x] = px[y * w + x];
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), bloco("IHDR", ihdr), bloco("IDAT", deflateSync(linhas)), bloco("IEND", Buffer.alloc(0))]);
}

/** NanoPix's .iosb before compression: a FlatBuffers root with the acquisition table and the samples. */
function iosb(linhas, colunas, amostras) {
  const b = Buffer.alloc(56);
  b.writeUInt32LE(16, 0);
  b.writeUInt16LE(12, 4);
  b.writeUInt16LE(40, 6);
  b.writeUInt16LE(4, 8);
  b.writeUInt16LE(36, 14);
  b.writeUInt32LE(12, 16);
  const z = 4 + 2 * 33;
  const vt = Buffer.alloc(z + ((4 - (z % 4)) % 4));
  vt.writeUInt16LE(z, 0);
  vt.writeUInt16LE(20, 2);
  [4, 8, 12, 16].forEach((o, i) => vt.writeUInt16LE(o, 4 + 2 * (29 + i)));
  const v = b.length;
  const t = v + vt.length;
  const tab = Buffer.alloc(20);
  tab.writeUInt32LE(t - v, 0);
  tab.writeUInt32LE(linhas, 4);
  tab.writeUInt32LE(colunas, 8);
  tab.writeFloatLE(0.0185, 12);
  tab.writeFloatLE(0.0185, 16);
  b.writeUInt32LE(t - 20, 20);
  const s = t + 20;
  const cab = Buffer.alloc(4);
  cab.writeUInt32LE(amostras.length, 0);
  b.writeUInt32LE(s - 52, 52);
  return Buffer.concat([b, vt, tab, cab, amostras]);
}

function zstd(bytes, pasta) {
  const cru = join(pasta, "iosb.cru");
  writeFileSync(cru, bytes);
  return execFileSync("zstd", ["-q", "-c", cru]);
}

/** The three programs' folders, with one image of this patient each and one of a stranger in NanoPix. */
export function programas() {
  const raiz = pastaNova("tavik-programas");
  const agora = new Date();
  const d2 = (n) => String(n).padStart(2, "0");
  const hoje = dataLocal(agora);

  const np = join(raiz, "PatientData");
  mkdirSync(join(np, "database"), { recursive: true });
  execFileSync("sqlite3", [join(np, "database", "NanoPix.db3"),
    "CREATE TABLE Patient(pk TEXT, id TEXT, first_name TEXT, last_name TEXT, sex TEXT, birthdate TEXT, social_id TEXT, phone TEXT, email TEXT, zipcode TEXT, address TEXT);" +
    "CREATE TABLE Study(pk INTEGER, patient_id TEXT, sop_instance_uid TEXT, image_name TEXT, image_type TEXT, datetime TEXT, created_datetime TEXT, body_part_examined TEXT);" +
    "INSERT INTO Patient VALUES ('P1', '1', 'Marcos', 'Teixeira', 'm', '1979-08-14', '529.982.247-25', '', '', '', '');" +
    "INSERT INTO Patient VALUES ('P2', '2', 'Outra', 'Pessoa', 'f', '1990-01-01', '', '', '', '', '');" +
    `INSERT INTO Study VALUES (1, '1', 'U1', 'IMG1', 'iosb', '${hoje} 09:00:00', '', '36');` +
    `INSERT INTO Study VALUES (2, '2', 'U2', 'IMG2', 'iosb', '${hoje} 09:30:00', '', '');`]);
  const [L, C] = [30, 40];
  const amostras = Buffer.alloc(L * C * 2);
  for (let i = 0; i < L * C; i++) amostras.writeUInt16LE(200 + ((i * 97) % 3800), i * 2);
  gravar(join(np, "1", "IMG1.iosb"), zstd(iosb(L, C, amostras), raiz));
  gravar(join(np, "2", "IMG2.iosb"), zstd(iosb(L, C, amostras.reverse()), raiz));

  const sopro = join(raiz, "Images SOPRO-Imaging");
  gravar(join(sopro, "PATFILE.IDX"), Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from("5;Marcos;Teixeira;14/08/1979\r\n", "utf16le")]));
  const quando = `${d2(agora.getMonth() + 1)}${d2(agora.getDate())}-0800`;
  gravar(join(sopro, `ACQ${agora.getFullYear()}.IDX`), Buffer.from(`${quando};Sensor;a;b;c;d;e;f;5;rx\\sopro1.png\r\n`, "latin1"));
  const pngSopro = pngCinza(16, 8, Array.from({ length: 128 }, (_, i) => i * 2));
  gravar(join(sopro, "rx", "sopro1.png"), pngSopro);

  const al = join(raiz, "Saevo", "Images");
  const hex = [..."Marcos"].map((c) => c.charCodeAt(0).toString(16)).join("");
  gravar(join(al, "Marcos", "auxdata", hex), "v1\n#ptnm#Marcos\n#scnm#Teixeira\n#dtna#1979-08-14\n#docn#529.982.247-25\n");
  const pngAl = pngCinza(20, 10, Array.from({ length: 200 }, (_, i) => 255 - i));
  gravar(join(al, "Marcos", "intraoral.png"), pngAl);

  return { env: { TAVIK_NANOPIX: np, TAVIK_SOPRO: sopro, TAVIK_ALLIAGE: al }, raiz };
}

async function rota(tavik, caminho) {
  const r = await fetch(new URL(caminho, tavik.url), { headers: { "X-Tavik": tavik.segredo } });
  if (!r.ok) throw new Error(`${caminho}: ${r.status}`);
  return Buffer.from(await r.arrayBuffer());
}

export function registrar(teste, { confirmar, iguais }) {
  teste("radiografias dos programas: ligar o paciente traz as imagens uma vez só, e o DICOM do NanoPix desenha como o dcmj2pnm", async () => {
    const foto = fotos("radiografias");
    const p = programas();
    const tavik = await iniciarTavik(p.env);
    await gravarDados(tavik, [
      { k: "patients", id: PACIENTE.id, v: { ...PACIENTE, created: Date.now() } },
      ...["sopro", "nanopix", "alliage"].map((f) => ({ k: "config", id: f, v: { id: f, on: true } })),
    ]);
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await relogioDaPagina(pagina);
    const guardados = [];
    pagina.on("request", (r) => r.method() === "POST" && new URL(r.url()).pathname === "/tomografias/arquivo" && guardados.push(r.url()));
    await abrir(pagina, tavik, COMPUTADOR);
    await abrirRadiografias(pagina, PACIENTE.nome);

    // each program offers its patient by name, birth date and CPF; linking brings the images
    const ofertas = pagina.locator(".rx-ofertas");
    // a patient of the program that is not this one is only offered among the others
    await ofertas.getByText("Ligar a outro paciente dos programas de imagem (1)").click();
    await ofertas.locator(".rx-outros p", { hasText: "Outra Pessoa" }).waitFor({ timeout: TRAVOU });
    for (const nome of ["NanoPix", "SOPRO Imaging", "Intraoral Sensor"]) {
      const linha = ofertas.locator(":scope > p", { hasText: nome });
      await linha.waitFor({ timeout: TRAVOU });
      await linha.getByRole("button", { name: "É este paciente: trazer as radiografias" }).click();
    }
    await esperarQue(async () => ((await dadosDoPrograma(tavik)).patients.p1.rx ?? []).length === 3, "as três radiografias no prontuário", 30_000);
    const dados = await dadosDoPrograma(tavik);
    iguais(Object.fromEntries(["sopro", "nanopix", "alliage"].map((f) => [f, Object.keys(dados.config[f].vinc ?? {})])),
      { sopro: ["p1"], nanopix: ["p1"], alliage: ["p1"] }, "pacientes ligados");
    iguais(dados.config.nanopix.vinc.p1, "P1", "número no NanoPix");
    const rx = Object.fromEntries(dados.patients.p1.rx.map((r) => [r.onde, r]));
    iguais(Object.keys(rx).sort(), ["alliage", "nanopix", "sopro"], "origens");
    iguais(rx.nanopix.dente, "36", "dente do NanoPix");
    for (const f of ["nanopix", "sopro", "alliage"]) {
      const daRota = await rota(tavik, `/${f}/arquivo?chave=${encodeURIComponent(rx[f].chave)}`);
      confirmar((await bytesDoArquivo(tavik, rx[f].ex)).equals(daRota), `o arquivo guardado do ${f} não é o que a rota deu`);
    }
    iguais(guardados.length, 3, "arquivos guardados");

    // the NanoPix image is a DICOM: the viewer draws it as DCMTK does with the file's own window
    await pagina.locator(`.rx-item[data-rx="${rx.nanopix.id}"] .rx-abrir`).click();
    await esperarQue(async () => (await pixelsDoVisor(pagina)).w === 40, "o DICOM no visor");
    const dcm = join(p.raiz, "np.dcm");
    writeFileSync(dcm, await bytesDoArquivo(tavik, rx.nanopix.ex));
    execFileSync("dcmj2pnm", ["-q", "+Wi", "1", dcm, join(p.raiz, "np.pgm")]);
    const pgm = readFileSync(join(p.raiz, "np.pgm"));
    const cab = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(pgm.subarray(0, 64).toString("latin1"));
    iguais([Number(cab[1]), Number(cab[2])], [40, 30], "tamanho no dcmj2pnm");
    const ref = pgm.subarray(cab[0].length);
    const nosso = (await pixelsDoVisor(pagina)).px;
    const pior = nosso.reduce((m, x, i) => Math.max(m, Math.abs(x - ref[i])), 0);
    confirmar(pior <= 1, `DICOM diferente do dcmj2pnm em ${pior}`);
    // the window is used: the image is not flat
    confirmar(Math.max(...nosso) - Math.min(...nosso) >= 10, "DICOM sem contraste");
    await foto(pagina, "dicom");
    await pagina.keyboard.press("Escape");

    // the next polls (60 s and 61 s on the page's clock) take nothing twice
    await pagina.clock.runFor(125_000);
    await pagina.waitForLoadState("networkidle");
    iguais(guardados.length, 3, "arquivos guardados depois das outras rodadas");
    iguais(((await dadosDoPrograma(tavik)).patients.p1.rx ?? []).length, 3, "radiografias depois das outras rodadas");
    iguais(await v.violacoes(), [], "violações da política");
  }, 120_000);
}
