// The sensor in Chromium against a real tavik, with the stand-in acquisition program installed
// under known programs' names on a mapped drive: the settings "Radiografias do sensor" (a refused
// executable, NanoPix teaching off Windows, the SOPRO link) and a session whose image, taken
// into a watched folder, enters the chart; the session ends 3 minutes later on the page's clock.
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { abrir, BIN, dadosDoPrograma, esperar, esperarQue, fotos, gravarDados, iniciarTavik, novaPagina, relogioDaPagina, pastaNova, vigiar, TRAVOU } from "./apoio.mjs";
import { abrirRadiografias, bytesDoArquivo, tiffCinza } from "./radiografias.mjs";

const COMPUTADOR = { width: 1280, height: 860 };
const FALSO = join(dirname(BIN), "falso-sensor");
const PACIENTE = { id: "p1", nome: "Helena Duarte", nasc: "1988-11-23", sexo: "Feminino" };

/** A C: drive with the stand-in installed as SOPRO Imaging and Planmeca Romexis, and an image folder. */
function maquina() {
  const raiz = pastaNova("tavik-sensor");
  const instalar = (rel) => {
    const destino = join(raiz, "C", "Program Files", ...rel.split("\\"));
    mkdirSync(dirname(destino), { recursive: true });
    copyFileSync(FALSO, destino);
    return destino;
  };
  const sopro = instalar("Sopro Imaging\\SOPRO Imaging.exe");
  const romexis = instalar("Planmeca\\Romexis\\pmbridge\\Program\\DxStart.exe");
  mkdirSync(join(raiz, "C", "Imagens"), { recursive: true });
  const saida = join(raiz, "argumentos.txt");
  const env = { TAVIK_UNIDADES: `C=${join(raiz, "C")},fixa`, ProgramFiles: "C:\\Program Files", TAVIK_FALSO_SENSOR: saida };
  return { raiz, sopro, romexis, saida, env, imagens: join(raiz, "C", "Imagens") };
}

async function postar(tavik, rota, corpo) {
  const r = await fetch(new URL(rota, tavik.url), {
    method: "POST",
    headers: { "X-Tavik": tavik.segredo, "Content-Type": "application/json" },
    body: JSON.stringify(corpo),
  });
  return { status: r.status, corpo: await r.json().catch(() => ({})) };
}

