import { describe, expect, it } from "vitest";

import { uid } from "../../registros/ids";
import type { Agendamento } from "../../registros/tipos-agenda";
import type { Paciente } from "../../registros/tipos-paciente";
import { retornosAutomaticos, semAuto } from "./automatico";
import { fonteDe, itensDoPaciente, listaCompleta, type ItemRetorno } from "./lista";
import { destinatario, mensagem } from "./mensagens";
import { criadoDe, linhaDoProc, somarMeses, tempoDesde } from "./regras";

const HOJE = "2026-03-15";
let n = 0;
const ag = (date: string, status: Agendamento["status"], extra: Partial<Agendamento> = {}): Agendamento => ({
  id: `a${++n}`, tipo: "consulta", pid: "p1", date, time: "09:00", dur: 30, status, prof: "pr1", ...extra,
});
const pac = (extra: Partial<Paciente> = {}): Paciente => ({ id: "p1", nome: "Ana Souza", tel: "(11) 98765-4321", ...extra });
const CONFIG = { equipe: { lista: [{ id: "pr1", nome: "Dra. Lia" }, { id: "pr2", nome: "Dr. Rui" }] } };

const canal13 = { "36": { status: "concluido" as const, sessoes: [{ data: "2025-02-15", proc: "Obturação", prof: "pr2" }] } };
const controle6 = (extra: Partial<Paciente> = {}) =>
  pac({ plano: { itens: [{ id: "i1", proc: "Tratamento endodôntico", dente: "36", status: "concluido", feito: "2025-09-01", pros: { n: 6, u: "m" }, prof: "pr1" }] }, ...extra });
const limpeza = (data: string) => ag(data, "atendido", { proc: "Raspagem/profilaxia" });
const orc = (criado: string, oe?: Record<string, unknown>) =>
  pac({ plano: { itens: [{ id: "i9", proc: "Restauração", dente: "36", valor: 1250, status: "proposto", criado, prof: "pr2" }], ...(oe ? { oe } : {}) } });

type Esperado = Partial<Pick<ItemRetorno, "tipo" | "k" | "titulo" | "sub" | "urg" | "prof" | "proc" | "motivo">>;
interface Caso {
  nome: string;
  p: Paciente;
  ags?: Agendamento[];
  config?: Record<string, unknown>;
  hoje?: string;
  dinheiro?: boolean;
  esperado: Esperado[];
}

