// The chart's "Mídias" tab in Chromium against a real tavik, with Chromium's fake camera: a
// photo from the camera, a JPEG file and a three-second video recorded with MediaRecorder are
// stored in the exam store, listed and shown; one is captioned with a tooth and one deleted,
// its file leaving the store.
import { TRAVOU, abrir, dadosDoPrograma, esperar, esperarQue, fotos, gravarDados, iniciarTavik, novaPagina, vigiar } from "./apoio.mjs";
import { abrirRadiografias, bytesDoArquivo } from "./radiografias.mjs";

const COMPUTADOR = { width: 1280, height: 860 };
const PACIENTE = { id: "p1", nome: "Beatriz Nunes", nasc: "1992-04-03", sexo: "Feminino" };

export function registrar(teste, { confirmar, iguais }) {
  teste("mídias: foto da câmera, arquivo JPEG e vídeo de 3 s ficam no programa, ganham dente e legenda e saem ao excluir", async () => {
    const foto = fotos("midias");
    const tavik = await iniciarTavik();
    await gravarDados(tavik, [{ k: "patients", id: PACIENTE.id, v: { ...PACIENTE, created: Date.now() } }]);
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);
    await abrirRadiografias(pagina, PACIENTE.nome);
    await pagina.getByRole("tab", { name: "Mídias" }).click();
    const midias = async () => (await dadosDoPrograma(tavik)).patients.p1.midias ?? [];

    // a JPEG file made by the browser
    const jpeg = Buffer.from(
      await pagina.evaluate(() => {
        const c = document.createElement("canvas");
        c.width = 64;
        c.height = 48;
        const g = c.getContext("2d");
        g.fillStyle = "#c86464";
        g.fillRect(0, 0, 64, 48);
        return c.toDataURL("image/jpeg", 0.9).split(",")[1];
      }),
      "base64",
    );
    await pagina.getByLabel("Etiqueta").selectOption("Final");
    await pagina.getByLabel("Adicionar fotos ou vídeos").setInputFiles({ name: "sorriso final.jpg", mimeType: "image/jpeg", buffer: jpeg });
    await esperarQue(async () => (await midias()).length === 1, "o JPEG no prontuário");
    const arquivo = (await midias())[0];
    iguais([arquivo.arq, arquivo.mime, arquivo.etq, arquivo.onde, arquivo.video], ["sorriso_final.jpg", "image/jpeg", "Final", "arquivo", undefined], "entrada do JPEG");
    confirmar((await bytesDoArquivo(tavik, arquivo.ex)).equals(jpeg), "o JPEG guardado não é o enviado");

    // a photo from the camera
    await pagina.getByRole("button", { name: "Abrir câmera" }).click();
    await esperarQue(() => pagina.evaluate(() => (document.getElementById("md-ao-vivo")?.videoWidth ?? 0) > 0), "a câmera ao vivo");
    await pagina.getByRole("button", { name: "Tirar foto" }).click();
    await esperarQue(async () => (await midias()).length === 2, "a foto da câmera no prontuário");
    const daCamera = (await midias()).find((m) => m.onde === "camera");
    iguais([daCamera.mime, (await bytesDoArquivo(tavik, daCamera.ex)).subarray(0, 3).toString("hex")], ["image/jpeg", "ffd8ff"], "foto da câmera");

    // a three-second video
    await pagina.getByLabel("Vídeo", { exact: true }).check();
    // the recording lasts at least 3 s from when the page shows it started, and at most from
    // the click that starts it to the video being saved, however slow the machine
    const antesDeGravar = Date.now();
    await pagina.getByRole("button", { name: "Gravar vídeo" }).click();
    await pagina.getByRole("button", { name: "Parar gravação" }).waitFor({ timeout: TRAVOU });
    await esperar(3000);
    await pagina.getByRole("button", { name: "Parar gravação" }).click();
    await esperarQue(async () => (await midias()).length === 3, "o vídeo no prontuário");
    const segundos = (Date.now() - antesDeGravar) / 1000;
    const video = (await midias()).find((m) => m.video === true);
    confirmar(video.mime === "video/webm" && video.seg >= 2.9 && video.seg <= segundos + 1, `vídeo: ${JSON.stringify(video)}`);
    const webm = await bytesDoArquivo(tavik, video.ex);
    iguais(webm.subarray(0, 4).toString("hex"), "1a45dfa3", "cabeçalho do WebM");
    await pagina.getByRole("button", { name: "Fechar câmera" }).click();
    // the gallery shows the three, the video with its length
    await esperarQue(async () => (await pagina.locator(".md-item img").count()) === 2 && (await pagina.locator(".md-item video").count()) === 1, "as três na galeria");
    await foto(pagina, "aba");

    // the camera photo gets a tooth and a caption
    await pagina.locator(`.md-item[data-md="${daCamera.id}"] .md-abrir`).click();
    const folha = pagina.locator("#sheet");
    await folha.locator(".md-visor img").waitFor();
    await folha.getByLabel("Dente").fill("19");
    await folha.getByRole("alert").getByText("Dente inválido: use a numeração FDI (ex.: 36).").waitFor();
    await folha.getByLabel("Dente").fill("21");
    await folha.getByLabel("Legenda").fill("Antes do clareamento");
    await esperarQue(async () => {
      const m = (await midias()).find((x) => x.id === daCamera.id);
      return m?.dente === "21" && m?.leg === "Antes do clareamento";
    }, "dente e legenda gravados");
    const registro = (await dadosDoPrograma(tavik)).patients.p1.registro ?? [];
    confirmar(JSON.stringify(registro).includes("Foto clínica") && JSON.stringify(registro).includes("Vídeo clínico"), "auditoria das mídias");
    await foto(pagina, "visor");

    // deleting the video removes its file from the exam store
    await pagina.keyboard.press("Escape");
    await pagina.locator(`.md-item[data-md="${video.id}"] .md-abrir`).click();
    await folha.getByRole("button", { name: "Excluir o vídeo" }).click();
    await folha.getByRole("button", { name: "Excluir", exact: true }).click();
    await esperarQue(async () => (await midias()).length === 2, "o vídeo fora do prontuário");
    await esperarQue(async () => {
      const r = await fetch(new URL(`/tomografias/lista?ex=${video.ex}`, tavik.url), { headers: { "X-Tavik": tavik.segredo } });
      return r.ok && (await r.json()).length === 0;
    }, "o arquivo do vídeo fora do programa");
    iguais(await v.violacoes(), [], "violações da política");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  }, 90_000);
}
