// What the end-to-end tests stand on: a real tavik in a folder of its own on a free port,
// Debian's chromium with an empty profile, and a static server for the plain-browser page.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { chromium } from "playwright-core";

const aqui = dirname(fileURLToPath(import.meta.url));
export const BIN = resolve(process.env.TAVIK_BIN ?? join(aqui, "../../build/tavik"));
export const DIST = resolve(process.env.TAVIK_APP_DIST ?? join(dirname(BIN), "app-dist"));
export const NUVEM_BIN = resolve(process.env.TAVIK_NUVEM_BIN ?? join(dirname(BIN), "service", "tavik-nuvem"));
// A program that starts the program (tests/windows/tavik_wine.sh for tavik.exe under Wine), given
// the program's path; it ends the program when told to stop.
const LANCADOR = process.env.TAVIK_LANCADOR;
const APP = resolve(aqui, "../../app");
const MODULOS_APP = join(APP, "node_modules");
export const ARTEFATOS = join(aqui, "artefatos");
export const CELULAR = { width: 390, height: 844 };

const ARGUMENTOS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // a camera and a microphone of test patterns, allowed without asking
  "--use-fake-ui-for-media-stream",
  "--use-fake-device-for-media-stream",
];

const limpar = [];
export async function limparTudo() {
  for (const f of limpar.splice(0).reverse()) await f().catch(() => {});
  registros.length = 0;
}

// The logs of the programs the test started, read before their folders go.
const registros = [];

/** The last lines of each program's log, for a test that failed. */
export function finsDosRegistros(linhas = 40) {
  return registros
    .filter((log) => existsSync(log))
    .map((log) => `${log}:\n${readFileSync(log, "utf8").trimEnd().split("\n").slice(-linhas).join("\n")}`);
}

/** Something to undo when the test ends, after what was set up later. */
export const aoLimpar = (f) => limpar.push(f);

export function pastaNova(nome) {
  const p = mkdtempSync(join(tmpdir(), nome + "-"));
  limpar.push(async () => rmSync(p, { recursive: true, force: true }));
  return p;
}

export function portaLivre() {
  return new Promise((pronto, falhou) => {
    const s = createServer();
    s.once("error", falhou);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => pronto(port));
    });
  });
}

export const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
/** Waits ms by the page's own timers: whatever the page timed before for a shorter wait has run
 * by then, however late a loaded machine runs its timers. */
export const esperarNaPagina = (pagina, ms) => pagina.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), ms);
// Every wait is for an event; its limit only catches a hang. A loaded machine slows a sound
// program down many times over, so no limit is below this.
export const TRAVOU = 120_000;
// Asks `condicao` (which may be async) every `passo` ms until it holds; false after TRAVOU.
async function ate(condicao, passo = 25) {
  const fim = Date.now() + TRAVOU;
  for (;;) {
    if (await condicao()) return true;
    if (Date.now() >= fim) return false;
    await esperar(passo);
  }
}

const d2 = (n) => String(n).padStart(2, "0");
// The local date YYYY-MM-DD, as the page reads its days.
export const dataLocal = (d = new Date()) => `${d.getFullYear()}-${d2(d.getMonth() + 1)}-${d2(d.getDate())}`;

// Every session secret the program keeps under its base folder, newest first (with accounts each
// account folder has its own; a normal start renews the one of the folder it opens).
function segredosGuardados(local) {
  const achados = [];
  const andar = (p) => {
    for (const e of readdirSync(p, { withFileTypes: true })) {
      const q = join(p, e.name);
      if (e.isDirectory()) andar(q);
      else if (e.name === "sessao.chave") achados.push({ q, t: statSync(q).mtimeMs });
    }
  };
  if (existsSync(join(local, "Tavik"))) andar(join(local, "Tavik"));
  return achados.sort((a, b) => b.t - a.t).map((a) => readFileSync(a.q, "utf8").trim());
}

// The secret of one account's folder ("(sem conta)" while none is open): what the program takes
// over when it restarts into that folder.
export const segredoDaPasta = (tavik, conta) => readFileSync(join(tavik.local, "Tavik", "Contas", conta, "sessao.chave"), "utf8").trim();

// Whatever tavik answers on the port (a restarted one is not our child) leaves as the tray item does.
async function sairNaPorta(porta, local) {
  for (const segredo of segredosGuardados(local)) {
    const r = await fetch(`http://127.0.0.1:${porta}/sistema/sair`, { method: "POST", headers: { "X-Tavik": segredo } }).catch(() => null);
    if (!r) return;
    if (r.ok) break;
  }
  await ate(async () => !(await fetch(`http://127.0.0.1:${porta}/tavik-ping`).catch(() => null)), 50);
}

