// The text of a sample of screens of the large clinic (the home screen, a search, a chart, the
// agenda's day and week) at a fixed moment, so that two builds of the program can be compared:
// a change to how the page starts must not change what it shows.
//
//   TAVIK_BIN=<antigo>/tavik node tests/e2e/telas-texto.mjs antes.json
//   TAVIK_BIN=<novo>/tavik node tests/e2e/telas-texto.mjs depois.json
//   node tests/e2e/telas-texto.mjs --comparar antes.json depois.json
import { readFileSync, writeFileSync } from "node:fs";

import { gerarDados } from "../../tools/clinica/gerar.mjs";
import { carregada, dataLocal, fecharNavegador, limparTudo, novaPagina, TRAVOU } from "./apoio.mjs";
import { iniciarTavikComDados } from "./telas.mjs";

const HOJE = dataLocal();
// mid-morning: part of today's agenda is past, part to come
const AGORA = new Date(`${HOJE}T10:17:00`);

async function textos() {
  const tavik = await iniciarTavikComDados(gerarDados({ hoje: HOJE }));
  const pagina = await novaPagina();
  await pagina.setViewportSize({ width: 1366, height: 768 });
  await pagina.clock.setFixedTime(AGORA);
  await pagina.goto(tavik.janela);
  await carregada(pagina, 120_000);
  const app = () => pagina.locator("#app").innerText();
  const aba = (nome) => pagina.locator("nav.tabs").getByRole("tab", { name: nome }).click();
  const telas = {};

  // the recall panel comes after the first screen
  await pagina.locator(".tela.inicio .retorno").first().waitFor({ timeout: TRAVOU });
  telas.inicio = await app();

  // a chart with something in it: the first patient of the recall panel (a budget, a root canal, a follow-up)
  await pagina.locator('.tela.inicio .retorno [data-act="rt-ficha"]').first().click();
  await pagina.getByRole("heading", { level: 1 }).waitFor();
  for (const parte of ["Dados", "Odontograma", "Plano", "Linha do tempo"]) {
    await pagina.getByRole("tab", { name: parte }).click();
    telas[`ficha ${parte}`] = await app();
  }

  await aba("Prontuários");
  await pagina.getByRole("searchbox").fill("maria sil");
  await pagina.locator("#pac-resultados li").first().waitFor();
  telas.busca = await pagina.locator("#pac-resultados").innerText();

  await aba("Agenda");
  await pagina.getByRole("radio", { name: "Dia" }).click();
  telas["agenda dia"] = await app();
  await pagina.getByRole("radio", { name: "Semana" }).click();
  await pagina.locator('[data-campo="ag-prof"]').selectOption("pr1");
  telas["agenda semana"] = await app();
  await pagina.getByRole("button", { name: "Próxima semana" }).click();
  telas["agenda semana seguinte"] = await app();
  return telas;
}

if (process.argv[2] === "--comparar") {
  const [a, b] = process.argv.slice(3, 5).map((f) => JSON.parse(readFileSync(f, "utf8")));
  const diferentes = Object.keys({ ...a, ...b }).filter((k) => a[k] !== b[k]);
  for (const k of diferentes) console.log(`diferente: ${k}\n--- antes\n${a[k]}\n--- depois\n${b[k]}`);
  console.log(diferentes.length ? `${diferentes.length} telas diferentes` : `as ${Object.keys(a).length} telas são iguais`);
  process.exit(diferentes.length ? 1 : 0);
} else {
  try {
    const t = await textos();
    writeFileSync(process.argv[2], JSON.stringify(t, null, 1));
    console.log(Object.entries(t).map(([k, v]) => `${k}: ${v.length} caracteres`).join("\n"));
  } finally {
    await limparTudo();
    await fecharNavegador();
  }
}
