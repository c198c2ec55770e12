import { describe, expect, it } from "vitest";

import { dadosVazios, type DadosClinica } from "../registros/colecoes";
import type { Agendamento } from "../registros/tipos-agenda";
import type { Paciente } from "../registros/tipos-paciente";
import { ajustarQuando } from "./comum";
import { montarFila, type EntradasFila, type ItemFila } from "./fila";

// Wednesday 8 October 2025, 09:00 local
const AGORA = new Date(2025, 9, 8, 9, 0).getTime();
const TODOS = new Set(["confirmacao", "lembrete", "lembrete_amanha", "aniversario", "retorno", "posoperatorio"].flatMap((k) => [`tavik_${k}`, `tavik_${k}_resp`]));

function dados(waEnv: Record<string, unknown>, pacs: Partial<Paciente>[] = [], appts: Partial<Agendamento>[] = []): DadosClinica {
  const d = dadosVazios();
  d.config.perfil = { clinica: "Clínica Sorriso", endereco: "Rua A, 1", waEnv };
  d.config.equipe = { lista: [{ id: "pr1", nome: "Júlia Prado", trat: "Dra." }] };
  d.config.locais = { lista: [{ nome: "Unidade Centro", end: "Av. Brasil, 100" }] };
  for (const p of pacs) d.patients[p.id!] = { nome: "Paciente", ...p } as Paciente;
  for (const a of appts) d.appts[a.id!] = { tipo: "consulta", dur: 30, status: "agendado", prof: "pr1", pid: "p1", ...a } as Agendamento;
  return d;
}

const ANA = { id: "p1", nome: "Ana Souza", tel: "(11) 98888-7777", nasc: "1990-05-05" };
const fila = (d: DadosClinica, mais: Partial<EntradasFila> = {}) =>
  montarFila({ dados: d, agora: AGORA, aprovados: TODOS, compartilhado: false, ...mais });
const resumo = (i: ItemFila) => [i.tipo, i.quando, i.ate];

describe("confirmações", () => {
  it("leva o dia, a hora, o local e o endereço da clínica", () => {
    const d = dados({ conf: { on: true } }, [ANA], [{ id: "a1", date: "2025-10-09", time: "14:30", local: "Unidade Centro" }]);
    const [i] = fila(d).itens;
    expect(i).toEqual({
      chave: "conf|a1|2025-10-09|14:30",
      tipo: "confirmacao",
      quando: "2025-10-08T10:00",
      ate: "2025-10-09T12:30",
      para: "5511988887777",
      modelo: "tavik_confirmacao",
      params: ["Ana", "Dra. Júlia Prado", "amanhã, quinta-feira (09/10), às 14:30, em Unidade Centro (Av. Brasil, 100)"],
      payload: ["tavik:conf:a1:sim", "tavik:conf:a1:remarcar"],
      pid: "p1",
      appt: "a1",
      data: "2025-10-09",
      hora: "14:30",
    });
  });

  it.each([
    ["util", "2025-10-13", "2025-10-10T10:00"], // Monday: the Friday before
    ["vespera", "2025-10-13", "2025-10-12T10:00"],
    ["2dias", "2025-10-13", "2025-10-11T10:00"],
    ["util", "2025-10-14", "2025-10-13T10:00"],
  ])("%s para %s sai em %s", (quando, data, esperado) => {
    const d = dados({ conf: { on: true, quando } }, [ANA], [{ id: "a1", date: data, time: "15:00" }]);
    expect(fila(d).itens.map((i) => i.quando)).toEqual([esperado]);
  });

  it("não existe quando a hora de enviar passa de duas horas antes", () => {
    const cedo = dados({ conf: { on: true } }, [ANA], [{ id: "a1", date: "2025-10-08", time: "11:00" }]);
    expect(fila(cedo).itens).toEqual([]);
    const tarde = dados({ conf: { on: true } }, [ANA], [{ id: "a1", date: "2025-10-08", time: "11:30", local: "Sala 2" }]);
    expect(fila(tarde).itens.map((i) => [i.quando, i.params[2]])).toEqual([
      ["2025-10-08T09:00", "hoje, quarta-feira (08/10), às 11:30, em Sala 2"],
    ]);
  });

  it("ignora bloqueios, consultas sem envio automático, fora de 8 dias e não agendadas", () => {
    const d = dados({ conf: { on: true } }, [ANA], [
      { id: "a1", date: "2025-10-09", time: "14:30", tipo: "bloqueio" },
      { id: "a2", date: "2025-10-09", time: "15:30", semAuto: true },
      { id: "a3", date: "2025-10-17", time: "15:30" },
      { id: "a4", date: "2025-10-09", time: "16:30", status: "confirmado" },
      { id: "a5", date: "2025-10-16", time: "16:30" },
    ]);
    expect(fila(d).itens.map((i) => i.appt)).toEqual(["a5"]);
  });
});