// A tavik of its own: LOCALAPPDATA in a new folder (or the folder of an earlier one, to start it
// again on its data) and TAVIK_PORTA on a free port (or the same port as before, so that the
// page's origin and its browser storage stay the same). `parar` closes it as the tray item does;
// `esperarInicio(n)` waits for its n-th start in that folder (a restart into another account
// starts the program again by itself).
// `bin` and `lancador` choose another program (tavik.exe under Wine beside a Linux one, say).
export async function iniciarTavik(extra = {}, opcoes = {}) {
  const local = opcoes.local ?? pastaNova("tavik-e2e");
  // The free port the system named can be taken by another process before the program binds it:
  // then another is chosen. A port the scenario gave stays, as a taken one may be what it tests.
  for (let vez = 1; ; vez++) {
    const porta = opcoes.porta ?? (await portaLivre());
    try {
      return await lancarTavik(extra, { ...opcoes, local, porta });
    } catch (e) {
      if (opcoes.porta != null || vez === 5 || !portaTomada(local, porta)) throw e;
    }
  }
}

// The program's own words when its port was not free.
function portaTomada(local, porta) {
  const log = join(local, "Tavik", "tavik.log");
  const texto = existsSync(log) ? readFileSync(log, "utf8") : "";
  return texto.includes(`outro programa respondeu na porta ${porta} `) || texto.includes(`a porta ${porta} deste computador`);
}

async function lancarTavik(extra, { local, porta, bin = BIN, lancador = LANCADOR }) {
  const log = join(local, "Tavik", "tavik.log");
  const inicios = () => (existsSync(log) ? readFileSync(log, "utf8").split("Tavik iniciado em").length - 1 : 0);
  const antes = inicios();
  const proc = spawn(lancador ?? bin, lancador ? [bin] : [], {
    env: { ...process.env, LOCALAPPDATA: local, TAVIK_PORTA: String(porta), ...extra },
    stdio: "ignore",
  });
  let saiu = false;
  const fim = new Promise((r) => proc.on("exit", r));
  proc.on("exit", () => (saiu = true));
  if (!registros.includes(log)) registros.push(log);
  const encerrar = async () => {
    if (saiu) return sairNaPorta(porta, local);
    // the launcher takes the program down with it before its folder goes
    proc.kill(lancador ? "SIGTERM" : "SIGKILL");
    await fim;
  };
  limpar.push(encerrar);
  const url = `http://127.0.0.1:${porta}/`;
  const esperarInicio = async (n) => {
    if (!(await ate(() => inicios() >= n))) throw new Error(`tavik não iniciou (${bin})`);
    await ate(async () => !!(await fetch(url + "tavik-ping").catch(() => null)));
  };
  if ((await ate(() => saiu || inicios() > antes)) && !saiu) {
    // the program's own window gets the session secret in the address fragment
    const [segredo] = segredosGuardados(local);
    const parar = async () => {
      await fetch(url + "sistema/sair", { method: "POST", headers: { "X-Tavik": segredo } }).catch(() => {});
      await ate(() => saiu);
      if (!saiu) throw new Error("tavik não saiu com /sistema/sair");
    };
    return { url, janela: `${url}#k=${segredo}`, porta, local, segredo, parar, inicios, esperarInicio, pid: proc.pid };
  }
  // a program that never served has nothing to stop, and the port may be another's
  if (saiu) limpar.splice(limpar.indexOf(encerrar), 1);
  throw new Error(`tavik não iniciou (${bin})`);
}

// The real tavik-nuvem in a folder of its own, on a port of its own choosing, in test mode. Accounts
// and members are made by its administrator's commands, the password on standard input.
export async function iniciarNuvem() {
  const pasta = pastaNova("nuvem-e2e");
  const dados = join(pasta, "dados");
  const comando = (args, senha) => {
    const r = spawnSync(NUVEM_BIN, [...args, "--dados", dados], { input: senha + "\n", encoding: "utf8" });
    if (r.status !== 0) throw new Error(`tavik-nuvem ${args.join(" ")}: ${r.stderr}`);
    return r.stdout.trim();
  };
  let proc = null;
  const parar = async () => {
    if (!proc || proc.exitCode !== null) return;
    const fim = new Promise((r) => proc.once("exit", r));
    proc.kill("SIGTERM");
    await fim;
  };
  limpar.push(parar);
  const n = {
    pasta,
    dados,
    url: "",
    criarConta: (email, nome, senha) => comando(["conta", "criar", "--email", email, "--nome", nome], senha),
    criarMembro: (conta, usuario, nome, papel, senha) =>
      comando(["membro", "criar", "--conta", conta, "--usuario", usuario, "--nome", nome, "--papel", papel], senha),
    // the calendar service's Google client: its addresses and id, the secret on standard input
    configurarGagenda: (opcoes, segredo) => comando(["gagenda", ...opcoes], segredo),
    // "whatsapp ...": the shared number's Meta number (token and app secret on standard input, one line each)
    whatsapp: (opcoes, entrada = "") => comando(["whatsapp", ...opcoes], entrada),
    parar,
    // the same port again keeps the address the program was given
    async iniciar(porta = 0, extra = []) {
      proc = spawn(NUVEM_BIN, ["--dados", dados, "--porta", String(porta), "--teste", ...extra], {
        stdio: ["ignore", "pipe", openSync(join(pasta, "servico.log"), "a")],
      });
      const linha = await new Promise((pronto, falhou) => {
        const l = createInterface({ input: proc.stdout });
        l.once("line", pronto);
        proc.once("exit", () => falhou(new Error(`tavik-nuvem não iniciou: ${readFileSync(join(pasta, "servico.log"), "utf8")}`)));
      });
      // "tavik-nuvem ouvindo em http://127.0.0.1:<port>/"
      n.url = /(https?:\/\/[^\s]+?)\/?$/.exec(linha)[1];
      return n;
    },
  };
  return n;
}

