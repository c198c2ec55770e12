// The finance screen with a large clinic (20,000 patients, 100,000 appointments, 200,000 plan
// payments, 20,000 entries) in Chromium against the real tavik: the month's summary with what is
// to be received, and the list of open instalments of every patient, each as a ratio against a
// plain JSON.parse of the same data set in the same page. Goal: at most 0.25 each. The page leaves
// the time of each computation in its user timing ("fin.resumo", "fin.parcelas").
//
//   TAVIK_BIN=build/tavik node bench/financeiro_bench.mjs
import { carregada } from "../tests/e2e/apoio.mjs";
import { ATE, naTabela } from "./bancada.mjs";
import { comClinicaGrande, mediana, parseNaPagina } from "./clinica_grande.mjs";

const META = 0.25;
const VEZES = 5;

await comClinicaGrande(async ({ json, tavik, pagina }) => {
  const medidas = (nome) => pagina.evaluate((n) => performance.getEntriesByName(n).map((e) => e.duration), nome);

  // the open instalments are computed once per load of the data (the home screen's notice)
  const parcelas = [];
  for (let i = 0; i < VEZES; i++) {
    await pagina.goto(tavik.janela);
    await carregada(pagina, 120_000);
    await pagina.waitForFunction(() => performance.getEntriesByName("fin.parcelas").length > 0, null, { timeout: 60_000 });
    parcelas.push(...(await medidas("fin.parcelas")));
  }

  // the reference: parsing the same document in the same page
  const referencia = await parseNaPagina(pagina, VEZES);

  // each month shown for the first time computes its summary
  await pagina.locator("nav.tabs").getByRole("tab", { name: "Financeiro" }).click();
  await pagina.getByRole("heading", { level: 1, name: "Financeiro" }).waitFor();
  for (let i = 1; i < VEZES; i++) {
    await pagina.getByRole("button", { name: "Mês anterior" }).click();
    await pagina.waitForFunction((n) => performance.getEntriesByName("fin.resumo").length >= n, i + 1);
  }
  const resumos = await medidas("fin.resumo");

  const linha = (nome, xs) => {
    const m = mediana(xs);
    const razao = m / referencia;
    console.log(`${nome}: mediana ${m.toFixed(1)} ms (${xs.length} medidas); JSON.parse dos dados ${referencia.toFixed(1)} ms: ${razao.toFixed(3)} (meta ${META}${razao <= META ? ", ok" : ", ACIMA"})`);
    naTabela(nome, "JSON.parse", ATE, META, razao);
  };
  console.log(`dados: ${(json.length / 1e6).toFixed(1)} MB, 20000 pacientes, 100000 consultas, 200000 pagamentos, 20000 lançamentos`);
  linha("resumo do mês com o a receber", resumos);
  linha("parcelas em aberto", parcelas);
}, { pagamentos: 200_000, lancamentos: 20_000 });
