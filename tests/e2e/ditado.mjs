// Dictation end to end: Chromium's fake microphone plays espeak-ng speech (made and measured with
// sox here), the page cuts it and posts it to a real tavik whose native engine runs the small
// speech set with the ONNX Runtime library; the set's decoder table scripts what it "hears", so
// each sentence's effect on the page and the data can be checked. The wake phrase opens dictation
// with tiny stand-ins of its models. Also the model downloads from a local stand-in repository.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, renameSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { homedir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  carregada, dadosDoPrograma, dataLocal, esperar, esperarQue, fotos, gravarDados, iniciarTavik, navegadorCom, novaPagina, pastaNova, vigiar,
  TRAVOU,
} from "./apoio.mjs";

const aqui = dirname(fileURLToPath(import.meta.url));
const FONTES = join(aqui, "../..");
const PY = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
// the library scripts/instalar.sh keeps in the cache, found as the build finds it
const CACHE = process.env.TAVIK_CACHE ?? (process.env.XDG_CACHE_HOME ? join(process.env.XDG_CACHE_HOME, "tavik") : join(homedir(), ".cache/tavik"));
const ORT = process.env.TAVIK_ORT ?? join(CACHE, "onnxruntime-1.22.0/libonnxruntime.so.1");
const COMPUTADOR = { width: 1366, height: 768 };
const TAXA = 16000;
const BLOCO = 512;
const foto = fotos("ditado");
const AVISO_RECEPCAO = "Na recepção, o ditado entende os comandos de agenda, cadastro e recebimento: o prontuário clínico é dos profissionais.";

const sha256 = (arq) => createHash("sha256").update(readFileSync(arq)).digest("hex");
const NATIVOS = ["encoder_model_int8.onnx", "decoder_model_merged_q4.onnx", "tokenizer.json", "generation_config.json", "config.json"];

/** The small speech set as the native model, and a way to script what it says next. */
function conjuntoDeFala(dir) {
  const conjunto = join(dir, "conjunto");
  execFileSync(PY, [join(FONTES, "tests/dictation/voz_modelo.py"), conjunto]);
  const modelo = join(dir, "modelo");
  mkdirSync(modelo);
  for (const n of [...NATIVOS, "encoder_model_int8.onnx_data"]) symlinkSync(join(conjunto, n), join(modelo, n));
  const tabela = join(dir, "conjuntos.json");
  const nativo = NATIVOS.map((n) => ({ nome: n, remoto: n, sha256: sha256(join(modelo, n)), tam: statSync(join(modelo, n)).size }));
  writeFileSync(tabela, JSON.stringify({ nativo }));
  const dizer = (texto) => {
    const tmp = join(dir, "tabela.tmp");
    execFileSync(PY, [join(aqui, "voz_roteiro.py"), conjunto, tmp, texto]);
    renameSync(tmp, join(modelo, "tabela.bin"));
  };
  return { modelo, tabela, dizer };
}

/** The page's window set (80 bands) saying the text, already in the program's speech folder of a new base folder. */
function conjuntoDaJanela(dir, texto) {
  const conjunto = join(dir, "conjunto-janela");
  execFileSync(PY, [join(FONTES, "tests/dictation/voz_modelo.py"), conjunto, "80"]);
  const tabela = join(dir, "tabela-janela.bin");
  execFileSync(PY, [join(aqui, "voz_roteiro.py"), conjunto, tabela, texto]);
  const local = join(dir, "local");
  const pastaVoz = join(local, "Tavik", "voz");
  execFileSync(PY, [join(aqui, "voz_janela.py"), conjunto, tabela, pastaVoz]);
  const janela = ["encoder_model_int8.onnx", "decoder_model_merged_int8.onnx", "tokenizer.json", "generation_config.json"].map((n) => ({
    nome: n, remoto: n, sha256: sha256(join(pastaVoz, n)), tam: statSync(join(pastaVoz, n)).size,
  }));
  const conjuntos = join(dir, "conjuntos-janela.json");
  writeFileSync(conjuntos, JSON.stringify({ janela }));
  return { local, conjuntos, encoder: readFileSync(join(pastaVoz, "voz-encoder.onnx")) };
}

