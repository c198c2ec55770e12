// tavik.exe under Wine with the real tavik-nuvem and a Linux tavik of the same account: the Windows
// program signs in, saves a patient, makes the cloud backup and turns sync on; the Linux program
// signs in, receives the patient through sync and sends an edit back; a second Windows computer
// restores the backup. Usage: node nuvem_wine.mjs TAVIK_EXE TAVIK_LINUX (TAVIK_NUVEM_BIN names the
// service). Ends with "ok" or the first failure.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { dadosDoPrograma, entrarNaConta, esperarQue, gravarDados, iniciarNuvem, iniciarTavik, limparTudo, pastaNova, segredoDaPasta } from "../e2e/apoio.mjs";

const [exe, linux] = process.argv.slice(2).map((p) => resolve(p));
const WINE = { bin: exe, lancador: join(dirname(fileURLToPath(import.meta.url)), "tavik_wine.sh") };
const LINUX = { bin: linux, lancador: undefined };
const USUARIO = "ana@exemplo.com";
const SENHA = "senha-da-ana";
const SENHA_SEGURANCA = "bicicleta azul na praia";

function iguais(obtido, esperado, oque) {
  const a = JSON.stringify(obtido);
  const b = JSON.stringify(esperado);
  if (a !== b) throw new Error(`${oque}: esperado ${b}, veio ${a}`);
}

// Each computer's log, shown when the scenario fails.
const logs = [];

// A computer of the account, signed in through the program's API, its account folder open.
async function computador(nuvem, conta, programa) {
  const local = pastaNova("tavik-nuvem-wine");
  logs.push(local);
  const t = await iniciarTavik({ TAVIK_NUVEM: nuvem.url, XDG_CONFIG_HOME: local + "/config", TAVIK_NUVEM_BANDA: "0" }, { local, ...programa });
  await entrarNaConta(t, t.segredo, USUARIO, SENHA);
  await esperarQue(() => existsSync(join(local, "Tavik", "Contas", conta, "sessao.chave")), "a pasta da conta aberta");
  const pc = { ...t, segredo: segredoDaPasta(t, conta), pasta: join(local, "Tavik", "Contas", conta) };
  pc.pedir = async (caminho, corpo) => {
    const r = await fetch(pc.url + caminho, {
      method: corpo === undefined ? "GET" : "POST",
      headers: { "X-Tavik": pc.segredo, "Content-Type": "application/json" },
      body: corpo === undefined ? undefined : JSON.stringify(corpo),
    });
    return { status: r.status, j: await r.json() };
  };
  // a sync round now; true once nothing waits and nothing failed
  pc.rodada = async () => {
    const { j } = await pc.pedir("sinc/agora", {});
    return j.ligada === true && !j.preparando && j.pendentes === 0 && j.erro === "";
  };
  pc.paciente = async (id) => (await dadosDoPrograma(pc)).patients?.[id];
  return pc;
}

async function ligar(pc, caminho, corpo) {
  const r = await pc.pedir(caminho, corpo);
  if (r.status !== 200) throw new Error(`${caminho}: ${r.status} ${JSON.stringify(r.j)}`);
  return r.j;
}

async function cenario() {
  const nuvem = await iniciarNuvem();
  const conta = nuvem.criarConta(USUARIO, "Clínica Sorriso", SENHA);
  await nuvem.iniciar();

  // the Windows computer: a patient, the cloud backup made, then sync
  const win = await computador(nuvem, conta, WINE);
  const joana = { id: "p1", nome: "Joana Prado", tel: "11 98888-0000" };
  await gravarDados(win, [{ k: "patients", id: "p1", v: joana }]);
  await ligar(win, "copias/nuvem/ligar", { senha: SENHA_SEGURANCA });
  const copiaFeita = async () => {
    const { j } = await win.pedir("copias/nuvem/estado");
    if (j.erro) throw new Error(`a cópia na nuvem falhou: ${j.erro}`);
    return !j.rodando && j.ultima !== "" && j.conferida !== "";
  };
  await esperarQue(copiaFeita, "a cópia na nuvem feita pelo tavik.exe");
  await ligar(win, "sinc/ligar", {});
  await esperarQue(win.rodada, "o tavik.exe no diário da sincronização");

  // the Linux computer joins with the security password and receives the patient
  const lin = await computador(nuvem, conta, LINUX);
  await ligar(lin, "sinc/ligar", { senha: SENHA_SEGURANCA });
  await esperarQue(async () => (await lin.rodada()) && (await lin.paciente("p1"))?.nome === joana.nome, "o paciente do Windows no Linux");
  iguais(await lin.paciente("p1"), joana, "o paciente no Linux");

  // an edit on Linux goes back to Windows
  const editada = { ...joana, tel: "11 97777-1234" };
  await gravarDados(lin, [{ k: "patients", id: "p1", v: editada }]);
  await esperarQue(lin.rodada, "a edição enviada pelo Linux");
  await esperarQue(async () => (await win.rodada()) && (await win.paciente("p1"))?.tel === editada.tel, "a edição do Linux no Windows");
  iguais(await win.paciente("p1"), editada, "o paciente editado no Windows");
  iguais(JSON.parse(readFileSync(join(win.pasta, "dados.json"), "utf8")).dados.patients.p1, editada, "o dados.json do Windows");

  // a new Windows computer restores the backup the first one made
  const novo = await computador(nuvem, conta, WINE);
  await ligar(novo, "sistema/nuvem/restaurar", { segredo: SENHA_SEGURANCA });
  const restauro = async () => (await novo.pedir("sistema/nuvem/restaurar")).j;
  await esperarQue(async () => (await restauro()).rodando === false, "a restauração no tavik.exe novo");
  const fim = await restauro();
  iguais([fim.pronto, fim.erro ?? ""], [true, ""], `o fim da restauração (${JSON.stringify(fim)})`);
  iguais((await dadosDoPrograma(novo)).patients?.p1, joana, "o paciente restaurado");
  iguais(JSON.parse(readFileSync(join(novo.pasta, "dados.json"), "utf8")).dados.patients.p1, joana, "o dados.json restaurado");
}

let codigo = 0;
try {
  await cenario();
  console.log("ok - tavik.exe: entrar, cópia na nuvem, sincronização com o Linux e restauração");
} catch (e) {
  codigo = 1;
  console.log(`FALHOU - ${String(e?.stack ?? e)}`);
  for (const local of logs) {
    const tavik = join(local, "Tavik");
    const nomes = existsSync(tavik) ? readdirSync(tavik, { recursive: true }).map((n) => join(tavik, n)) : [];
    for (const log of [join(local, "wine.log"), ...nomes.filter((n) => n.endsWith(".log"))].filter(existsSync))
      console.log(`== ${log}\n${readFileSync(log, "utf8").split("\n").slice(-60).join("\n")}`);
  }
} finally {
  await limparTudo();
}
process.exit(codigo);