it.each([
  ["2025-10-08T08:30", "2025-10-08T09:00"], // past: now
  ["2025-10-09T07:10", "2025-10-09T08:00"],
  ["2025-10-09T20:00", "2025-10-10T08:00"],
  ["2025-10-09T23:59", "2025-10-10T08:00"],
  ["2025-10-09T19:59", "2025-10-09T19:59"],
])("ajustarQuando(%s) = %s", (q, esperado) => expect(ajustarQuando(q, "2025-10-08T09:00")).toBe(esperado));

it("à noite, uma hora já passada vai para as 08:00 do dia seguinte", () => {
  expect(ajustarQuando("2025-10-08T10:00", "2025-10-08T21:15")).toBe("2025-10-09T08:00");
});

describe("lembretes", () => {
  it("consulta às 07:30 de amanhã: lembrete na véspera das 19:00 às 20:00, nenhum no dia", () => {
    const d = dados({ lemb: { on: true } }, [ANA], [{ id: "a1", date: "2025-10-09", time: "07:30" }]);
    const [i] = fila(d).itens;
    expect(resumo(i!)).toEqual(["lembrete_amanha", "2025-10-08T19:00", "2025-10-08T20:00"]);
    expect(i!.chave).toBe("lembv|a1|2025-10-09|07:30");
    expect(i!.params).toEqual(["Ana", "Dra. Júlia Prado", "quinta-feira (09/10), às 07:30", "Rua A, 1"]);
  });

  it("sem lembrete da véspera quando a confirmação sai ou saiu hoje", () => {
    const comConf = dados({ lemb: { on: true }, conf: { on: true } }, [ANA], [{ id: "a1", date: "2025-10-09", time: "07:30" }]);
    expect(fila(comConf).itens.map((i) => i.tipo)).toEqual(["confirmacao"]);
    const enviada = dados({ lemb: { on: true } }, [ANA], [{ id: "a1", date: "2025-10-09", time: "07:30", status: "confirmado" }]);
    const m = { id: "m1", tipo: "confirmacao", appt: "a1", dir: "out", em: "2025-10-08T08:10", texto: "… quinta-feira (09/10), às 07:30 …" };
    enviada.wa.m1 = m as never;
    expect(fila(enviada).itens).toEqual([]);
    // a confirmation of another time does not count
    m.texto = "… quinta-feira (09/10), às 10:00 …";
    expect(fila(enviada).itens.map((i) => i.tipo)).toEqual(["lembrete_amanha"]);
  });

  it("às 09:00 ou depois: as horas configuradas antes, não antes das 08:00, até 30 minutos antes", () => {
    const d = dados({ lemb: { on: true, horas: 2 } }, [ANA], [
      { id: "a1", date: "2025-10-09", time: "09:00", local: "Unidade Centro" },
      { id: "a2", date: "2025-10-09", time: "15:00", local: "Consultório do Dr. Ruy" },
    ]);
    expect(fila(d).itens.map((i) => [...resumo(i), i.params[3]])).toEqual([
      ["lembrete", "2025-10-09T08:00", "2025-10-09T08:30", "Av. Brasil, 100"],
      ["lembrete", "2025-10-09T13:00", "2025-10-09T14:30", "Consultório do Dr. Ruy"],
    ]);
  });
});