/** One set override with both tables. */
function juntarConjuntos(a, b) {
  const arq = join(dirname(a), "conjuntos.json");
  writeFileSync(arq, JSON.stringify({ ...JSON.parse(readFileSync(a, "utf8")), ...JSON.parse(readFileSync(b, "utf8")) }));
  return arq;
}

/** espeak-ng speech trimmed of its silences, with 1.5 s of silence before and 4 s after; its speech length in samples. */
function falaGravada(dir, texto) {
  const bruta = join(dir, "bruta.wav");
  const aparada = join(dir, "aparada.wav");
  const wav = join(dir, "fala.wav");
  execFileSync("espeak-ng", ["-v", "pt-br", "-w", bruta, texto]);
  execFileSync("sox", [bruta, "-r", String(TAXA), "-c", "1", "-b", "16", aparada, "silence", "1", "0.01", "1%", "reverse", "silence", "1", "0.01", "1%", "reverse"]);
  const amostras = Number(execFileSync("soxi", ["-s", aparada], { encoding: "utf8" }).trim());
  execFileSync("sox", [aparada, wav, "pad", "1.5", "4"]);
  return { wav, amostras };
}

export function registrar(teste, { confirmar, iguais }) {
  teste("o ditado: F8 manda a fala ao motor do programa e cada frase faz o que diz", async () => {
    const dir = pastaNova("ditado");
    const voz = conjuntoDeFala(dir);
    const fala = falaGravada(dir, "Marcar a paciente Ana Souza amanhã às dez horas.");
    voz.dizer("marcar Ana Souza amanha as 10 restauracao");
    const tavik = await iniciarTavik({ TAVIK_ORT: ORT, TAVIK_VOZ_NAT_PASTA: voz.modelo, TAVIK_VOZ_CONJUNTOS: voz.tabela, TAVIK_VOZ_LIVRE_MB: "0" });
    const agora = Date.now();
    await gravarDados(tavik, [
      { k: "config", id: "perfil", v: { id: "perfil", clinica: "Clínica Bom Dente", hIni: "08:00", hFim: "19:00" } },
      { k: "patients", id: "p1", v: { id: "p1", created: agora, nome: "Ana Souza" } },
      { k: "patients", id: "p2", v: { id: "p2", created: agora, nome: "Bruno Reis" } },
    ]);
    const ctx = await navegadorCom(
      ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${fala.wav}`],
      ["microphone"],
    );
    const pagina = await ctx.newPage();
    const v = await vigiar(pagina);
    const corpos = [];
    let respostas = 0;
    pagina.on("request", (r) => new URL(r.url()).pathname === "/voz/nativo/transcrever" && corpos.push(r.postDataBuffer()?.length ?? 0));
    pagina.on("response", (r) => new URL(r.url()).pathname === "/voz/nativo/transcrever" && respostas++);
    await pagina.setViewportSize(COMPUTADOR);
    await pagina.goto(tavik.janela);
    await carregada(pagina);
    const painel = pagina.locator("aside.voz-painel");
    const folha = pagina.locator("#sheet.aberta");
    const soltar = () => fetch(tavik.url + "voz/nativo/soltar", { method: "POST", headers: { "X-Tavik": tavik.segredo } });
    /** One utterance with F8 on; dictation off again once it was posted and its result shown. */
    const ditar = async (texto) => {
      if (texto) {
        voz.dizer(texto);
        await soltar();
      }
      const antes = corpos.length;
      const respondidas = respostas;
      await pagina.keyboard.press("F8");
      await esperarQue(() => respostas > respondidas, "a fala foi transcrita pelo programa", 30_000);
      await esperarQue(async () => (await painel.locator(".voz-situacao").innerText()) === "Ouvindo", "o texto tratado", 30_000);
      await pagina.keyboard.press("F8");
      return corpos[antes];
    };

    // F8: the utterance the page posts is the speech with 0.4 s before it and 0.8 s after it, within
    // a block; the three loud blocks that start speech lie inside the 0.4 s kept, so up to three
    // blocks of it may come from the speech itself. On a busy machine the fake microphone, which
    // plays in real time, can slip silence into the speech: up to 0.5 s more is taken (the whole
    // recording would be over 4 s more).
    const bytes = await ditar();
    const esperado = (fala.amostras + 0.4 * TAXA + 0.8 * TAXA) * 4;
    confirmar(bytes >= esperado - 4 * BLOCO * 4 && bytes <= esperado + (BLOCO + 0.5 * TAXA) * 4,
      `corpo de ${bytes} bytes, esperado ${esperado} (−4 blocos a +1 bloco e 0,5 s)`);
    // "marcar …" opens the appointment sheet filled in, for the user to check
    await folha.getByRole("heading", { name: "Nova consulta" }).or(folha.locator("form")).first().waitFor();
    await folha.locator(".escolhido").getByText("Ana Souza").waitFor();
    const amanha = new Date();
    amanha.setDate(amanha.getDate() + 1);
    iguais(await folha.locator('input[name="date"]').inputValue(), dataLocal(amanha), "data");
    iguais(await folha.locator('input[name="time"]').inputValue(), "10:00", "hora");
    await foto(pagina, "marcar");
    await pagina.keyboard.press("Escape");

    // with Ana's chart open, a canal sentence fills a session and "desfazer" takes it away
    await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
    await pagina.locator(".pac-linha", { hasText: "Ana Souza" }).click();
    await pagina.getByRole("heading", { level: 1, name: "Ana Souza" }).waitFor();
    await pagina.getByRole("tab", { name: "Odontograma", exact: true }).click();
    await ditar("dente 16 canal MV 21 mm lima 25, irrigacao com hipoclorito");
    await painel.locator(".voz-aplicadas li", { hasText: "Dente 16: sessão “Sessão”, canal MV 21 mm lima 25" }).waitFor();
    await esperarQue(async () => (await dadosDoPrograma(tavik)).patients?.p1?.teeth?.["16"]?.sessoes?.length === 1, "a sessão gravada");
    const sessao = (await dadosDoPrograma(tavik)).patients.p1.teeth["16"].sessoes[0];
    iguais([sessao.canais, sessao.irr, sessao.voz], [[{ c: "MV", ct: "21", lima: "25" }], "hipoclorito", true], "sessão ditada");
    await foto(pagina, "painel");
    await ditar("desfazer");
    await painel.getByText("Desfeito: Dente 16").waitFor();
    await esperarQue(async () => !(await dadosDoPrograma(tavik)).patients?.p1?.teeth?.["16"], "a sessão desfeita");

    // a misheard word arrives corrected
    await ditar("dente 21 molibilidade grau 2");
    await painel.locator(".voz-ouvidos li").last().getByText("dente 21 mobilidade grau 2").waitFor();
    await esperarQue(async () => (await dadosDoPrograma(tavik)).patients?.p1?.teeth?.["21"]?.mob === "2", "a mobilidade gravada");

    // editing the same dictated word twice teaches the pair; "Tirar" takes it back
    await pagina.getByRole("tab", { name: "Anamnese", exact: true }).click();
    const queixa = pagina.locator('textarea[name="queixa"]');
    for (let vez = 1; vez <= 2; vez++) {
      await queixa.focus();
      await ditar(vez === 1 ? "dor depois do ipoclorito" : undefined);
      await painel.getByText("Escrito no campo.").waitFor();
      const texto = await queixa.inputValue();
      confirmar(texto.endsWith("dor depois do ipoclorito"), `campo: ${texto}`);
      await queixa.fill(texto.replace(/ipoclorito$/, "hipoclorito"));
      await queixa.blur();
      await esperarQue(async () => {
        const r = await fetch(tavik.url + "voz/aprendidas", { headers: { "X-Tavik": tavik.segredo } });
        const t = (await r.json()).trocas.find((x) => x.de === "ipoclorito");
        return t?.n === vez && t.aprendida === (vez === 2);
      }, `a troca ${vez}`);
    }
    await painel.getByRole("button", { name: "Ajustes" }).click();
    const par = painel.locator(".voz-aprendidas li", { hasText: "“ipoclorito” → “hipoclorito”" });
    await par.getByText("ativa").waitFor();
    await foto(pagina, "ajustes");
    await par.getByRole("button", { name: "Tirar" }).click();
    await par.waitFor({ state: "detached" });

    // the wake phrase: this version carries none of its three models, so the test hands over the
    // tiny stand-ins (to them any steady sound is "Tavik, anota"); switched on in this browser, the
    // page listens from its start and the speech opens dictation with the beep and its notice
    const chamada = pastaNova("ditado-chamada");
    execFileSync(PY, [join(FONTES, "tests/dictation/chamada_modelos.py"), chamada]);
    await pagina.route("**/ia/chamada-*.onnx", (rota) =>
      rota.fulfill({ status: 200, contentType: "application/octet-stream", body: readFileSync(join(chamada, new URL(rota.request().url()).pathname.split("/").pop())) }),
    );
    await pagina.evaluate(() => localStorage.setItem("tavik-chamada", "1"));
    voz.dizer("teste da chamada");
    await soltar();
    const antesDaChamada = respostas;
    await pagina.reload();
    await carregada(pagina);
    // the sound of a context started without a click waits for the first one
    await pagina.mouse.click(2, 2);
    await painel.getByText("Ouvindo: pode ditar. Desliga sozinho depois de 20 s sem fala.").waitFor({ timeout: TRAVOU });
    await esperarQue(() => respostas > antesDaChamada, "a fala depois da chamada foi transcrita", 30_000);
    await painel.locator(".voz-ouvidos li", { hasText: "teste da chamada" }).waitFor();
    await foto(pagina, "chamada");
    // the switch shows where the models are; switched off, "Abriu sozinho" stops dictation and counts
    await painel.getByRole("button", { name: "Ajustes" }).click();
    const chave = painel.getByLabel("Ligar o ditado ao ouvir “Tavik, anota”");
    confirmar(await chave.isChecked(), "a chamada ligada nos ajustes");
    await painel.getByRole("button", { name: "Mais sensível" }).click();
    await painel.locator(".voz-sens", { hasText: "6" }).waitFor();
    iguais(await pagina.evaluate(() => localStorage.getItem("tavik-chamada-sens")), "6", "sensibilidade guardada");
    await chave.uncheck();
    await painel.getByRole("button", { name: "Abriu sozinho" }).click();
    await esperarQue(async () => (await painel.locator(".voz-situacao").innerText()) === "Ditado desligado", "o ditado desligado");
    await painel.getByText("Abriu sozinho uma vez nesta janela").waitFor();
    iguais(await pagina.evaluate(() => localStorage.getItem("tavik-chamada")), "0", "a chamada desligada");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
    iguais(await v.violacoes(), [], "violações da política");

    // at the reception nothing clinical is applied, whatever chart is open
    const recepcao = await ctx.newPage();
    const vr = await vigiar(recepcao);
    await recepcao.route("**/conta/estado", (rota) =>
      rota.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ papel: "recepcao" }) }),
    );
    await pagina.close();
    await recepcao.setViewportSize(COMPUTADOR);
    await recepcao.goto(tavik.janela);
    await carregada(recepcao);
    const antes = JSON.stringify((await dadosDoPrograma(tavik)).patients.p2);
    voz.dizer("dente 36 carie oclusal");
    await soltar();
    const n = corpos.length;
    recepcao.on("request", (r) => new URL(r.url()).pathname === "/voz/nativo/transcrever" && corpos.push(r.postDataBuffer()?.length ?? 0));
    await recepcao.keyboard.press("F8");
    await recepcao.locator("aside.voz-painel").getByText(AVISO_RECEPCAO).waitFor({ timeout: TRAVOU });
    await recepcao.keyboard.press("F8");
    confirmar(corpos.length > n, "a fala da recepção foi ao programa");
    iguais(JSON.stringify((await dadosDoPrograma(tavik)).patients.p2), antes, "nada clínico na recepção");
    iguais(vr.errosSemRotasQueFaltam(), [], "erros na recepção");
    iguais(await vr.violacoes(), [], "violações da política na recepção");
  }, 300_000);

  /** A chart open in a window whose fake microphone says the sentence, the encoder handed over. */
  async function janelaComFala(tavik, encoder, frase) {
    const fala = falaGravada(pastaNova("ditado-fala"), frase);
    await gravarDados(tavik, [{ k: "patients", id: "p1", v: { id: "p1", created: Date.now(), nome: "Ana Souza" } }]);
    const ctx = await navegadorCom(
      ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${fala.wav}`],
      ["microphone"],
    );
    const pagina = await ctx.newPage();
    const v = await vigiar(pagina);
    // the encoder graph is embedded at build time; this build has none, so the test hands it over
    await pagina.route("**/ia/voz-encoder.onnx", (rota) => rota.fulfill({ status: 200, contentType: "application/octet-stream", body: encoder }));
    const nativo = [];
    pagina.on("request", (r) => new URL(r.url()).pathname.startsWith("/voz/nativo/") && nativo.push(new URL(r.url()).pathname));
    await pagina.setViewportSize(COMPUTADOR);
    await pagina.goto(tavik.janela);
    await carregada(pagina);
    await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
    await pagina.locator(".pac-linha", { hasText: "Ana Souza" }).click();
    await pagina.getByRole("heading", { level: 1, name: "Ana Souza" }).waitFor();
    return { pagina, v, nativo, painel: pagina.locator("aside.voz-painel") };
  }

  teste("o ditado: sem o motor do programa, o modelo na janela dá o mesmo texto", async () => {
    const dir = pastaNova("ditado-janela");
    const j = conjuntoDaJanela(dir, "dente 21 molibilidade grau 2");
    const tavik = await iniciarTavik({ TAVIK_ORT: ORT, TAVIK_VOZ_NATIVA: "0", TAVIK_VOZ_CONJUNTOS: j.conjuntos }, { local: j.local });
    const { pagina, v, nativo, painel } = await janelaComFala(tavik, j.encoder, "Dente vinte e um, mobilidade grau dois.");
    await pagina.keyboard.press("F8");
    await painel.locator(".voz-ouvidos li").getByText("dente 21 mobilidade grau 2").waitFor({ timeout: TRAVOU });
    await pagina.keyboard.press("F8");
    await esperarQue(async () => (await dadosDoPrograma(tavik)).patients?.p1?.teeth?.["21"]?.mob === "2", "a mobilidade gravada");
    iguais(nativo, [], "pedidos ao motor do programa");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
    iguais(await v.violacoes(), [], "violações da política");
  }, 180_000);

  teste("o ditado: com os dois motores, a medida na amostra escolhe o mais rápido", async () => {
    const dir = pastaNova("ditado-medida");
    // the window's model says one thing, the program's another: the text tells who transcribed
    const j = conjuntoDaJanela(dir, "dente 21 mobilidade grau 2");
    const voz = conjuntoDeFala(join(dir, "nativo"));
    voz.dizer("dente 21 mobilidade grau 3");
    const tavik = await iniciarTavik(
      { TAVIK_ORT: ORT, TAVIK_VOZ_NAT_PASTA: voz.modelo, TAVIK_VOZ_CONJUNTOS: juntarConjuntos(j.conjuntos, voz.tabela), TAVIK_VOZ_LIVRE_MB: "0" },
      { local: j.local },
    );
    for (const [porSegundo, texto, melhorFora] of [[1e-6, "dente 21 mobilidade grau 3", "0"], [1e6, "dente 21 mobilidade grau 2", "1"]]) {
      const { pagina, painel, nativo } = await janelaComFala(tavik, j.encoder, "Dente vinte e um, mobilidade grau dois.");
      // the program's measurement as a computer where its engine is very fast, or very slow
      await pagina.route("**/voz/nativo/medir", (rota) =>
        rota.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, motor: "programa", por_s: porSegundo }) }),
      );
      await pagina.keyboard.press("F8");
      await painel.locator(".voz-ouvidos li").getByText(texto).waitFor({ timeout: TRAVOU });
      await pagina.keyboard.press("F8");
      iguais(await pagina.evaluate(() => localStorage.getItem("tavik-voz-melhor-fora")), melhorFora, "a medida guardada");
      iguais(nativo.filter((p) => p === "/voz/nativo/medir").length, 1, "medido uma vez");
      await pagina.context().close();
    }
  }, 240_000);

  teste("o ditado: os botões de baixar os modelos mostram o progresso até ficarem prontos", async () => {
    const dir = pastaNova("ditado-baixar");
    // a repository that sends 64 KiB every 40 ms
    const arquivos = { "janela.bin": Buffer.alloc(2 * 1024 * 1024, 1), "nat/nativo.bin": Buffer.alloc(2 * 1024 * 1024, 2) };
    const srv = createServer(async (req, res) => {
      const b = arquivos[decodeURIComponent(req.url.slice(1))];
      if (!b) return res.writeHead(404).end();
      const ini = Number(/bytes=(\d+)-/.exec(req.headers.range ?? "")?.[1] ?? 0);
      res.writeHead(ini ? 206 : 200, { "Content-Length": b.length - ini, ...(ini ? { "Content-Range": `bytes ${ini}-${b.length - 1}/${b.length}` } : {}) });
      for (let i = ini; i < b.length && !res.destroyed; i += 65536) {
        res.write(b.subarray(i, Math.min(b.length, i + 65536)));
        await esperar(40);
      }
      res.end();
    });
    await new Promise((r) => srv.listen(0, "127.0.0.1", r));
    const url = `http://127.0.0.1:${srv.address().port}/`;
    const tabela = join(dir, "conjuntos.json");
    // each set's files by their path after the set's base address
    const item = (nome, caminho) => ({ nome, remoto: nome, sha256: createHash("sha256").update(arquivos[caminho]).digest("hex"), tam: arquivos[caminho].length });
    writeFileSync(tabela, JSON.stringify({ janela: [item("janela.bin", "janela.bin")], nativo: [item("nativo.bin", "nat/nativo.bin")] }));
    try {
      const tavik = await iniciarTavik({ TAVIK_ORT: ORT, TAVIK_VOZ_CONJUNTOS: tabela, TAVIK_VOZ_FONTE: url, TAVIK_VOZ_NAT_FONTE: url + "nat/", TAVIK_VOZ_NAT_PASTA: join(dir, "nativo") });
      const pagina = await novaPagina();
      const v = await vigiar(pagina);
      await pagina.setViewportSize(COMPUTADOR);
      await pagina.goto(tavik.janela);
      await carregada(pagina);
      // without the program's model, "Ditar" opens the settings and says why
      await pagina.getByRole("button", { name: "Ditar" }).click();
      const painel = pagina.locator("aside.voz-painel");
      await painel.getByText("O ditado precisa do modelo de fala do programa: baixe-o nos ajustes do ditado.").waitFor();
      for (const acao of ["voz-baixar-nativo", "voz-baixar-janela"]) {
        const linha = painel.locator(`[data-conjunto="${acao}"]`);
        await linha.getByRole("button", { name: /^Baixar/ }).click();
        await linha.getByText(/^Baixando: \d+% de 2 MB$/).waitFor({ timeout: TRAVOU });
        if (acao === "voz-baixar-nativo") await foto(pagina, "baixando");
        await linha.getByText("pronto", { exact: true }).waitFor({ timeout: TRAVOU });
      }
      iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
      iguais(await v.violacoes(), [], "violações da política");
    } finally {
      srv.closeAllConnections();
      srv.close();
    }
  });
}
