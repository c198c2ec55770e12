// The automatic WhatsApp queue and the next-day digest list built by the page's own modules in
// Node for a large clinic (20,000 patients, 100,000 appointments), PDFs aside, as a ratio to a
// plain JSON.parse of the same "dados.json" in the same run. The digest PDFs are timed apart.
//
//   node bench/wa_automaticas_bench.mjs
import { resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const raiz = resolve(fileURLToPath(new URL("..", import.meta.url)));
const app = resolve(raiz, "app");
const { runnerImport } = await import(pathToFileURL(resolve(app, "node_modules/vite/dist/node/index.js")).href);
const carregar = async (arq) => (await runnerImport(resolve(app, arq), { root: app, logLevel: "error" })).module;
const { montarFila } = await carregar("src/whatsapp-auto/fila.ts");
const { montarResumos } = await carregar("src/whatsapp-auto/resumos.ts");
const { jsPDF } = await import(pathToFileURL(resolve(app, "node_modules/jspdf/dist/jspdf.node.min.js")).href);

const META = 0.5;
const VEZES = 5;
const PACIENTES = 20_000;
const CONSULTAS = 100_000;

process.env.TZ ||= "America/Sao_Paulo";
const agora = Date.now();
const dia = (n) => new Date(agora + n * 86_400_000).toISOString().slice(0, 10);
const d2 = (n) => String(n).padStart(2, "0");

function clinica() {
  const profs = Array.from({ length: 6 }, (_, i) => ({ id: `pr${i + 1}`, nome: `Profissional ${i + 1} Silva`, trat: "Dra.", tel: `11 9${d2(i)}00-0000` }));
  const perfil = {
    clinica: "Clínica Grande",
    endereco: "Av. Paulista, 1000",
    reviewLink: "https://g.page/r/clinica",
    resumo: { on: true },
    waEnv: Object.fromEntries(["conf", "lemb", "aniv", "ret", "cob", "pos", "aval", "rec"].map((k) => [k, { on: true, rp: true }])),
  };
  const dados = { patients: {}, appts: {}, config: { perfil, equipe: { id: "equipe", lista: profs } }, fin: {}, wa: {}, mat: {}, acessos: {} };
  for (let i = 0; i < PACIENTES; i++) {
    const id = `p${i}`;
    const menor = i % 10 === 0;
    dados.patients[id] = {
      id,
      nome: `Paciente ${i} Souza`,
      tel: `11 9${String(10_000_000 + i).slice(-8)}`,
      nasc: `${menor ? 2014 : 1960 + (i % 50)}-${d2((i % 12) + 1)}-${d2((i % 28) + 1)}`,
      ...(menor ? { respNome: `Responsável ${i}`, respTel: `21 9${String(20_000_000 + i).slice(-8)}` } : {}),
      waPref: i % 3 === 0 ? { mkt: { sim: true, tel: `11${String(10_000_000 + i).slice(-8)}` } } : {},
      plano: { itens: [{ proc: i % 7 ? "Restauração" : "Exodontia", status: "concluido", feito: dia(-(i % 20)) }] },
    };
  }
  const status = ["agendado", "confirmado", "atendido", "agendado", "faltou"];
  for (let i = 0; i < CONSULTAS; i++) {
    const id = `a${i}`;
    // a tenth in the coming days, the rest over the last two years
    const n = i % 10 === 0 ? i % 9 : -(i % 700);
    dados.appts[id] = {
      id,
      tipo: "consulta",
      pid: `p${i % PACIENTES}`,
      prof: `pr${(Math.floor(i / 10) % 6) + 1}`,
      date: dia(n),
      time: `${d2(7 + (i % 12))}:${i % 2 ? "30" : "00"}`,
      dur: 30,
      status: n < 0 ? "atendido" : status[i % status.length],
      proc: i % 4 ? "Canal" : "Limpeza",
      dente: String(11 + (i % 37)),
    };
  }
  const retornos = Array.from({ length: 5_000 }, (_, i) => ({ pid: `p${i * 4}`, chave: `r${i}`, tipo: i % 2 ? "controle" : "canal", vencido: true }));
  const parcelas = Array.from({ length: 3_000 }, (_, i) => ({ pid: `p${i * 6}`, n: 2, total: 6, venc: dia(-(i % 40) - 1), devido: 150.5, status: "vencida" }));
  return { dados, retornos, parcelas };
}

const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function medir(f) {
  const xs = [];
  let r;
  for (let i = 0; i < VEZES; i++) {
    const t0 = performance.now();
    r = f();
    xs.push(performance.now() - t0);
  }
  return { ms: mediana(xs), r };
}

const { dados, retornos, parcelas } = clinica();
const json = JSON.stringify(dados);
const parse = medir(() => JSON.parse(json));
const aprovados = new Set(["confirmacao", "lembrete", "lembrete_amanha", "aniversario", "retorno", "posoperatorio", "avaliacao"].flatMap((k) => [`tavik_${k}`, `tavik_${k}_resp`]));
const corpos = medir(() => {
  const fila = montarFila({ dados, agora, aprovados, compartilhado: false, retornos, parcelas });
  const resumos = montarResumos({ dados, agora, numeroProprio: true });
  return { fila, resumos };
});
const pdfs = medir(() => montarResumos({ dados, agora, numeroProprio: true, Pdf: jsPDF }));

const razao = corpos.ms / parse.ms;
console.log(`dados.json: ${(json.length / 1e6).toFixed(1)} MB; JSON.parse ${parse.ms.toFixed(0)} ms`);
console.log(`fila (${corpos.r.fila.itens.length} itens) e resumos (${corpos.r.resumos.corpo.itens.length}) sem PDF: ${corpos.ms.toFixed(0)} ms, razão ${razao.toFixed(3)} (meta ≤ ${META})`);
console.log(`resumos com PDF: ${pdfs.ms.toFixed(0)} ms (${pdfs.r.pdfsOk ? "todos os PDFs feitos" : "PDF falhou"})`);
process.exit(razao <= META ? 0 : 1);
