// Joining from the snapshot of a large clinic (20,000 patients, `tools/clinica/gerar.mjs`): a new
// desktop tavik and the phone in Chromium at phone size join the same snapshot in the same run,
// against one tavik-nuvem. Each is timed from its join (sync turned on; the clinic key in the
// phone's store) to the whole patient list in place, and the phone's time is printed as a ratio
// against the desktop's (goal 3×). The run fails only when something crashes, never on a time.
//
//   TAVIK_BIN=build/tavik node bench/celular_foto_bench.mjs [pacientes]
import { existsSync } from "node:fs";
import { join } from "node:path";

import { CELULAR, dadosDoPrograma, dataLocal, DIST, entrarNaConta, esperarQue, fecharNavegador, gravarDados, iniciarNuvem, iniciarTavik, limparTudo, novaPagina, pastaNova, segredoDaPasta } from "../tests/e2e/apoio.mjs";
import { gerarDados } from "../tools/clinica/gerar.mjs";
import { ATE, naTabela } from "./bancada.mjs";

const META = 3;
const PACIENTES = Number(process.argv[2] ?? 20000);
const SENHA = "bicicleta azul na praia";
const PIN = "385027";
const LISTA_MAX = 100;

// A desktop of the account, signed in.
async function computador(n, conta) {
  const local = pastaNova("tavik-bench-cel");
  const t = await iniciarTavik({ TAVIK_NUVEM: n.url, XDG_CONFIG_HOME: local + "/config", TAVIK_NUVEM_BANDA: "0" }, { local });
  await entrarNaConta(t, t.segredo, "ana@exemplo.com", "senha-da-ana");
  await esperarQue(() => existsSync(join(local, "Tavik", "Contas", conta, "sessao.chave")), "a pasta da conta aberta", 120_000);
  const pc = { ...t, segredo: segredoDaPasta(t, conta) };
  pc.pedir = async (caminho, corpo) => {
    const r = await fetch(pc.url + caminho, { method: "POST", headers: { "X-Tavik": pc.segredo, "Content-Type": "application/json" }, body: JSON.stringify(corpo) });
    return { status: r.status, j: await r.json() };
  };
  pc.pronto = async () => {
    const { j } = await pc.pedir("sinc/agora", {});
    return j.ligada === true && !j.preparando && j.pendentes === 0 && j.erro === "";
  };
  pc.pacientes = async () => Object.keys((await dadosDoPrograma(pc)).patients ?? {}).length;
  return pc;
}

async function principal() {
  const n = await iniciarNuvem();
  const conta = n.criarConta("ana@exemplo.com", "Clínica Sorriso", "senha-da-ana");
  await n.iniciar(0, ["--app", join(DIST, "celular")]);
  const app = n.url.replace("127.0.0.1", "localhost") + "/app/";

  // the first desktop holds the clinic, turns its backup and sync on: it starts the journal with a snapshot
  const a = await computador(n, conta);
  // the generated clinic written as the page writes records, a few hundred at a time
  const { dados } = JSON.parse(gerarDados({ hoje: dataLocal(), pacientes: PACIENTES }));
  const todas = Object.entries(dados).flatMap(([k, col]) => Object.entries(col).map(([id, v]) => ({ k, id, v })));
  for (let i = 0; i < todas.length; i += 500) await gravarDados(a, todas.slice(i, i + 500));
  if ((await a.pacientes()) !== PACIENTES) throw new Error("a clínica não entrou inteira");
  if ((await a.pedir("copias/nuvem/ligar", { senha: SENHA })).status !== 200) throw new Error("a cópia na nuvem não ligou");
  if ((await a.pedir("sinc/ligar", {})).status !== 200) throw new Error("a sincronização não ligou");
  await esperarQue(a.pronto, "o primeiro computador no diário", 600_000);

  // a new desktop joins the snapshot
  const b = await computador(n, conta);
  const t0 = performance.now();
  if ((await b.pedir("sinc/ligar", { senha: SENHA })).status !== 200) throw new Error("a sincronização não ligou no computador novo");
  await esperarQue(async () => (await b.pacientes()) === PACIENTES, "a clínica no computador novo", 600_000);
  const computadorMs = performance.now() - t0;

  // the phone joins the same snapshot: timed from the key in its store to the whole list
  const p = await novaPagina();
  await p.setViewportSize(CELULAR);
  await p.goto(app);
  await p.getByLabel("Usuário").fill("ana@exemplo.com");
  await p.getByLabel("Senha").fill("senha-da-ana");
  await p.getByRole("button", { name: "Entrar" }).click();
  await p.getByLabel("PIN", { exact: true }).fill(PIN);
  await p.getByLabel("Repita o PIN").fill(PIN);
  await p.getByRole("button", { name: "Criar o PIN" }).click();
  await p.getByLabel("Senha de segurança ou chave de recuperação").fill(SENHA);
  await p.getByRole("button", { name: "Abrir os dados da clínica" }).click();
  await p.getByText("A chave dos dados da clínica está neste celular.").waitFor({ timeout: 120_000 });
  const t1 = performance.now();
  await p.getByText(`Mais ${PACIENTES - LISTA_MAX}: digite parte do nome.`).waitFor({ timeout: 600_000 });
  const celularMs = performance.now() - t1;

  const razao = celularMs / computadorMs;
  console.log(`pacientes: ${PACIENTES}`);
  console.log(`computador novo entra pela foto: ${(computadorMs / 1000).toFixed(1)} s`);
  console.log(`celular entra pela mesma foto: ${(celularMs / 1000).toFixed(1)} s`);
  console.log(`razão celular/computador: ${razao.toFixed(2)}× (meta ≤ ${META}×)${razao <= META ? "" : " — acima da meta"}`);
  naTabela("celular entra pela foto", "computador novo", ATE, META, razao);
}

try {
  await principal();
} finally {
  await limparTudo();
  await fecharNavegador();
}
