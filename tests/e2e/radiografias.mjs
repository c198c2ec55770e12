// The chart's "Radiografias" tab in Chromium against a real tavik: files (PNG, TIFF) drawn equal
// to their pixels and kept in the exam store across a restart, a camera photo of a film adjusted,
// the viewer's filter and keys, and the working length measured by clicks on a synthetic radiograph.

import { abrir, dadosDoPrograma, esperarQue, fotos, gravarDados, iniciarTavik, novaPagina, vigiar } from "./apoio.mjs";

const COMPUTADOR = { width: 1280, height: 860 };
const PACIENTE = { id: "p1", nome: "Marcos Teixeira", nasc: "1979-08-14", sexo: "Masculino", cpf: "52998224725" };

/** The synthetic radiograph: a grey ramp, a bright file from (100, 40) to (100, 240), the apex 10 px past the tip. */
export const SINTETICA = { w: 200, h: 300, ref: [100, 40], ponta: [100, 240], apice: [100, 250] };
export function pixelSintetico(x, y) {
  if (x >= 98 && x <= 102 && y >= 40 && y <= 240) return 250;
  return 30 + ((x + 2 * y) % 160);
}

/** An uncompressed 8-bit grey TIFF, little-endian, one strip. */
export function tiffCinza(w, h, px) {
  const entradas = [
    [256, 3, 1, w], [257, 3, 1, h], [258, 3, 1, 8], [259, 3, 1, 1], [262, 3, 1, 1],
    [273, 4, 1, 0], [277, 3, 1, 1], [278, 3, 1, h], [279, 4, 1, w * h],
  ];
  const ifd = 8;
  const dados = ifd + 2 + entradas.length * 12 + 4;
  const b = Buffer.alloc(dados + w * h);
  b.write("II", 0, "latin1");
  b.writeUInt16LE(42, 2);
  b.writeUInt32LE(ifd, 4);
  b.writeUInt16LE(entradas.length, ifd);
  entradas.forEach(([tag, tipo, n, v], i) => {
    const o = ifd + 2 + i * 12;
    b.writeUInt16LE(tag, o);
    b.writeUInt16LE(tipo, o + 2);
    b.writeUInt32LE(n, o + 4);
    if (tipo === 3) b.writeUInt16LE(v, o + 8);
    else b.writeUInt32LE(tag === 273 ? dados : v, o + 8);
  });
  Buffer.from(px).copy(b, dados);
  return b;
}

/** The canvas's grey (red channel) of the open viewer, top row first. */
export const pixelsDoVisor = (pagina) =>
  pagina.evaluate(() => {
    const c = document.getElementById("rx-tela");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const r = new Array(c.width * c.height);
    for (let i = 0; i < r.length; i++) r[i] = d[i * 4];
    return { w: c.width, h: c.height, px: r };
  });

export async function abrirRadiografias(pagina, nome) {
  await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
  await pagina.locator(".pac-linha", { hasText: nome }).click();
  await pagina.getByRole("tab", { name: "Radiografias" }).click();
}

export async function bytesDoArquivo(tavik, ex) {
  const r = await fetch(new URL(`/tomografias/arquivo?ex=${ex}&n=0`, tavik.url), { headers: { "X-Tavik": tavik.segredo } });
  if (!r.ok) throw new Error(`/tomografias/arquivo: ${r.status}`);
  return Buffer.from(await r.arrayBuffer());
}

