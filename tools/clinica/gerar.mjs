// A large, realistic clinic data file in the form "dados.json" takes: patients with Brazilian
// names, phones, CPFs and charts (with follow-ups, root canals and budgets), several professionals
// and years of agenda around a given day, and, when asked for, the money: plan payments with forms
// and card fees, instalment schedules, income and expense entries and places of care with their
// pass-on rules.
// The same seed gives the same file.
//
//   node tools/clinica/gerar.mjs <dados.json> [pacientes] [consultas] [YYYY-MM-DD] [pagamentos] [lancamentos]

import { writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const NOMES = [
  "Ana", "Maria", "João", "José", "Antônio", "Francisco", "Carlos", "Paulo", "Pedro", "Lucas", "Luiz", "Marcos", "Luís", "Gabriel",
  "Rafael", "Daniel", "Marcelo", "Bruno", "Eduardo", "Felipe", "Raimundo", "Rodrigo", "Juliana", "Márcia", "Fernanda", "Patrícia",
  "Aline", "Sandra", "Camila", "Amanda", "Bruna", "Jéssica", "Letícia", "Júlia", "Luciana", "Vanessa", "Mariana", "Gabriela",
  "Vera", "Vitória", "Larissa", "Cláudia", "Beatriz", "Helena", "Alice", "Laura", "Valentina", "Heloísa", "Sofia", "Isabela",
  "Conceição", "Raquel", "Tatiane", "Thiago", "Matheus", "Gustavo", "Leonardo", "Vinícius", "Caio", "Otávio", "Iara", "Cauã",
];
const SOBRENOMES = [
  "Silva", "Santos", "Oliveira", "Souza", "Rodrigues", "Ferreira", "Alves", "Pereira", "Lima", "Gomes", "Costa", "Ribeiro",
  "Martins", "Carvalho", "Almeida", "Lopes", "Soares", "Fernandes", "Vieira", "Barbosa", "Rocha", "Dias", "Nascimento",
  "Andrade", "Moreira", "Nunes", "Marques", "Machado", "Mendes", "Freitas", "Cardoso", "Ramos", "Gonçalves", "Santana",
  "Teixeira", "Araújo", "Conceição", "Brandão", "Magalhães", "Guimarães", "Peixoto", "Assunção", "Falcão", "Müller",
];
const PROCS = [
  ["Avaliação", 30], ["Retorno", 30], ["Restauração", 60], ["Raspagem/profilaxia", 45], ["Tratamento endodôntico", 90],
  ["Troca de medicação", 30], ["Exodontia", 60], ["Manutenção do aparelho", 30], ["Clareamento", 60], ["Urgência", 45],
  ["Prótese fixa", 60], ["Implante", 120],
];
const PROFS = [
  ["Dra. Helena Costa", "Dra."], ["Dr. Marcos Almeida", "Dr."], ["Dra. Juliana Prado", "Dra."], ["Dr. Rafael Nunes", "Dr."],
  ["Dra. Camila Rocha", "Dra."], ["Dr. Paulo Mendes", "Dr."], ["Dra. Beatriz Lopes", "Dra."], ["Dra. Sofia Ramos", "Dra."],
];
const CORES = ["#1F5FA6", "#6B4FA3", "#0F7C9C", "#5B6B7F", "#93479B", "#3D47A8", "#B54708", "#067647"];

function sorteador(semente) {
  let a = semente >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function cpf(s) {
  const n = Array.from({ length: 9 }, () => Math.floor(s() * 10));
  const dv = (v, p) => {
    const r = v.reduce((t, x, i) => t + x * (p - i), 0) % 11;
    return r < 2 ? 0 : 11 - r;
  };
  n.push(dv(n, 10));
  n.push(dv(n, 11));
  const t = n.join("");
  return `${t.slice(0, 3)}.${t.slice(3, 6)}.${t.slice(6, 9)}-${t.slice(9)}`;
}

const d2 = (n) => String(n).padStart(2, "0");
const iso = (ms) => new Date(ms).toISOString().slice(0, 10);
const DIA = 86400000;

const FORMAS = ["Pix", "Pix", "Dinheiro", "Débito", "Crédito", "Crédito", "Transferência", "Convênio"];
const TAXAS = { taxaDeb: 1.99, taxaCred: 3.49, taxaParc: 4.99 };
const LOCAIS = [
  { id: "lc1", nome: "Clínica São José", end: "Rua XV de Novembro, 200", repTipo: "pct", repValor: 30 },
  { id: "lc2", nome: "Hospital Vida & Saúde", end: "Av. Brasil, 1500", repTipo: "fixo", repValor: 45 },
  { id: "lc3", nome: "Consultório próprio", repTipo: "nenhum" },
];
const CATEGORIAS = ["Aluguel", "Material", "Laboratório", "Salários", "Impostos", "Contas (luz, água, internet)", "Marketing", "Outros"];

/** The card fee in reais of a payment, from whole cents, as the page records it. */
function taxaDe(centavos, forma, parcelas) {
  const pct = forma === "Débito" ? TAXAS.taxaDeb : forma === "Crédito" ? (parcelas > 1 ? TAXAS.taxaParc : TAXAS.taxaCred) : 0;
  return Math.round((centavos * pct) / 100) / 100;
}

/** Payments, schedules, entries and places of care, drawn after the rest so that the rest stays the same. */
function gerarDinheiro(s, { ids, pacientesObj, appts, config, equipe, hoje, base, pagamentos, lancamentos }) {
  const escolher = (l) => l[Math.floor(s() * l.length)];
  const dia = (ate) => iso(base - Math.floor(s() * ate) * DIA);
  Object.assign(config.perfil, TAXAS, { meta: 60000 });
  config.locais = { id: "locais", lista: LOCAIS };
  for (const a of Object.values(appts)) if (a.status === "atendido" && s() < 0.2) a.local = escolher(LOCAIS).nome;

  for (let k = 0; k < pagamentos; k++) {
    const p = pacientesObj[ids[Math.floor(s() * ids.length)]];
    p.plano ??= { itens: [] };
    p.plano.pagamentos ??= [];
    if (!p.plano.pagamentos.length)
      p.plano.itens.push({ id: `i${k.toString(36)}b`, proc: escolher(PROCS)[0], valor: 300 + Math.floor(s() * 40) * 50, status: "aprovado", criado: dia(730) });
    const forma = escolher(FORMAS);
    const parcelas = forma === "Crédito" ? 1 + Math.floor(s() * 6) : 1;
    const centavos = 5000 + Math.floor(s() * 75000);
    const g = {
      id: `g${(base - k).toString(36)}${k.toString(36).padStart(5, "0")}`,
      valor: centavos / 100,
      data: dia(730),
      forma,
      parcelas,
      taxa: taxaDe(centavos, forma, parcelas),
      prof: escolher(equipe).id,
      nota: { st: forma === "Convênio" ? "dispensada" : "pendente" },
    };
    if (s() < 0.3) g.local = escolher(LOCAIS).nome;
    p.plano.pagamentos.push(g);
  }

  // a schedule of the balance for one patient with payments in ten
  let q = 0;
  for (const id of ids) {
    const plano = pacientesObj[id].plano;
    if (!plano?.pagamentos?.length || s() >= 0.1) continue;
    const pago = plano.pagamentos.reduce((t, g) => t + Math.round(g.valor * 100), 0);
    const contratado = plano.itens.reduce((t, i) => t + (i.status === "proposto" ? 0 : Math.round(i.valor * 100)), 0);
    const total = Math.max(0, contratado - pago) || 60000;
    const n = 3 + Math.floor(s() * 8);
    const [a, m, d] = dia(365).split("-").map(Number);
    const cada = Math.floor(total / n);
    plano.parcelas = Array.from({ length: n }, (_, i) => {
      const ultimo = new Date(Date.UTC(a, m + i, 0)).getUTCDate();
      return { id: `q${(base + q).toString(36)}${(q++).toString(36).padStart(5, "0")}`, venc: iso(Date.UTC(a, m - 1 + i, Math.min(d, ultimo))), valor: (i === n - 1 ? total - cada * (n - 1) : cada) / 100 };
    });
    plano.parcBase = pago / 100;
    plano.parcAntes = { q: plano.parcelas[0].id, ids: plano.pagamentos.map((g) => g.id), extra: Math.max(0, total - (contratado - pago)) / 100 };
  }

  const fin = {};
  for (let k = 0; k < lancamentos; k++) {
    const id = `f${(base - k).toString(36)}${k.toString(36).padStart(5, "0")}`;
    const centavos = 2000 + Math.floor(s() * 300000);
    const data = iso(base + Math.floor((s() * 2 - 1.6) * 365) * DIA);
    if (s() < 0.3) {
      const forma = escolher(FORMAS);
      const parcelas = forma === "Crédito" ? 1 + Math.floor(s() * 6) : 1;
      fin[id] = { id, tipo: "receita", data, valor: centavos / 100, desc: escolher(["Clareamento", "Convênio", "Aula", "Perícia"]), forma, parcelas, taxa: taxaDe(centavos, forma, parcelas), pago: true, nota: { st: "pendente" } };
    } else fin[id] = { id, tipo: "despesa", data, valor: centavos / 100, desc: escolher(CATEGORIAS), cat: escolher(CATEGORIAS), pago: data <= hoje ? s() < 0.9 : false };
  }
  return fin;
}

export function gerarDados({ pacientes = 20000, consultas = 100000, hoje = iso(Date.now()), semente = 15, pagamentos = 0, lancamentos = 0 } = {}) {
  const s = sorteador(semente);
  const escolher = (l) => l[Math.floor(s() * l.length)];
  const base = Date.parse(`${hoje}T12:00:00Z`);
  const criadoBase = base - 4 * 365 * DIA;

  const equipe = PROFS.map(([nome, trat], i) => ({ id: `pr${i + 1}`, nome, trat, cro: `CRO-SP ${40000 + i * 137}`, cor: CORES[i] }));
  const config = {
    equipe: { id: "equipe", lista: equipe },
    perfil: { id: "perfil", clinica: "Clínica Sorriso", hIni: "08:00", hFim: "18:00", nome: equipe[0].nome, precos: { Restauração: 250, Avaliação: 120 } },
    inicio: { id: "inicio", feito: `${hoje}T08:00`, passos: `${hoje}T08:00` },
    // the first professional's agenda is copied to Google, where a course takes two afternoons
    gagenda: { id: "gagenda", porProf: { pr1: { comp: "servico", gconta: "a1b2c3d4e5f6a1b2c3d4e5f6", calNome: "Tavik" } } },
    gagendaOcupado: {
      id: "gagendaOcupado",
      porProf: {
        pr1: {
          em: new Date(base).toISOString().slice(0, 19) + "Z",
          g: "a1b2c3d4e5f6a1b2c3d4e5f6",
          ivs: [1, 3].map((n) => [`${iso(base + n * DIA)}T14:00`, `${iso(base + n * DIA)}T17:30`]),
        },
      },
    },
  };

  // the recall material (follow-ups, root canals, budgets) draws from its own sequence, so that
  // everything above stays as the seed always gave it
  const r = sorteador(semente * 7919 + 1);
  const deR = (l) => l[Math.floor(r() * l.length)];
  const diasAtras = (max) => iso(base - Math.floor(r() * max) * DIA);
  function clinico(p, i) {
    if (r() < 0.3) {
      const itens = p.plano?.itens ?? [];
      const proc = deR(["Restauração", "Tratamento endodôntico", "Implante", "Exodontia", "Raspagem/profilaxia"]);
      const pros = r() < 0.5 ? { n: deR([3, 6, 12]), u: "m" } : { n: deR([7, 15, 30]), u: "d" };
      itens.push({ id: `i${i}c`, proc, dente: deR(["16", "26", "36", "46"]), valor: 300, status: "concluido", criado: diasAtras(900), feito: diasAtras(800), pros });
      p.plano = { ...(p.plano ?? {}), itens };
    }
    if (r() < 0.15) {
      const status = deR(["concluido", "concluido", "proservacao", "andamento", "retratamento"]);
      const fim = diasAtras(1100);
      const sessoes = [{ id: `s${i}a`, data: fim, proc: status === "andamento" || status === "retratamento" ? "Troca de medicação" : "Obturação", prof: "pr1" }];
      if (r() < 0.3) sessoes.push({ id: `s${i}b`, data: diasAtras(300), proc: "Proservação", prof: "pr1" });
      p.teeth = { ...(p.teeth ?? {}), [deR(["36", "46", "26", "16"])]: { status, sessoes } };
    }
    if (r() < 0.2) {
      const itens = p.plano?.itens ?? [];
      for (let k = 0; k < 1 + Math.floor(r() * 3); k++)
        itens.push({ id: `i${i}o${k}`, proc: deR(["Restauração", "Clareamento", "Coroa protética", "Implante"]), dente: deR(["11", "21", "36"]), valor: 200 + Math.floor(r() * 3000), status: "proposto", criado: diasAtras(220) });
      p.plano = { ...(p.plano ?? {}), itens };
    }
  }

  const ids = [];
  const pacientesObj = {};
  for (let i = 0; i < pacientes; i++) {
    const id = `p${(criadoBase + i * 1000).toString(36)}${i.toString(36).padStart(5, "0")}`;
    ids.push(id);
    const nome = `${escolher(NOMES)} ${s() < 0.4 ? `${escolher(NOMES)} ` : ""}${escolher(SOBRENOMES)} ${escolher(SOBRENOMES)}`;
    const ddd = escolher([11, 11, 11, 21, 31, 41, 51, 61, 71, 81]);
    const nasc = iso(base - Math.floor((3 + s() * 80) * 365.25 * DIA));
    const p = {
      id,
      created: criadoBase + i * 1000,
      nome,
      nasc,
      sexo: s() < 0.55 ? "Feminino" : "Masculino",
      tel: `(${ddd}) 9${d2(Math.floor(s() * 100))}${d2(Math.floor(s() * 100))}-${d2(Math.floor(s() * 100))}${d2(Math.floor(s() * 100))}`,
      cpf: s() < 0.8 ? cpf(s) : "",
      email: s() < 0.5 ? `${nome.split(" ")[0].normalize("NFD").replace(/[^\w]/g, "").toLowerCase()}${i}@exemplo.com.br` : "",
      convenio: s() < 0.3 ? escolher(["Amil Dental", "OdontoPrev", "Bradesco Dental", "SulAmérica"]) : "",
      anamnese: { queixa: escolher(["Dor ao mastigar", "Revisão", "Sensibilidade ao frio", "Sangramento na gengiva", ""]), alergias: s() < 0.1 ? "Dipirona" : "", hipertensao: s() < 0.15 },
      registro: [{ t: `${iso(criadoBase + i * 1000)}T09:00`, c: "Prontuário", acao: "criado" }],
    };
    if (s() < 0.3)
      p.teeth = { [escolher(["16", "26", "36", "46", "11"])]: { faces: { "Cárie": ["O"] } } };
    if (s() < 0.25)
      p.plano = { itens: [{ id: `i${i}a`, proc: "Restauração", dente: "16", valor: 250, status: escolher(["proposto", "aprovado", "concluido"]), criado: hoje }] };
    clinico(p, i);
    pacientesObj[id] = p;
  }

  // the agenda: about two thirds in the past, the rest in the coming months, on working days
  const appts = {};
  // about 14 a day for each professional: the working days this takes, and the calendar days
  const corridos = Math.ceil((consultas / (equipe.length * 14)) * (7 / 5));
  const primeiro = base - Math.floor(corridos * 0.85) * DIA;
  for (let k = 0; k < consultas; k++) {
    let dia;
    do dia = primeiro + Math.floor(s() * corridos) * DIA;
    while ([0, 6].includes(new Date(dia).getUTCDay()));
    const date = iso(dia);
    const [proc, dur] = escolher(PROCS);
    const minuto = 8 * 60 + Math.floor(s() * 19) * 30;
    const passado = date < hoje;
    const status = passado
      ? escolher(["atendido", "atendido", "atendido", "atendido", "faltou", "desm_pac", "desm_dent"])
      : escolher(["agendado", "agendado", "confirmado"]);
    const id = `a${(criadoBase + k).toString(36)}${k.toString(36).padStart(5, "0")}`;
    const prof = equipe[k % equipe.length].id;
    appts[id] = {
      id,
      tipo: "consulta",
      pid: ids[Math.floor(s() * ids.length)],
      date,
      time: `${d2(Math.floor(minuto / 60))}:${d2(minuto % 60)}`,
      dur,
      status,
      prof,
      proc,
      created: dia - 7 * DIA,
      hist: [{ t: dia - 7 * DIA, a: `Agendado para ${date.slice(8, 10)}/${date.slice(5, 7)} às ${d2(Math.floor(minuto / 60))}:${d2(minuto % 60)}` }],
    };
  }
  const fin = pagamentos || lancamentos ? gerarDinheiro(s, { ids, pacientesObj, appts, config, equipe, hoje, base, pagamentos, lancamentos }) : {};
  return JSON.stringify({ formato: "tavik-dados", rev: 1, dados: { patients: pacientesObj, appts, config, fin, wa: {}, mat: {} } });
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const [arquivo, p, c, hoje, g, f] = process.argv.slice(2);
  if (!arquivo) {
    console.error("uso: node tools/clinica/gerar.mjs <dados.json> [pacientes] [consultas] [YYYY-MM-DD] [pagamentos] [lancamentos]");
    process.exit(2);
  }
  writeFileSync(arquivo, gerarDados({ pacientes: Number(p ?? 20000), consultas: Number(c ?? 100000), hoje, pagamentos: Number(g ?? 0), lancamentos: Number(f ?? 0) }), { mode: 0o600 });
}