const CASOS: Caso[] = [
  ...(["agendado", "confirmado", "aguardando", "atendimento"] as const).map((st) => ({
    nome: `a future appointment "${st}" hides every item`, p: pac({ teeth: canal13 }), ags: [ag("2026-04-20", st)], esperado: [],
  })),
  {
    nome: "an appointment for today that is still live hides the patient too", p: orc("2026-03-01"), ags: [ag(HOJE, "aguardando")], esperado: [],
  },
  {
    nome: "a future appointment the patient missed does not", p: pac({ teeth: canal13 }), ags: [ag("2026-04-20", "faltou")],
    esperado: [{ tipo: "pro", k: "pro:36:12" }],
  },
  {
    nome: "a root canal filled 13 months ago: the 12-month control", p: pac({ teeth: canal13 }),
    esperado: [{ tipo: "pro", k: "pro:36:12", titulo: "Controle de 1 ano do 36", sub: "Canal obturado em 15/02/2025 · venceu há 28 dias", urg: 28, prof: "pr2", proc: "Proservação" }],
  },
  {
    nome: "with a follow-up session 50 days before the 12-month date: nothing",
    p: pac({ teeth: { "36": { ...canal13["36"], sessoes: [...canal13["36"].sessoes, { data: "2025-12-27", proc: "Proservação" }] } } }),
    esperado: [],
  },
  {
    nome: "with an attended follow-up appointment 61 days before: still due",
    p: pac({ teeth: canal13 }), ags: [ag("2025-12-16", "atendido", { proc: "Proservação" })],
    esperado: [{ k: "pro:36:12" }],
  },
  {
    nome: "a root canal filled 7 months ago: the 6-month control",
    p: pac({ teeth: { "46": { status: "proservacao", sessoes: [{ data: "2025-08-15", proc: "Sessão única (preparo e obturação)" }] } } }),
    esperado: [{ k: "pro:46:6", titulo: "Controle de 6 meses do 46", sub: "Canal obturado em 15/08/2025 · venceu há 28 dias" }],
  },
  {
    nome: "a 6-month control of a plan item", p: controle6(),
    esperado: [{
      tipo: "pro", k: "prs:i1:2026-03-01", titulo: "Controle de 6 meses do 36 (Tratamento endodôntico)", sub: "Feito em 01/09/2025 · venceu há 14 dias",
      motivo: "controle do tratamento de canal do dente 36", urg: 14, prof: "pr1",
    }],
  },
  { nome: "an attended appointment 40 days before the due date counts as the control (tolerance 54)", p: controle6(), ags: [ag("2026-01-20", "atendido")], esperado: [] },
  {
    nome: "one 55 days before does not", p: controle6(), ags: [ag("2026-01-05", "atendido", { proc: "Avaliação" })],
    esperado: [{ k: "prs:i1:2026-03-01" }],
  },
  {
    nome: "a session on the item's tooth counts as the control",
    p: controle6({ teeth: { "36": { status: "concluido", sessoes: [{ data: "2026-02-01", proc: "Outro" }] } } }), esperado: [],
  },
  {
    nome: "the plan item's tooth is not controlled a second time from the chart",
    p: controle6({ teeth: { "36": { status: "concluido", sessoes: [{ data: "2025-09-01", proc: "Obturação" }] } } }),
    esperado: [{ k: "prs:i1:2026-03-01" }],
  },
  {
    nome: "a control in days across the 2018 daylight-saving change is due on the calendar day", hoje: "2018-11-19",
    p: pac({ plano: { itens: [{ id: "i2", proc: "Exodontia", status: "concluido", feito: "2018-10-20", pros: { n: 30, u: "d" } }] } }),
    esperado: [{ k: "prs:i2:2018-11-19", titulo: "Controle de 30 dias (Exodontia)", sub: "Feito em 20/10/2018 · vence hoje", urg: 0 }],
  },
  {
    nome: "the day before it, due in 1 day", hoje: "2018-11-18",
    p: pac({ plano: { itens: [{ id: "i2", proc: "Exodontia", status: "concluido", feito: "2018-10-20", pros: { n: 30, u: "d" } }] } }),
    esperado: [{ sub: "Feito em 20/10/2018 · vence em 1 dia", urg: -1 }],
  },
  {
    nome: "a stalled root canal", p: pac({ teeth: { "46": { status: "andamento", sessoes: [{ data: "2026-01-10", proc: "Acesso e preparo" }, { data: "2026-02-12", proc: "Troca de medicação", prof: "pr2" }] } } }),
    esperado: [{ tipo: "par", k: "par:46:2026-02-12", titulo: "Canal do 46 parado", sub: "Última sessão em 12/02/2026, há 31 dias · nada marcado", urg: 61, proc: "Tratamento endodôntico", prof: "pr2" }],
  },
  { nome: "a root canal with a session 20 days ago is not stalled", p: pac({ teeth: { "46": { status: "retratamento", sessoes: [{ data: "2026-02-23", proc: "Outro" }] } } }), esperado: [] },
  {
    nome: "a cleaning 5 months and 20 days ago: due in 10 days", p: pac(), ags: [limpeza("2025-09-25")],
    esperado: [{ tipo: "rp", k: "rp:perio:2025-09-25", titulo: "Limpeza (retorno de 6 meses)", sub: "Raspagem/profilaxia em 25/09/2025 · vence em 10 dias", urg: -10, proc: "Raspagem/profilaxia" }],
  },
  { nome: "a cleaning 5 months ago: nothing yet, and no not-come-back item", p: pac(), ags: [limpeza("2025-10-15")], esperado: [] },
  {
    nome: "the clinic's cleaning period under its old name", p: pac(), ags: [limpeza("2025-11-15")], config: { retornosPrazos: { proc: { Profilaxia: 4 } } },
    esperado: [{ k: "rp:perio:2025-11-15", titulo: "Limpeza (retorno de 4 meses)" }],
  },
  {
    nome: "the periods read from \"retornos\" when \"retornosPrazos\" has none", p: pac(), ags: [limpeza("2025-11-15")],
    config: { retornosPrazos: {}, retornos: { proc: { "Raspagem/profilaxia": 4 } } },
    esperado: [{ k: "rp:perio:2025-11-15" }],
  },
  { nome: "a row set to \"Sem retorno\" gives nothing", p: pac(), ags: [limpeza("2025-03-15")], config: { retornosPrazos: { proc: { "Raspagem/profilaxia": 0 }, semVoltar: { on: false } } }, esperado: [] },
  {
    nome: "a cycle taken off stays off", p: pac(), ags: [limpeza("2025-03-01")], config: { retornos: { disp: { "p1|rp:perio:2025-03-01": "2025-09-10" } } },
    esperado: [],
  },
  {
    nome: "a later visit moves the base and gives a new key", p: pac(), ags: [limpeza("2025-03-01"), ag("2025-08-20", "atendido", { proc: "Retorno" })],
    config: { retornos: { disp: { "p1|rp:perio:2025-03-01": "2025-09-10" } } },
    esperado: [{ k: "rp:perio:2025-08-20", sub: "Raspagem/profilaxia em 01/03/2025 · última consulta em 20/08/2025 · venceu há 23 dias" }],
  },
  {
    nome: "two areas due: one item with both cycles, most overdue first",
    p: pac({ plano: { itens: [{ id: "i3", proc: "Implante", dente: "46", status: "concluido", feito: "2025-02-10" }] } }), ags: [limpeza("2025-08-20")],
    esperado: [{ tipo: "rp", k: "rp:implante:2025-02-10,rp:perio:2025-08-20", titulo: "Revisão do implante do dente 46 e limpeza (retornos)", urg: 33 }],
  },
  ...([[6, []], [7, [{ tipo: "orc", k: "orc:2026-03-08", titulo: "Orçamento sem resposta (R$\u00a01.250,00)", sub: "Restauração do 36 · proposto há 7 dias", urg: -23, prof: "pr2", proc: "Restauração" }]], [180, [{ k: "orc:2025-09-16" }]], [181, []]] as const).map(
    ([dias, esperado]) => ({ nome: `a budget proposed ${dias} days ago`, p: orc(somarDiasT(HOJE, -dias)), esperado: esperado as unknown as Esperado[] }),
  ),
  {
    nome: "the budget's start from the item id when it has no date", dinheiro: false,
    p: pac({ plano: { itens: [{ id: uid("i", new Date(2026, 2, 1, 10).getTime()), proc: "Clareamento caseiro", valor: 800, status: "proposto" }] } }),
    esperado: [{ k: "orc:2026-03-01", titulo: "Orçamento sem resposta", proc: "Clareamento", prof: "pr1" }],
  },
  { nome: "a budget in conversation waits for the agreed date", p: orc("2026-01-10", { etapa: "conversa", contato: "2026-03-16", desde: "2026-03-09" }), esperado: [] },
  {
    nome: "and comes back on it", p: orc("2026-01-10", { etapa: "conversa", contato: "2026-03-08", desde: "2026-03-01", obs: "vai ver com o marido" }),
    esperado: [{ tipo: "orc", k: "orcc:2026-03-08", titulo: "Retomar contato: orçamento (R$\u00a01.250,00)", sub: "Restauração do 36 · combinado para 08/03/2026 · vai ver com o marido", urg: 27 }],
  },
  {
    nome: "a conversation about an older budget does not cover items proposed after it", p: orc("2026-03-05", { etapa: "conversa", contato: "2026-03-20", desde: "2026-03-01" }),
    esperado: [{ k: "orc:2026-03-05" }],
  },
  {
    nome: "a lost budget is no budget", p: pac({ plano: { itens: [{ id: "i9", proc: "Faceta", status: "proposto", criado: "2026-02-01", perdido: { id: "pd1", em: "2026-03-01", motivo: "preco" } }] } }),
    esperado: [],
  },
  {
    nome: "a patient who has not come back for 2 years", p: pac(), ags: [ag("2024-03-01", "atendido", { proc: "Avaliação" })],
    esperado: [{ tipo: "sv", k: "sv:2024-03-01", titulo: "Sem voltar há 2 anos", sub: "Última consulta em 01/03/2024 (Avaliação) · nada marcado", proc: "Avaliação", motivo: "consulta de revisão" }],
  },
  { nome: "a referred patient is left out of it", p: pac({ indicacao: "Encaminhado pela dentista dele" }), ags: [ag("2024-03-01", "atendido", { proc: "Avaliação" })], esperado: [] },
  { nome: "so is one with a referring dentist", p: pac({ encaminhado: "Dr. Jo" }), ags: [ag("2024-03-01", "atendido", { proc: "Avaliação" })], esperado: [] },
  {
    nome: "a title alone is no referring dentist", p: pac({ encaminhado: "Dra." }), ags: [ag("2024-03-01", "atendido", { proc: "Avaliação" })],
    esperado: [{ k: "sv:2024-03-01" }],
  },
  {
    nome: "unless the clinic includes them", p: pac({ indicacao: "dentista" }), ags: [ag("2024-03-01", "atendido", { proc: "Avaliação" })],
    config: { retornosPrazos: { semVoltar: { enc: true } } }, esperado: [{ k: "sv:2024-03-01" }],
  },
  { nome: "not before the period", p: pac(), ags: [ag("2025-03-16", "atendido")], esperado: [] },
  {
    nome: "a row taken off after the last visit keeps them out", p: pac(), ags: [ag("2024-03-01", "atendido", { proc: "Avaliação" })],
    config: { retornos: { disp: { "p1|sv:2023-01-01": "2024-05-01" } } }, esperado: [],
  },
];

