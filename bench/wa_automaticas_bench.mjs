// The automatic WhatsApp queue and the next-day digest list built by the page's own modules in
// Node for a large clinic (20,000 patients, 100,000 appointments), PDFs aside, as a ratio to a
// plain JSON.parse of the same "dados.json" in the same run. The digest PDFs are timed apart.
//
// Measured as the page runs it each round: the coming days' appointments kept between rounds
// (one changed since the last), the whole agenda walked once a day and timed apart.
//
// Prints the figures; fails only when something breaks.
//
//   node bench/wa_automaticas_bench.mjs
import { moduloDaPagina, pdfDaPagina } from "../tests/e2e/apoio.mjs";
import { gerarDados } from "../tools/clinica/gerar.mjs";
import { ATE, naTabela } from "./bancada.mjs";

const { montarFila } = await moduloDaPagina("src/whatsapp-auto/fila.ts");
const { montarResumos } = await moduloDaPagina("src/whatsapp-auto/resumos.ts");
const { JanelaAgenda } = await moduloDaPagina("src/whatsapp-auto/janela.ts");
const jsPDF = await pdfDaPagina();

const META = 0.5;
const VEZES = 7;

process.env.TZ ||= "America/Sao_Paulo";
const agora = Date.now();
const d2 = (n) => String(n).padStart(2, "0");
const dataLocal = (d) => `${d.getFullYear()}-${d2(d.getMonth() + 1)}-${d2(d.getDate())}`;
const hoje = dataLocal(new Date(agora));
const dia = (n) => dataLocal(new Date(agora + n * 86_400_000));

// The clinic maker's data set (20,000 patients, 100,000 appointments) with every automatic kind
// and the digest switched on, the professionals' phones, a guardian for a tenth of the patients
// and the marketing "yes" for a third; the recall list and instalment statuses that other screens
// give come as inputs.
function clinica() {
  const dados = JSON.parse(gerarDados({ hoje })).dados;
  const { perfil, equipe } = dados.config;
  perfil.reviewLink = "https://g.page/r/clinica";
  perfil.resumo = { on: true };
  perfil.waEnv = Object.fromEntries(["conf", "lemb", "aniv", "ret", "cob", "pos", "aval", "rec"].map((k) => [k, { on: true, rp: true }]));
  equipe.lista.forEach((p, i) => (p.tel = `11 9${d2(i)}00-0000`));
  const ids = Object.keys(dados.patients);
  ids.forEach((id, i) => {
    const p = dados.patients[id];
    if (i % 10 === 0) Object.assign(p, { respNome: `Responsável ${i}`, respTel: `21 9${String(20_000_000 + i).slice(-8)}` });
    if (i % 3 === 0) p.waPref = { mkt: { sim: true, tel: p.tel.replace(/\D/g, "") } };
  });
  const retornos = Array.from({ length: 5_000 }, (_, i) => ({ pid: ids[i * 4], chave: `r${i}`, tipo: i % 2 ? "controle" : "canal", vencido: true }));
  const parcelas = Array.from({ length: 3_000 }, (_, i) => ({ pid: ids[i * 6], n: 2, total: 6, venc: dia(-(i % 40) - 1), devido: 150.5, status: "vencida" }));
  return { json: JSON.stringify({ formato: "tavik-dados", rev: 1, dados }), retornos, parcelas };
}

const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Runs each function in turn, VEZES rounds, so that a busy machine weighs on both alike; the median of each.
function medir(fs) {
  const xs = fs.map(() => []);
  const r = [];
  for (let i = 0; i < VEZES; i++)
    fs.forEach((f, k) => {
      const t0 = performance.now();
      r[k] = f();
      xs[k].push(performance.now() - t0);
    });
  return xs.map((x, k) => ({ ms: mediana(x), r: r[k] }));
}

const { json, retornos, parcelas } = clinica();
const { dados } = JSON.parse(json);
const aprovados = new Set(["confirmacao", "lembrete", "lembrete_amanha", "aniversario", "retorno", "posoperatorio", "avaliacao"].flatMap((k) => [`tavik_${k}`, `tavik_${k}_resp`]));
// As the page runs it: the coming days' appointments kept between rounds, one appointment changed
// before each round (the save that starts it).
const janela = new JanelaAgenda();
const ids = Object.keys(dados.appts);
let versao = 0;
const janelaAgora = () => janela.lista(dados.appts, versao, (desde) => (desde === versao - 1 ? [ids[versao % ids.length]] : null), dia(-1), dia(8));
const [primeira] = medir([() => new JanelaAgenda().lista(dados.appts, 0, () => null, dia(-1), dia(8))]);
janelaAgora();
const [parse, corpos] = medir([
  () => JSON.parse(json),
  () => {
    versao++;
    const consultas = janelaAgora();
    return {
      fila: montarFila({ dados, agora, aprovados, compartilhado: false, retornos, parcelas, janela: consultas }),
      resumos: montarResumos({ dados, agora, numeroProprio: true, janela: consultas }),
    };
  },
]);
const [pdfs] = medir([() => montarResumos({ dados, agora, numeroProprio: true, Pdf: jsPDF })]);

const razao = corpos.ms / parse.ms;
console.log(`dados.json: ${(json.length / 1e6).toFixed(1)} MB; JSON.parse ${parse.ms.toFixed(0)} ms`);
console.log(`fila (${corpos.r.fila.itens.length} itens) e resumos (${corpos.r.resumos.corpo.itens.length}) sem PDF: ${corpos.ms.toFixed(0)} ms, razão ${razao.toFixed(3)} (meta ≤ ${META})`);
console.log(`primeira leitura da agenda (uma vez por dia ou ao abrir os dados): ${primeira.ms.toFixed(0)} ms`);
console.log(`resumos com PDF: ${pdfs.ms.toFixed(0)} ms (${pdfs.r.pdfsOk ? "todos os PDFs feitos" : "PDF falhou"})`);
console.log(razao <= META ? "meta atingida" : "ACIMA da meta");
naTabela("fila e resumos automáticos sem PDF", "JSON.parse", ATE, META, razao);