// Writes records straight into a running tavik, as the page's queue does.
export async function gravarDados(tavik, mudancas) {
  const r = await fetch(tavik.url + "dados/mudar", {
    method: "POST",
    headers: { "X-Tavik": tavik.segredo, "Content-Type": "application/json" },
    body: JSON.stringify({ mudancas }),
  });
  if (!r.ok) throw new Error(`/dados/mudar: ${r.status} ${await r.text()}`);
}

// The clinic data the program holds now, as a window of that session (by default the first) reads it.
export async function dadosDoPrograma(tavik, segredo = tavik.segredo) {
  const r = await fetch(new URL("/dados", tavik.url), { headers: { "X-Tavik": segredo } });
  if (!r.ok) throw new Error(`/dados: ${r.status}`);
  return (await r.json()).dados ?? {};
}

// Signs in to the vendor's account as the page does; the program's reply.
export async function entrarNaConta(tavik, segredo, usuario, senha) {
  const r = await fetch(new URL("/conta/entrar", tavik.url), {
    method: "POST",
    headers: { "X-Tavik": segredo, "Content-Type": "application/json" },
    body: JSON.stringify({ usuario, senha }),
  });
  const j = await r.json();
  if (!r.ok) throw new Error(`/conta/entrar: ${r.status} ${JSON.stringify(j)}`);
  return j;
}

// Repeats `condicao` (which may be async) until it holds; `ms` is raised to the hang limit.
export async function esperarQue(condicao, oque, ms = TRAVOU) {
  const fim = Date.now() + Math.max(ms, TRAVOU);
  while (Date.now() < fim) {
    if (await condicao()) return;
    await esperar(100);
  }
  throw new Error(`não aconteceu: ${oque}`);
}

// The page has its data and the navigation bar is up.
export const carregada = (pagina, ms = TRAVOU) => pagina.locator("nav.tabs").getByRole("tab", { name: "Início" }).waitFor({ timeout: ms });

// Opens the program's own window at a screen size and waits until it is loaded.
export async function abrir(pagina, tavik, tamanho) {
  await pagina.setViewportSize(tamanho);
  await pagina.goto(tavik.janela);
  await carregada(pagina);
}

// The screenshots of a test, in artefatos/ as "<prefixo>-<nome>.png".
export function fotos(prefixo) {
  mkdirSync(ARTEFATOS, { recursive: true });
  return (pagina, nome) => pagina.screenshot({ path: join(ARTEFATOS, `${prefixo}-${nome}.png`) });
}

// Chromium with a new empty profile, one for the whole run (each test has its own tavik, so
// its own origin); nothing leaves this machine: requests to other hosts are aborted unless a
// page answers them itself.
let contexto = null;
let perfil = null;
export async function fecharNavegador() {
  if (contexto) await contexto.close().catch(() => {});
  if (perfil) rmSync(perfil, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  contexto = null;
  perfil = null;
}

/**
 * Puts the page's clock under the test's control. The clock belongs to the browser context that
 * the scenarios share, so the browser is closed when the test ends: the next one gets real time.
 */
export async function relogioDaPagina(pagina, opcoes) {
  await pagina.clock.install(opcoes);
  aoLimpar(fecharNavegador);
}

export async function novaPagina() {
  if (!contexto) {
    perfil = mkdtempSync(join(tmpdir(), "tavik-perfil-"));
    contexto = await chromium.launchPersistentContext(perfil, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: ARGUMENTOS,
    });
    await contexto.route(
      (url) => url.hostname !== "127.0.0.1" && url.hostname !== "localhost",
      (rota) => rota.abort("internetdisconnected"),
    );
    contexto.setDefaultTimeout(TRAVOU);
  }
  const pagina = await contexto.newPage();
  limpar.push(() => pagina.close());
  return pagina;
}