function somarDiasT(d: string, k: number): string {
  const x = new Date(`${d}T12:00:00Z`);
  x.setUTCDate(x.getUTCDate() + k);
  return x.toISOString().slice(0, 10);
}

describe("the recall list", () => {
  it.each(CASOS)("$nome", (c) => {
    const f = fonteDe({ ...CONFIG, ...(c.config ?? {}) }, c.hoje ?? HOJE, c.dinheiro ?? true);
    const itens = itensDoPaciente(c.p, c.ags ?? [], f);
    expect(itens).toHaveLength(c.esperado.length);
    c.esperado.forEach((e, i) => expect(itens[i]).toMatchObject(e));
  });

  it("orders by urgency, then patient and key, and keeps a live patient out", () => {
    const pacientes = {
      p1: pac({ teeth: canal13 }),
      p2: { ...pac({ teeth: canal13 }), id: "p2" },
      p3: { ...orc("2026-03-01"), id: "p3" },
      p4: { ...pac({ teeth: canal13 }), id: "p4" },
    };
    const ags = { x: ag("2026-03-20", "agendado", { id: "x", pid: "p4" }) };
    const lista = listaCompleta(pacientes, ags, fonteDe(CONFIG, HOJE, true));
    expect(lista.map((i) => [i.pid, i.k])).toEqual([["p1", "pro:36:12"], ["p2", "pro:36:12"], ["p3", "orc:2026-03-01"]]);
  });
});