export function registrar(teste, { confirmar, iguais }) {
  const pior = (a, b) => a.reduce((m, v, i) => Math.max(m, Math.abs(v - b[i])), 0);

  teste("radiografias: PNG e TIFF desenham os próprios pixels e ficam no programa, a foto do filme é ajustada e o comprimento de trabalho vai para o canal", async () => {
    const foto = fotos("radiografias");
    const tavik = await iniciarTavik();
    await gravarDados(tavik, [{ k: "patients", id: PACIENTE.id, v: { ...PACIENTE, created: Date.now() } }]);
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);
    await abrirRadiografias(pagina, PACIENTE.nome);

    const { w, h } = SINTETICA;
    const fonte = [];
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) fonte.push(pixelSintetico(x, y));
    // the PNG is made by the browser from those very pixels
    const png = Buffer.from(
      await pagina.evaluate(({ w, h, fonte }) => {
        const c = document.createElement("canvas");
        c.width = w;
        c.height = h;
        const img = new ImageData(w, h);
        fonte.forEach((g, i) => img.data.set([g, g, g, 255], i * 4));
        c.getContext("2d").putImageData(img, 0, 0);
        return c.toDataURL("image/png").split(",")[1];
      }, { w, h, fonte }),
      "base64",
    );
    const tif = tiffCinza(64, 48, Array.from({ length: 64 * 48 }, (_, i) => (i * 7) % 256));

    await pagina.getByLabel("Dente", { exact: true }).fill("36");
    await pagina.getByLabel("Importar arquivos").setInputFiles([
      { name: "lima 36.png", mimeType: "image/png", buffer: png },
      { name: "antiga.tif", mimeType: "image/tiff", buffer: tif },
    ]);
    await esperarQue(async () => ((await dadosDoPrograma(tavik)).patients?.p1?.rx ?? []).length === 2, "as duas radiografias no prontuário");
    const rx = (await dadosDoPrograma(tavik)).patients.p1.rx;
    const porNome = Object.fromEntries(rx.map((r) => [r.nome, r]));
    iguais(Object.keys(porNome).sort(), ["antiga.tif", "lima_36.png"], "nomes guardados");
    iguais([porNome["lima_36.png"].dente, porNome["lima_36.png"].onde, porNome["lima_36.png"].desc], ["36", "arquivo", "Periapical"], "entrada da radiografia");
    confirmar((await bytesDoArquivo(tavik, porNome["lima_36.png"].ex)).equals(png), "o PNG guardado não é o enviado");
    confirmar((await bytesDoArquivo(tavik, porNome["antiga.tif"].ex)).equals(tif), "o TIFF guardado não é o enviado");
    await pagina.locator(".rx-item").first().waitFor();
    await foto(pagina, "aba");

    // the TIFF draws its own pixels
    await pagina.locator(".rx-item", { hasText: "Periapical" }).filter({ hasText: "dente 36" }).first().waitFor();
    const item = (nome) => pagina.locator(`.rx-item[data-rx="${porNome[nome].id}"] .rx-abrir`);
    await item("antiga.tif").click();
    await esperarQue(async () => (await pixelsDoVisor(pagina)).w === 64, "o TIFF no visor");
    iguais(pior((await pixelsDoVisor(pagina)).px, [...tif.subarray(tif.length - 64 * 48)]), 0, "diferença do TIFF");
    await pagina.keyboard.press("Escape");
    await pagina.getByRole("dialog", { name: "Radiografia" }).waitFor({ state: "detached" });

    // the PNG too; key 4 inverts it and the choice is kept in "rxver"
    await item("lima_36.png").click();
    await esperarQue(async () => (await pixelsDoVisor(pagina)).w === w, "o PNG no visor");
    iguais(pior((await pixelsDoVisor(pagina)).px, fonte), 0, "diferença do PNG");
    await pagina.keyboard.press("4");
    await esperarQue(async () => (await pixelsDoVisor(pagina)).px[0] === 255 - fonte[0], "a imagem invertida");
    await esperarQue(async () => (await dadosDoPrograma(tavik)).config?.rxver?.filtro?.inverter === true, "o filtro guardado");
    await pagina.keyboard.press("1");
    await esperarQue(async () => (await pixelsDoVisor(pagina)).px[0] === fonte[0], "a imagem original de novo");

    // working length: reference, tip and apex at their pixels
    await pagina.getByRole("button", { name: "Comprimento de trabalho" }).click();
    const medida = pagina.getByRole("form", { name: "Comprimento de trabalho" });
    await medida.getByLabel("Canal").fill("D");
    await medida.getByLabel("Lima (mm)").fill("20");
    await medida.getByLabel("Recuo (mm)").fill("1");
    await medida.getByLabel("Localizador apical (mm, se mediu)").fill("20,3");
    const caixa = await pagina.locator("#rx-tela").boundingBox();
    for (const [x, y] of [SINTETICA.ref, SINTETICA.ponta, SINTETICA.apice])
      await pagina.mouse.click(caixa.x + (x * caixa.width) / w, caixa.y + (y * caixa.height) / h);
    iguais(await medida.locator("[data-medida=trabalho]").textContent(), "20,0 mm", "comprimento de trabalho");
    iguais(await medida.locator("[data-medida=alem]").textContent(), "aquém do ápice", "posição da lima");
    await foto(pagina, "visor");
    await medida.getByRole("button", { name: "Gravar no dente" }).click();
    await medida.getByRole("status").getByText("Gravado no dente 36, canal D").waitFor();
    await esperarQue(async () => ((await dadosDoPrograma(tavik)).patients.p1.teeth?.["36"]?.sessoes ?? []).length === 1, "a sessão do dente");
    const sessao = (await dadosDoPrograma(tavik)).patients.p1.teeth["36"].sessoes[0];
    iguais([sessao.proc, sessao.canais.map((c) => c.c)], ["Acesso e preparo", ["MV", "ML", "D"]], "sessão nova com os canais de costume");
    const d = sessao.canais[2];
    iguais([d.rad, d.loc, d.esc, d.ct], ["20,0", "20,3", "ambos", "20,3"], "canal D");
    iguais([d.rxm.rx, d.rxm.ref, d.rxm.ponta, d.rxm.apice, d.rxm.lima, d.rxm.recuo, d.rxm.dist, d.rxm.alem],
      [porNome["lima_36.png"].id, { x: 100, y: 40 }, { x: 100, y: 240 }, { x: 100, y: 250 }, 20, 1, 1, false], "medida na radiografia");
    await pagina.keyboard.press("Escape");

    // a camera photo of a film, a panoramic one, adjusted: kept as a grey PNG using the whole range
    await pagina.getByLabel("Formato do filme").selectOption("Panorâmica");
    const palido = Buffer.from(
      await pagina.evaluate(() => {
        const c = document.createElement("canvas");
        [c.width, c.height] = [40, 30];
        const img = new ImageData(40, 30);
        for (let i = 0; i < 1200; i++) img.data.set([100 + (i % 51), 100 + (i % 51), 100 + (i % 51), 255], i * 4);
        c.getContext("2d").putImageData(img, 0, 0);
        return c.toDataURL("image/png").split(",")[1];
      }),
      "base64",
    );
    await pagina.getByLabel("Foto de um filme").setInputFiles({ name: "filme.png", mimeType: "image/png", buffer: palido });
    await esperarQue(async () => ((await dadosDoPrograma(tavik)).patients.p1.rx ?? []).length === 3, "a foto do filme no prontuário");
    const filme = (await dadosDoPrograma(tavik)).patients.p1.rx.find((r) => r.onde === "camera");
    iguais([filme.desc, filme.nome], ["Panorâmica", "filme-filme.png"], "entrada da foto do filme");
    await pagina.locator(`.rx-item[data-rx="${filme.id}"] .rx-abrir`).click();
    await esperarQue(async () => (await pixelsDoVisor(pagina)).w === 40, "a foto do filme no visor");
    const ajustada = (await pixelsDoVisor(pagina)).px;
    iguais([Math.min(...ajustada), Math.max(...ajustada)], [0, 255], "contraste da foto do filme");
    await pagina.keyboard.press("Escape");
    iguais(await v.violacoes(), [], "violações da política");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");

    // after a restart the files are still in the exam store
    await tavik.parar();
    const outra = await iniciarTavik({}, { local: tavik.local });
    iguais((await bytesDoArquivo(outra, porNome["lima_36.png"].ex)).equals(png), true, "PNG depois de reiniciar");
    iguais((await bytesDoArquivo(outra, porNome["antiga.tif"].ex)).equals(tif), true, "TIFF depois de reiniciar");
  }, 120_000);
}

