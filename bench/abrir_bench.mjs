// Opening a large clinic (20,000 patients, 100,000 appointments) in Chromium at 1366×768
// against the real tavik: the time from the start of navigation to the home screen drawn and
// to the first search result, each as a ratio against JSON.parse of the same "/dados" text in
// the same page; the long tasks after the home screen is drawn; the JavaScript heap after the
// load and the program's resident peak (serving "/dados" alone, to four readers at once while a
// writer saves, and over the page's loads), each as a ratio against the document. Every figure is printed; the run fails only when something
// crashes, never on a time.
//
//   TAVIK_BIN=build/tavik node bench/abrir_bench.mjs [cargas]
import { readFileSync, writeFileSync } from "node:fs";

import { esperar, gravarDados } from "../tests/e2e/apoio.mjs";
import { ATE, naTabela } from "./bancada.mjs";
import { comClinicaGrande, mediana, parseNaPagina } from "./clinica_grande.mjs";

const METAS = { inicio: 3, heap: 2.5, residente: 2, tarefaLonga: 50 };
const CARGAS = Number(process.argv[2] ?? 3);
// after the home screen: long enough for the work left for later to run
const QUIETO_MS = 4000;

const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
const picoResidente = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
// the kernel starts the peak again from what is resident now
const zerarPico = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, "5");

// Before the page's first line: the long tasks, and the moment the home screen and the
// navigation are on the screen (the frame after they are in the document).
function vigiarAbertura() {
  window.__longas = [];
  new PerformanceObserver((l) => window.__longas.push(...l.getEntries().map((e) => ({ inicio: e.startTime, ms: e.duration })))).observe({
    type: "longtask",
    buffered: true,
  });
  const pronto = () => document.querySelector("section.tela.inicio") && !document.querySelector("nav.tabs")?.hidden;
  const obs = new MutationObserver(() => {
    if (!pronto()) return;
    obs.disconnect();
    requestAnimationFrame(() => setTimeout(() => (window.__inicio = performance.now())));
  });
  document.addEventListener("DOMContentLoaded", () => obs.observe(document.body, { childList: true, subtree: true }));
}