export function registrar(teste, { confirmar, iguais }) {
  teste("radiografias do sensor: executável recusado, ensino só no Windows e o SOPRO ligado ao Tavik", async () => {
    const foto = fotos("radiografias");
    const m = maquina();
    const local = pastaNova("tavik-e2e");
    // SOPRO's own settings of this user, before the link
    const ini = join(local, "SOPRO-Imaging", "SOPRO Imaging.INI");
    mkdirSync(dirname(ini), { recursive: true });
    writeFileSync(ini, "[GERAL]\r\nIdioma=PT\r\n");
    const tavik = await iniciarTavik(m.env, { local });
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.locator("nav.secoes").getByRole("button", { name: "Radiografias do sensor", exact: true }).click();
    const escolha = pagina.getByRole("form", { name: "Programa do sensor" });
    await escolha.getByLabel("SOPRO Imaging").waitFor();

    // another program that is not there: the bridge's sentence as it comes
    await escolha.getByLabel("Outro programa").check();
    await escolha.getByLabel("Programa (.exe)").fill("C:\\Program Files\\Nada\\nada.exe");
    await escolha.getByRole("button", { name: "Salvar a escolha" }).click();
    await escolha.getByRole("alert").getByText("não achei esse programa neste computador; confira o caminho", { exact: true }).waitFor();

    // NanoPix's clicks are taught on Windows only
    await pagina.locator(".rx-nanopix").getByRole("button", { name: "Ensinar" }).first().click();
    await pagina.locator(".rx-nanopix").getByRole("alert").getByText("só no programa do Windows", { exact: true }).waitFor();

    // SOPRO chosen: its command-line link goes from off to "ok"
    await escolha.getByLabel("SOPRO Imaging").check();
    await escolha.getByRole("button", { name: "Salvar a escolha" }).click();
    await escolha.getByText("Escolha salva.").waitFor();
    await escolha.locator("[data-sopro-ligacao]").getByText("desligada").waitFor();
    await escolha.getByRole("button", { name: "Ligar o SOPRO ao Tavik" }).click();
    await escolha.locator("[data-sopro-ligacao]").getByText("ok", { exact: true }).waitFor();
    const texto = readFileSync(ini, "latin1");
    confirmar(/\[CMDLINE\]\r\nMethode=3\r\n/.test(texto), `INI do SOPRO: ${JSON.stringify(texto)}`);
    confirmar(texto.startsWith("[GERAL]\r\nIdioma=PT\r\n"), "o resto do INI mudou");
    await foto(pagina, "configuracoes");
    iguais(await v.violacoes(), [], "violações da política");
  });

  teste("radiografias do sensor: a imagem da sessão entra no prontuário e a sessão para 3 minutos depois", async () => {
    const m = maquina();
    const tif = tiffCinza(32, 24, Array.from({ length: 32 * 24 }, (_, i) => (i * 3) % 256));
    const origem = join(m.raiz, "RX_0001.tif");
    writeFileSync(origem, tif);
    const tavik = await iniciarTavik({ ...m.env, TAVIK_FALSO_SENSOR_IMAGEM: origem, TAVIK_FALSO_SENSOR_PASTA: m.imagens });
    await gravarDados(tavik, [{ k: "patients", id: PACIENTE.id, v: { ...PACIENTE, created: Date.now() } }]);
    iguais((await postar(tavik, "/sensor/escolha", { programa: "romexis", pasta: "C:\\Imagens" })).status, 200, "escolha do Romexis");

    // Romexis is already open (started by hand, without an image)
    const aberto = spawn(m.romexis, [], { env: { ...process.env, TAVIK_FALSO_SENSOR: m.saida + ".manual" }, stdio: "ignore" });
    await esperarQue(() => existsSync(m.saida + ".manual"), "o Romexis aberto à mão");

    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await relogioDaPagina(pagina);
    const pedidos = [];
    pagina.on("request", (r) => {
      const p = new URL(r.url()).pathname;
      if (p.startsWith("/sensor/")) pedidos.push({ p, corpo: r.postData() });
    });
    try {
      await abrir(pagina, tavik, COMPUTADOR);
      await abrirRadiografias(pagina, PACIENTE.nome);
      await pagina.getByLabel("Dentes (até 3, numeração FDI)").fill("19");
      await pagina.getByRole("button", { name: "Tirar radiografias" }).click();
      await pagina.getByRole("alert").getByText("Dente inválido: use a numeração FDI (ex.: 36).").waitFor();
      await pagina.getByLabel("Dentes (até 3, numeração FDI)").fill("36");
      await pagina.getByRole("button", { name: "Tirar radiografias" }).click();

      // the "aberto" question: go on with it open
      await pagina.getByRole("button", { name: "Continuar com ele aberto" }).click();
      const aberturas = () => pedidos.filter((x) => x.p === "/sensor/abrir").map((x) => JSON.parse(x.corpo).assim);
      await esperarQue(() => aberturas().length === 2, "a segunda abertura");
      iguais(aberturas(), [false, true], "assim nas aberturas");

      // the folder's image has no patient of its own: the user says whose it is
      await pagina.getByRole("button", { name: `Sim, são de ${PACIENTE.nome}` }).click({ timeout: TRAVOU });
      await pagina.getByText("1 radiografia recebida.").waitFor();
      await esperarQue(() => pedidos.some((x) => x.p === "/sensor/tavik-frente"), "/sensor/tavik-frente");
      await esperarQue(async () => ((await dadosDoPrograma(tavik)).patients.p1.rx ?? []).length > 0, "a radiografia no programa");
      const rx = (await dadosDoPrograma(tavik)).patients.p1.rx;
      iguais(rx.map((r) => [r.nome, r.dente, r.chave.slice(0, 3)]), [["RX_0001.tif", "36", "ps:"]], "radiografia da sessão");
      confirmar((await bytesDoArquivo(tavik, rx[0].ex)).equals(tif), "os bytes guardados não são os do sensor");

      // 3 minutes without new images on the page's clock, then "/sensor/parar"
      await pagina.clock.runFor(170_000);
      iguais(pedidos.filter((x) => x.p === "/sensor/parar").length, 0, "parar antes dos 3 minutos");
      await pagina.clock.runFor(15_000);
      await esperarQue(() => pedidos.some((x) => x.p === "/sensor/parar"), "/sensor/parar");
      const id = JSON.parse(pedidos.find((x) => x.p === "/sensor/parar").corpo).id;
      confirmar(typeof id === "string" && id.length > 0, "parar sem o id da espera");
      iguais(await v.violacoes(), [], "violações da política");
    } finally {
      writeFileSync(m.saida + ".parar", "");
      writeFileSync(m.saida + ".manual.parar", "");
      aberto.kill();
      await esperar(100);
    }
  }, 120_000);
}