describe("quem recebe", () => {
  const menor = (nasc: string): Partial<Paciente> => ({ ...ANA, nasc, respNome: "Carla Souza", respTel: "11 97777-6666" });
  const appt = [{ id: "a1", date: "2025-10-09", time: "14:30" }];

  it.each([
    ["15 anos, variante usável", "2010-10-08", TODOS, "5511977776666", "tavik_confirmacao_resp", ["Carla", "Ana com Dra. Júlia Prado"]],
    ["15 anos, variante não usável", "2010-10-08", new Set(["tavik_confirmacao"]), "5511977776666", "tavik_confirmacao", ["Carla", "Dra. Júlia Prado"]],
    ["18 anos hoje", "2007-10-08", TODOS, "5511988887777", "tavik_confirmacao", ["Ana", "Dra. Júlia Prado"]],
  ])("%s", (_n, nasc, aprovados, para, modelo, params) => {
    const [i] = fila(dados({ conf: { on: true } }, [menor(nasc)], appt), { aprovados }).itens;
    expect([i!.para, i!.modelo, i!.params.slice(0, 2)]).toEqual([para, modelo, params]);
  });

  it("sem data de nascimento, o responsável recebe só quando o paciente não tem telefone", () => {
    const semNasc = { ...menor(""), nasc: undefined };
    expect(fila(dados({ conf: { on: true } }, [semNasc], appt)).itens[0]!.para).toBe("5511988887777");
    expect(fila(dados({ conf: { on: true } }, [{ ...semNasc, tel: "" }], appt)).itens[0]!.para).toBe("5511977776666");
  });

  it("aniversário do menor: o nome do paciente vai ao fim", () => {
    const [i] = fila(dados({ aniv: { on: true } }, [{ ...menor("2010-10-10"), waPref: { mkt: { sim: true, tel: "11977776666" } } }])).itens;
    expect([i!.modelo, i!.params, i!.chave, i!.quando]).toEqual([
      "tavik_aniversario_resp",
      ["Carla", "Clínica Sorriso", "Ana"],
      "aniv|p1|2025",
      "2025-10-10T09:00",
    ]);
  });
});

it.each([
  ["2027-02-25", "2027-02-28T09:00"],
  ["2028-02-25", "2028-02-29T09:00"],
])("aniversário de 29/02 visto em %s sai em %s", (hoje, quando) => {
  const p = { ...ANA, nasc: "2000-02-29", waPref: { mkt: { sim: true, tel: "5511988887777" } } };
  const agora = new Date(`${hoje}T09:00:00`).getTime();
  const itens = montarFila({ dados: dados({ aniv: { on: true } }, [p]), agora, aprovados: TODOS, compartilhado: false }).itens;
  expect(itens.map((i) => i.quando)).toEqual([quando]);
});

describe("filtros finais", () => {
  const BIA = { id: "p2", nome: "Bia Lima", tel: "11988887777" };
  const appts = [
    { id: "a1", date: "2025-10-09", time: "14:30" },
    { id: "a2", date: "2025-10-09", time: "15:30", pid: "p2" },
  ];

  it("um número que pediu para parar não recebe nada, nem para outro paciente", () => {
    const d = dados({ conf: { on: true } }, [ANA, BIA], appts);
    d.config.waSemAuto = { nums: { "5511988887777": { em: "2025-10-01T10:00" } } };
    expect(fila(d).itens).toEqual([]);
    const d2 = dados({ conf: { on: true } }, [{ ...ANA, waSemAuto: true }, BIA], appts);
    expect(fila(d2).itens).toEqual([]);
  });

  it.each([
    ["cons", { cons: { nao: true } }, ["retorno"]],
    ["acomp", { acomp: { nao: true }, mkt: { sim: true, tel: "11988887777" } }, ["confirmacao", "aniversario"]],
    ["mkt de outro número", { mkt: { sim: true, tel: "11955554444" } }, ["confirmacao", "retorno"]],
    ["nenhuma", { mkt: { sim: true, tel: "11988887777" } }, ["confirmacao", "aniversario", "retorno"]],
  ])("recusa %s", (_n, waPref, tipos) => {
    const d = dados({ conf: { on: true }, aniv: { on: true }, ret: { on: true } }, [{ ...ANA, nasc: "1990-10-10", waPref }], [appts[0]!]);
    const itens = fila(d, { retornos: [{ pid: "p1", chave: "rv1", tipo: "controle", vencido: true }] }).itens;
    expect(itens.map((i) => i.tipo)).toEqual(tipos);
  });

  it("no número compartilhado só confirmações e lembretes, de quem consentiu nesse número", () => {
    const tavik = { tavik: { sim: true, tel: "11988887777", em: "2025-10-01T10:00", por: "recepcao", v: 1 } };
    const env = { conf: { on: true }, aniv: { on: true } };
    const pacs = [{ ...ANA, nasc: "1990-10-10", waPref: { ...tavik, mkt: { sim: true, tel: "11988887777" } } }, { ...BIA, tel: "21977776666" }];
    const r = fila(dados(env, pacs, appts), { compartilhado: true });
    expect(r.itens.map((i) => [i.tipo, i.pid])).toEqual([["confirmacao", "p1"]]);
    expect(r.on).toBe(true);
    expect(fila(dados({ aniv: { on: true } }, pacs, appts), { compartilhado: true }).on).toBe(false);
  });
});