await comClinicaGrande(async ({ json, tavik, pagina }) => {
  const documento = Buffer.byteLength(json);
  await pagina.addInitScript(vigiarAbertura);
  const cdp = await pagina.context().newCDPSession(pagina);
  const esperarInicio = () => pagina.waitForFunction(() => window.__inicio !== undefined, null, { timeout: 120_000 });

  // the store is opened by a first read; from there the peak is the one of serving the document
  const lerDados = async () => (await fetch(tavik.url + "dados", { headers: { "X-Tavik": tavik.segredo } })).arrayBuffer();
  await lerDados();
  const residenteAberto = picoResidente(tavik.pid);
  zerarPico(tavik.pid);
  for (let i = 0; i < CARGAS; i++) await lerDados();
  const residenteSoDados = picoResidente(tavik.pid);
  zerarPico(tavik.pid);

  // four windows read the document at once while another saves a record again and again; a read
  // cut short is counted, not thrown
  let cortadas = 0;
  let gravacoes = 0;
  for (let i = 0; i < CARGAS; i++) {
    let lendo = true;
    const escritor = (async () => {
      for (let n = 0; lendo && n < 200; n++, gravacoes++) await gravarDados(tavik, [{ k: "config", id: "bench-escritor", v: { n } }]);
    })();
    const leituras = Array.from({ length: 4 }, () => lerDados().catch(() => cortadas++));
    await Promise.all(leituras);
    lendo = false;
    await escritor;
  }
  const residenteQuatroLeitores = picoResidente(tavik.pid);
  zerarPico(tavik.pid);

  const inicios = [];
  const longas = [];
  const heaps = [];
  for (let i = 0; i < CARGAS; i++) {
    if (i === 0) await pagina.goto(tavik.janela);
    else await pagina.reload();
    await esperarInicio();
    await esperar(QUIETO_MS);
    const { inicio, depois } = await pagina.evaluate(() => ({ inicio: window.__inicio, depois: window.__longas.filter((t) => t.inicio >= window.__inicio) }));
    inicios.push(inicio);
    longas.push(...depois.map((t) => t.ms));
    await cdp.send("HeapProfiler.collectGarbage");
    heaps.push((await cdp.send("Runtime.getHeapUsage")).usedSize);
  }

  // the first search: typed as soon as the home screen is drawn
  const buscas = [];
  for (let i = 0; i < CARGAS; i++) {
    await pagina.reload();
    await esperarInicio();
    buscas.push(
      await pagina.evaluate(async () => {
        document.querySelector('nav.tabs [data-aba="pacientes"]').click();
        const campo = document.querySelector('[data-campo="pac-busca"]');
        campo.value = "maria sil";
        campo.dispatchEvent(new Event("input", { bubbles: true }));
        while (!document.querySelector("#pac-resultados li")) await new Promise((r) => requestAnimationFrame(r));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
        return performance.now();
      }),
    );
  }

  // the reference: parsing the same document in the same page
  const referencia = await parseNaPagina(pagina);
  const residenteServindo = picoResidente(tavik.pid);

  const vezes = (xs) => xs.map((x) => x.toFixed(0)).join(" ");
  console.log(`dados: ${mb(documento)}, 20000 pacientes, 100000 consultas; JSON.parse dos dados ${referencia.toFixed(1)} ms`);
  console.log(
    `tela inicial desenhada: ${vezes(inicios)} ms; mediana ${(mediana(inicios) / referencia).toFixed(2)}× JSON.parse (meta ≤ ${METAS.inicio}×)`,
  );
  console.log(`primeiro resultado da busca: ${vezes(buscas)} ms; mediana ${(mediana(buscas) / referencia).toFixed(2)}× JSON.parse`);
  const acima = longas.filter((ms) => ms > METAS.tarefaLonga);
  console.log(
    `tarefas longas depois da tela inicial (${QUIETO_MS} ms em cada carga): ${longas.length}, ${acima.length} acima de ${METAS.tarefaLonga} ms` +
      (longas.length ? `; a maior ${Math.max(...longas).toFixed(0)} ms` : ""),
  );
  console.log(`heap de JavaScript depois da carga: ${heaps.map(mb).join(" ")}; ${(mediana(heaps) / documento).toFixed(2)}× o documento (meta ≤ ${METAS.heap}×)`);
  console.log(`pico residente do tavik ao abrir os dados: ${mb(residenteAberto)}; ${(residenteAberto / documento).toFixed(2)}× o documento`);
  console.log(
    `pico residente do tavik servindo só "/dados" (${CARGAS} vezes): ${mb(residenteSoDados)}; ${(residenteSoDados / documento).toFixed(2)}× o documento (meta ≤ ${METAS.residente}×)`,
  );
  console.log(
    `pico residente do tavik com 4 leitores de "/dados" e um escritor (${CARGAS} vezes, ${gravacoes} gravações, ${cortadas} leituras cortadas): ` +
      `${mb(residenteQuatroLeitores)}; ${(residenteQuatroLeitores / documento).toFixed(2)}× o documento (meta ≤ ${METAS.residente}×)`,
  );
  console.log(
    `pico residente do tavik nas ${2 * CARGAS} cargas da página: ${mb(residenteServindo)}; ${(residenteServindo / documento).toFixed(2)}× o documento`,
  );
  naTabela("tela inicial desenhada", "JSON.parse", ATE, METAS.inicio, mediana(inicios) / referencia);
  naTabela("heap de JavaScript depois da carga", "o documento", ATE, METAS.heap, mediana(heaps) / documento);
  naTabela("pico residente servindo só /dados", "o documento", ATE, METAS.residente, residenteSoDados / documento);
  naTabela("pico residente com 4 leitores e um escritor", "o documento", ATE, METAS.residente, residenteQuatroLeitores / documento);
});