describe("matching a procedure to its recall row", () => {
  it.each([
    ["Raspagem/profilaxia", [], "Raspagem/profilaxia"],
    ["Limpeza", [], "Raspagem/profilaxia"],
    ["Profilaxia e flúor", [], "Raspagem/profilaxia"],
    ["Raspagem subgengival", [], "Tratamento periodontal"],
    ["Raspagem e alisamento radicular", [], "Tratamento periodontal"],
    ["Exodontia de siso inferior", [], "Exodontia de siso"],
    ["EXODONTIA", [], "Exodontia"],
    ["Implante unitário", [], "Implante"],
    ["Implantes", [], undefined],
    ["Urgência", [], undefined],
    ["Restauração em resina", [], "Restauração"],
    ["Restauração em resina", ["Restauração em resina"], undefined],
  ] as const)("%s (clinic list %j)", (proc, clinica, linha) => {
    expect(linhaDoProc(proc, new Set(clinica.map((x) => x.toLowerCase().normalize("NFD").replace(/[\u0300-\u036f]/g, ""))))?.proc).toBe(linha);
  });
});

describe("calendar arithmetic", () => {
  it.each([
    ["2025-01-31", 1, "2025-02-28"],
    ["2024-01-31", 1, "2024-02-29"],
    ["2025-08-31", 6, "2026-02-28"],
    ["2025-12-15", 3, "2026-03-15"],
    ["2018-10-21", 1, "2018-11-21"],
  ] as const)("%s plus %i months is %s", (d, m, r) => expect(somarMeses(d, m)).toBe(r));

  it.each([
    ["2026-02-23", "20 dias"],
    ["2026-02-15", "1 mês"],
    ["2025-03-15", "1 ano"],
    ["2025-02-14", "13 meses"],
    ["2024-02-14", "2 anos"],
  ] as const)("since %s: %s", (d, t) => expect(tempoDesde(d, HOJE)).toBe(t));

  it("reads the creation date from an item id only within its time range", () => {
    expect(criadoDe({ id: uid("i", new Date(2026, 2, 8, 23, 30).getTime()) })).toBe("2026-03-08");
    expect(criadoDe({ id: "i" + (1e12).toString(36).padStart(8, "0") + "abcde" })).toBe("");
    expect(criadoDe({ id: "p123", criado: "2026-01-02" })).toBe("2026-01-02");
  });
});