// A Chromium of its own with extra switches (a fake microphone, say), closed with the test.
export async function navegadorCom(args, permissoes = []) {
  const dir = mkdtempSync(join(tmpdir(), "tavik-perfil-"));
  const ctx = await chromium.launchPersistentContext(dir, { executablePath: "/usr/bin/chromium", headless: true, args: [...ARGUMENTOS, ...args] });
  await ctx.route(
    (url) => url.hostname !== "127.0.0.1" && url.hostname !== "localhost",
    (rota) => rota.abort("internetdisconnected"),
  );
  ctx.setDefaultTimeout(TRAVOU);
  if (permissoes.length) await ctx.grantPermissions(permissoes);
  limpar.push(async () => {
    await ctx.close().catch(() => {});
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });
  return ctx;
}

// Watches a page for policy violations, script errors and console errors from its first line.
export async function vigiar(pagina) {
  const erros = [];
  await pagina.addInitScript(() => {
    window.__violacoes = [];
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__violacoes.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  pagina.on("pageerror", (e) => erros.push("erro: " + e.message));
  pagina.on("console", (m) => {
    if (m.type() === "error") erros.push("console: " + m.text());
  });
  const faltas = [];
  pagina.on("response", (r) => r.status() === 404 && faltas.push(new URL(r.url()).pathname));
  return {
    erros,
    // every route the page asks for is there: a 404 is named by its path
    errosSemRotasQueFaltam: () => [...erros.filter((e) => !e.includes("status of 404")), ...faltas.map((p) => "404: " + p)],
    violacoes: () => pagina.evaluate(() => window.__violacoes),
  };
}

const TIPOS = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm" };

// The page built for a plain browser, served from a folder like any web host would.
export async function servirNavegador() {
  const pasta = join(DIST, "navegador");
  const pedidos = [];
  const srv = createServer((req, res) => {
    pedidos.push(req.url);
    const caminho = req.url === "/" ? "/index.html" : req.url.split("?")[0];
    const arq = join(pasta, caminho);
    if (!arq.startsWith(pasta) || !existsSync(arq)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TIPOS[extname(arq)] ?? "application/octet-stream" });
    res.end(readFileSync(arq));
  });
  const porta = await portaLivre();
  await new Promise((r) => srv.listen(porta, "127.0.0.1", r));
  limpar.push(
    () =>
      new Promise((r) => {
        srv.close(r);
        srv.closeAllConnections();
      }),
  );
  return { url: `http://127.0.0.1:${porta}/`, pedidos };
}

// The public CDN as it answers: the npm package's file, byte for byte, with CORS.
function arquivoDoPacote(pacote, versao, caminho) {
  const candidatos = [join(MODULOS_APP, pacote)];
  for (const d of readdirSync(MODULOS_APP)) {
    const aninhado = join(MODULOS_APP, d, "node_modules", pacote);
    if (existsSync(aninhado)) candidatos.push(aninhado);
  }
  for (const raiz of candidatos) {
    const pj = join(raiz, "package.json");
    if (existsSync(pj) && JSON.parse(readFileSync(pj, "utf8")).version === versao && existsSync(join(raiz, caminho)))
      return join(raiz, caminho);
  }
  return null;
}

export async function cdnLocal(pagina, alterar = () => null) {
  await pagina.route("https://cdn.jsdelivr.net/npm/**", (rota) => {
    const m = /^\/npm\/((?:@[^/]+\/)?[^@/]+)@([^/]+)\/(.+)$/.exec(new URL(rota.request().url()).pathname);
    const arq = m && arquivoDoPacote(m[1], m[2], m[3]);
    if (!arq) return rota.fulfill({ status: 404, body: "não há" });
    const corpo = readFileSync(arq);
    return rota.fulfill({
      status: 200,
      headers: { "Access-Control-Allow-Origin": "*", "Content-Type": TIPOS[extname(arq)] ?? "application/octet-stream" },
      body: alterar(m[1], corpo) ?? corpo,
    });
  });
}

// A module of the web app (a path under app/) loaded in Node as the page's build reads it, for the
// checks that hand the page's own output to the real program.
export async function moduloDaPagina(arquivo) {
  const { runnerImport } = await import(pathToFileURL(join(MODULOS_APP, "vite/dist/node/index.js")).href);
  return (await runnerImport(join(APP, arquivo), { root: APP, logLevel: "error" })).module;
}

// The PDF writer the page's documents use, in its Node build.
export const pdfDaPagina = async () => (await import(pathToFileURL(join(MODULOS_APP, "jspdf/dist/jspdf.node.min.js")).href)).jsPDF;