describe("retornos, parcelas e avisos a colegas", () => {
  it("retorno após procedimento junta os ciclos vencidos e não enviados", () => {
    const ret = {
      pid: "p1",
      chave: "rp1",
      tipo: "rp" as const,
      ciclos: [
        { chave: "c1", venc: "2025-09-01", limpeza: true },
        { chave: "c2", venc: "2025-10-01" },
        { chave: "c3", venc: "2025-07-01" }, // more than 60 days ago
        { chave: "c4", venc: "2025-10-02", enviado: true },
      ],
    };
    const sem = fila(dados({ ret: { on: true } }, [ANA]), { retornos: [ret] }).itens;
    expect(sem).toEqual([]);
    const [i] = fila(dados({ ret: { on: true, rp: true } }, [ANA]), { retornos: [ret, { ...ret, tipo: "orcamento" }] }).itens;
    expect([i!.chave, i!.ref, i!.params, i!.quando, i!.ate, i!.payload]).toEqual([
      "ret|p1|c1,c2",
      "c1,c2",
      ["Ana", "Clínica Sorriso", "limpeza e revisão"],
      "2025-10-08T10:00",
      "2025-10-11T20:00",
      ["tavik:ret:p1"],
    ]);
  });

  it("parcela vencida: o texto, a janela e a forma do responsável", () => {
    const q = { pid: "p1", n: 2, total: 6, venc: "2025-10-05", devido: 1250.5, status: "vencida" };
    const [i] = fila(dados({ cob: { on: true } }, [ANA]), { parcelas: [q, { ...q, n: 1, venc: "2025-09-01" }, { ...q, n: 3, status: "paga" }] }).itens;
    expect([i!.chave, i!.quando, i!.ate, i!.params]).toEqual([
      "cob|p1|2|2025-10-05",
      "2025-10-08T09:00",
      "2025-10-15T20:00",
      ["Ana", "da parcela 2/6 do seu tratamento, de R$ 1.250,50, que venceu em 05/10"],
    ]);
    const menor = { ...ANA, nasc: "2015-01-01", respNome: "Carla", respTel: "11977776666" };
    const [j] = fila(dados({ cob: { on: true } }, [menor]), { parcelas: [q] }).itens;
    expect([j!.para, j!.modelo, j!.params[1]]).toEqual(["5511977776666", "tavik_cobranca", "da parcela 2/6 do tratamento de Ana, de R$ 1.250,50, que venceu em 05/10"]);
  });

  it("avisos ao colega só com o modelo aprovado, e ligam o envio", () => {
    const aviso = { tipo: "encaminhamento_recebido" as const, chave: "encr|e1", para: "11966665555", params: ["Dr. Ruy", "Ana"], ref: "e1" };
    expect(fila(dados({}), { avisosColega: [aviso] })).toMatchObject({ on: false, itens: [] });
    const r = fila(dados({}), { avisosColega: [aviso], aprovados: new Set(["tavik_encaminhamento_recebido"]) });
    expect(r.on).toBe(true);
    expect(r.itens.map((i) => [i.para, i.quando, i.ate])).toEqual([["5511966665555", "2025-10-08T09:00", "2025-10-09T20:00"]]);
  });
});