describe("the prepared message", () => {
  const p = pac({ teeth: canal13 });
  it("greets the patient, names the tooth, the time and the reason, and asks for a day", () => {
    const [i] = itensDoPaciente(p, [], fonteDe(CONFIG, HOJE, true));
    expect(i!.msg).toBe(
      "Olá, Ana! Tudo bem? Já faz 13 meses do procedimento (tratamento de canal do dente 36), e chegou a hora do controle do tratamento de canal do dente 36. Qual é o melhor dia e horário para você?",
    );
  });
  it("speaks to the guardian when the guardian receives", () => {
    const crianca = pac({ nome: "Davi Lima", tel: "", respNome: "Carla Lima", respTel: "11 91234-5678" });
    expect(destinatario(crianca)).toEqual({ nome: "Carla", tel: "5511912345678", responsavel: true });
    const t = mensagem(crianca, { tipo: "sv", hoje: HOJE, desde: "2024-03-01", oque: "", dente: "", motivo: "" });
    expect(t).toBe("Olá, Carla! Tudo bem? Já faz 2 anos da última consulta de Davi aqui no consultório. Que tal marcar uma consulta de revisão? Qual é o melhor dia e horário para você?");
  });
});

describe("the automatic use", () => {
  const f = fonteDe(CONFIG, HOJE, true);
  const rp = (data: string) => itensDoPaciente(pac(), [limpeza(data)], f)[0]!;
  const sv = itensDoPaciente(pac(), [ag("2024-03-01", "atendido", { proc: "Avaliação" })], f)[0]!;
  const out = (ref: unknown, st?: string) => ({ w1: { id: "w1", dir: "out" as const, tipo: "retorno", ref, ...(st ? { st } : {}) } });

  it.each([
    ["a cycle due 60 days ago", "2025-07-14", {}, true],
    ["a cycle due 61 days ago", "2025-07-13", {}, false],
    ["a cycle not due yet", "2025-09-25", {}, false],
    ["a cycle already sent", "2025-08-15", out("rp:perio:2025-08-15"), false],
    ["a cycle whose send failed", "2025-08-15", out("rp:perio:2025-08-15", "falhou"), true],
  ] as const)("%s", (_n, data, wa, automatico) => {
    const i = rp(data);
    expect(i.tipo).toBe("rp");
    const r = retornosAutomaticos([i], wa, HOJE);
    expect(r.length === 1).toBe(automatico);
    if (automatico) expect(r[0]).toMatchObject({ chaves: `rp:perio:${data}`, motivo: "limpeza" });
  });

  it("never takes a not-come-back patient, a budget or a control before it is due", () => {
    expect(semAuto(sv, new Set(), HOJE)).toBe(true);
    const orcamento = itensDoPaciente(orc("2026-03-01"), [], f)[0]!;
    const cedo = itensDoPaciente(controle6(), [], fonteDe(CONFIG, "2026-02-20", true))[0]!;
    expect([orcamento.tipo, cedo.tipo, cedo.urg < 0]).toEqual(["orc", "pro", true]);
    expect(retornosAutomaticos([sv, orcamento, cedo], {}, HOJE)).toEqual([]);
  });

  it("words the reasons of several cycles", () => {
    const p = pac({ plano: { itens: [{ id: "i3", proc: "Implante", dente: "46", status: "concluido", feito: "2025-02-10" }] } });
    const i = itensDoPaciente(p, [limpeza("2025-08-20")], f)[0]!;
    expect(retornosAutomaticos([i], {}, HOJE)[0]).toMatchObject({ chaves: "rp:implante:2025-02-10,rp:perio:2025-08-20", motivo: "revisão e limpeza" });
  });
});
