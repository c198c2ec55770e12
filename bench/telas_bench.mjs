// The daily screens with a large clinic (20,000 patients, 100,000 appointments) in Chromium
// against the real tavik: the time the patient search takes per keystroke and the time a week
// of the agenda takes to open, each as a ratio against its goal and against a plain JSON.parse
// of the same data set measured in the same page.
//
//   TAVIK_BIN=build/tavik node bench/telas_bench.mjs
import { carregada } from "../tests/e2e/apoio.mjs";
import { medir } from "../tests/e2e/telas.mjs";
import { ATE, naTabela } from "./bancada.mjs";
import { comClinicaGrande, mediana, parseNaPagina } from "./clinica_grande.mjs";

const METAS = { tecla: 50, semana: 200 };

const pior = (xs) => Math.max(...xs);

await comClinicaGrande(async ({ json, tavik, pagina }) => {
  await pagina.goto(tavik.janela);
  await carregada(pagina, 120_000);

  // the reference: parsing the same document in the same page
  const referencia = await parseNaPagina(pagina);

  const r = await medir(pagina, {
    textos: ["maria sil", "joao", "conceicao", "helena costa", "119", "brand", "ana", "pedro oliveira ramos"],
    passos: [...Array(10).fill(1), ...Array(25).fill(-1)],
  });
  const linha = (nome, xs, meta) => {
    const m = mediana(xs);
    console.log(
      `${nome}: mediana ${m.toFixed(1)} ms, pior ${pior(xs).toFixed(1)} ms (${xs.length} medidas); ` +
        `meta ${meta} ms: ${(m / meta).toFixed(3)}; JSON.parse dos dados ${referencia.toFixed(1)} ms: ${(m / referencia).toFixed(3)}`,
    );
    naTabela(nome, `${meta} ms`, ATE, 1, m / meta);
  };
  console.log(`dados: ${(json.length / 1e6).toFixed(1)} MB, 20000 pacientes, 100000 consultas`);
  linha("busca por tecla", r.teclas, METAS.tecla);
  linha("semana da agenda", r.semanas, METAS.semana);
  console.log(`primeira lista de pacientes ${r.lista.toFixed(1)} ms; agenda aberta ${r.agenda.toFixed(1)} ms`);
});
