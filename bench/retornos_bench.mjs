// The recall list with a large clinic (20,000 patients, 100,000 appointments, years of visits,
// follow-ups, root canals and budgets) in Chromium against the real tavik: the full build of the
// list (after a settings change) and its rebuild after one patient's edit, each as a ratio
// against a plain JSON.parse of the same data set measured in the same page. Both are measured
// as the click on "Início" that draws the list, less the same click when nothing changed.
//
//   TAVIK_BIN=build/tavik node bench/retornos_bench.mjs
import { carregada } from "../tests/e2e/apoio.mjs";
import { ATE, naTabela } from "./bancada.mjs";
import { comClinicaGrande, parseNaPagina } from "./clinica_grande.mjs";

const METAS = { inteira: 1, edicao: 0.02 };
const VEZES = 7;

await comClinicaGrande(async ({ json, tavik, pagina }) => {
  await pagina.goto(tavik.janela);
  await carregada(pagina, 120_000);
  await pagina.locator("section.retornos").waitFor({ timeout: 120_000 });
  const parse = await parseNaPagina(pagina);

  const r = await pagina.evaluate(async (vezes) => {
    const quadro = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok)));
    const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const clicar = async (seletor) => {
      document.querySelector(seletor).click();
      await quadro();
    };
    const inicio = async () => {
      const t0 = performance.now();
      document.querySelector('nav.tabs [data-aba="inicio"]').click();
      void document.body.offsetHeight;
      const t = performance.now() - t0;
      await quadro();
      return t;
    };
    const medir = async (antes) => {
      const xs = [];
      for (let i = 0; i < vezes; i++) {
        await antes(i);
        xs.push(await inicio());
      }
      return mediana(xs);
    };
    // nothing changed: the home screen's own drawing
    const nada = await medir(() => clicar('nav.tabs [data-aba="agenda"]'));
    // a settings change: the whole list again
    const inteira = await medir(async (i) => {
      await clicar('[data-act="config"]');
      await clicar('[data-act="secao"][data-secao="ret"]');
      const s = document.querySelector('[data-campo="cfg-ret-proc"]');
      s.value = i % 2 ? "6" : "4";
      s.dispatchEvent(new Event("input", { bubbles: true }));
      await quadro();
    });
    // one patient's edit: only that patient again
    const edicao = await medir(async (i) => {
      document.querySelector(".lista-retornos [data-act=rt-ficha]").click();
      await quadro();
      await clicar('#ficha-aba-dados');
      const obs = document.querySelector('textarea[name="obs"][data-campo="pac-campo"]');
      obs.value = `nota ${i}`;
      obs.dispatchEvent(new Event("input", { bubbles: true }));
      await quadro();
    });
    return { nada, inteira, edicao, itens: document.querySelectorAll(".lista-retornos li").length };
  }, VEZES);

  const liquido = (t) => Math.max(0, t - r.nada);
  console.log(`dados: ${(json.length / 1e6).toFixed(1)} MB, 20000 pacientes, 100000 consultas; JSON.parse ${parse.toFixed(1)} ms`);
  console.log(`início sem mudança: ${r.nada.toFixed(1)} ms`);
  for (const [nome, t, meta] of [["lista inteira", r.inteira, METAS.inteira], ["depois de editar um paciente", r.edicao, METAS.edicao]]) {
    console.log(`${nome}: ${t.toFixed(1)} ms (${liquido(t).toFixed(1)} ms da lista); razão ${(liquido(t) / parse).toFixed(4)}, meta ${meta}`);
    naTabela(`retornos, ${nome}`, "JSON.parse", ATE, meta, liquido(t) / parse);
  }
});