describe("pós-operatório", () => {
  const tipos = (p: Partial<Paciente>, appts: object[] = []) =>
    fila(dados({ pos: { on: true } }, [p], appts as Partial<Agendamento>[])).itens.map((i) => [i.chave, i.quando, i.ate, i.modelo, i.params]);

  it.each([
    ["sessão de canal ontem", { teeth: { 36: { sessoes: [{ data: "2025-10-07", proc: "Obturação", prof: "pr1" }] } } }, [], "2025-10-07", "2025-10-08T10:00"],
    ["exodontia atendida hoje", {}, [{ id: "a1", date: "2025-10-08", time: "08:00", status: "atendido", proc: "Exodontia do 38" }], "2025-10-08", "2025-10-09T10:00"],
    ["enxerto concluído no plano hoje", { plano: { itens: [{ proc: "Enxerto ósseo", status: "concluido", feito: "2025-10-08", prof: "pr1" }] } }, [], "2025-10-08", "2025-10-09T10:00"],
  ])("%s", (_n, extra, appts, dia, quando) => {
    expect(tipos({ ...ANA, ...extra } as Partial<Paciente>, appts)).toEqual([
      [`pos|p1|${dia}`, quando, `${somar(dia)}T20:00`, "tavik_posoperatorio", ["Ana", "Dra. Júlia Prado"]],
    ]);
  });

  it.each([
    ["proservação", { teeth: { 36: { sessoes: [{ data: "2025-10-08", proc: "Proservação" }] } } }, []],
    ["prótese sobre implante", {}, [{ id: "a1", date: "2025-10-08", time: "08:00", status: "atendido", proc: "Prótese sobre implante" }]],
    ["cirurgia só agendada", {}, [{ id: "a1", date: "2025-10-08", time: "08:00", proc: "Cirurgia de siso" }]],
    ["canal de anteontem", { teeth: { 36: { sessoes: [{ data: "2025-10-06", proc: "Obturação" }] } } }, []],
  ])("nada para %s", (_n, extra, appts) => expect(tipos({ ...ANA, ...extra } as Partial<Paciente>, appts)).toEqual([]));

  it("para o responsável, o nome do paciente vai ao fim", () => {
    const menor = { ...ANA, nasc: "2015-01-01", respNome: "Carla", respTel: "11977776666", teeth: { 11: { sessoes: [{ data: "2025-10-08", proc: "Urgência" }] } } };
    const [i] = fila(dados({ pos: { on: true } }, [menor as Partial<Paciente>])).itens;
    expect([i!.modelo, i!.para, i!.params, i!.payload]).toEqual([
      "tavik_posoperatorio_resp",
      "5511977776666",
      ["Carla", "Clínica Sorriso", "Ana"],
      ["tavik:pos:p1:bem", "tavik:pos:p1:dor"],
    ]);
  });
});

const somar = (d: string) => new Date(new Date(`${d}T12:00:00Z`).getTime() + 86_400_000).toISOString().slice(0, 10);

describe("pedido de avaliação", () => {
  const LINK = "https://g.page/r/clinica";
  const alta = { plano: { itens: [{ proc: "Restauração", status: "concluido", feito: "2025-10-06" }, { proc: "Consulta", status: "concluido", feito: "2025-10-07" }] } };
  const pac = (extra: object = {}) => ({ ...ANA, ...alta, waPref: { mkt: { sim: true, tel: "11988887777" } }, ...extra }) as Partial<Paciente>;
  const itens = (p: Partial<Paciente>, link = LINK, mais: (d: DadosClinica) => void = () => {}) => {
    const d = dados({ aval: { on: true } }, [p]);
    (d.config.perfil as Record<string, unknown>).reviewLink = link;
    mais(d);
    return fila(d).itens.map((i) => [i.chave, i.quando, i.ate, i.params]);
  };

  it("sai dias depois da alta, até 4 dias depois às 20:00", () => {
    expect(itens(pac())).toEqual([["aval|p1|2025-10-06", "2025-10-09T10:00", "2025-10-13T20:00", ["Ana", "Clínica Sorriso", LINK]]]);
  });

  it.each([
    ["um item aprovado", pac({ plano: { itens: [...alta.plano.itens, { proc: "Canal", status: "aprovado" }] } }), LINK],
    ["um dente em andamento", pac({ teeth: { 36: { status: "andamento" } } }), LINK],
    ["recusa desta alta", pac({ avalPed: { acao: "nao", alta: "2025-10-06" } }), LINK],
    ["pedido há menos de um ano", pac({ avalPed: { acao: "enviado", em: "2025-01-10T10:00", alta: "2024-12-01" } }), LINK],
    ["sem consentimento de marketing", pac({ waPref: {} }), LINK],
    ["link que não é http", pac(), "javascript:alert(1)"],
  ])("nada com %s", (_n, p, link) => expect(itens(p, link)).toEqual([]));

  it("um pedido ao mesmo número, para outro paciente, conta por um ano", () => {
    const log = (em: string) => (d: DadosClinica) => {
      d.wa.m1 = { id: "m1", tipo: "avaliacao", dir: "out", em, tel: "5511988887777", pid: "p9" } as never;
    };
    expect(itens(pac(), LINK, log("2025-03-01T10:00"))).toEqual([]);
    expect(itens(pac(), LINK, log("2024-09-01T10:00"))).toHaveLength(1);
    expect(itens(pac({ avalPed: { acao: "nao", alta: "2025-01-01" } }))).toHaveLength(1);
  });
});
