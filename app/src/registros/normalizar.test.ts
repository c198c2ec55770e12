import { describe, expect, it } from "vitest";
import { gerarDados } from "../../../tools/clinica/gerar.mjs";
import { COLECOES, dadosVazios } from "./colecoes";
import { idLimpo } from "./ids";
import type { Obj } from "./json";
import { normalizar, normReg, regGuardar } from "./normalizar";
import { num } from "./valores";

const ctx = { hoje: "2025-03-10" };
const um = (k: Parameters<typeof normReg>[0], v: unknown, chave = "x1"): Obj | undefined => normReg(k, chave, v, ctx)?.[1];

describe("appointments", () => {
  it.each([
    ["one-digit hour is padded", { time: "9:05" }, { time: "09:05" }],
    ["a time already padded stays", { time: "14:30" }, { time: "14:30" }],
    ["an impossible time is emptied", { time: "25:00" }, { time: "" }],
    ["a time with seconds is emptied", { time: "09:00:00" }, { time: "" }],
    ["a duration of 0 lasts 60 minutes", { dur: 0 }, { dur: 60 }],
    ["a negative duration lasts 60 minutes", { dur: -30 }, { dur: 60 }],
    ["a missing duration lasts 60 minutes", {}, { dur: 60 }],
    ["a duration in text is read", { dur: "45" }, { dur: 45 }],
    ["an unknown status becomes agendado", { status: "remarcado" }, { status: "agendado" }],
    ["a missing status becomes agendado", {}, { status: "agendado" }],
    ["a known status stays", { status: "desm_pac" }, { status: "desm_pac" }],
    ["a date with time keeps the date", { date: "2025-03-10T09:00" }, { date: "2025-03-10" }],
    ["a date written day first is emptied", { date: "10/03/2025" }, { date: "" }],
    ["an unknown kind is a consultation", { tipo: "outra" }, { tipo: "consulta" }],
    ["a block gets its default title", { tipo: "bloqueio" }, { tipo: "bloqueio", titulo: "Bloqueio" }],
    ["a block of the whole clinic keeps *", { tipo: "bloqueio", prof: "*" }, { prof: "*" }],
    ["a long free procedure is cut to 60", { proc: "x".repeat(70) }, { proc: "x".repeat(60) }],
  ])("%s", (_, entrada, esperado) => {
    expect(um("appts", entrada)).toMatchObject(esperado);
  });

  it("keeps the last 20 history entries and fields it does not know", () => {
    const hist = Array.from({ length: 25 }, (_, i) => ({ t: i, a: `e${i}` }));
    const r = um("appts", { hist, linkId: "L1", novoCampo: { a: 1 } })!;
    expect((r.hist as Obj[]).map((h) => h.a)).toEqual(hist.slice(5).map((h) => h.a));
    expect(r).toMatchObject({ linkId: "L1", novoCampo: { a: 1 } });
  });
});

describe("patients", () => {
  it.each([
    ["a birth date with a time keeps the date", { nasc: "1980-05-02T00:00:00.000Z" }, { nasc: "1980-05-02" }],
    ["a birth date written day first is removed", { nasc: "02/05/1980" }, { nasc: undefined }],
    ["an empty name becomes Sem nome", { nome: "" }, { nome: "Sem nome" }],
    ["a number in a text field becomes text", { tel: 11987654321 }, { tel: "11987654321" }],
    ["an object in a text field becomes empty", { cpf: { x: 1 } }, { cpf: "" }],
    ["an unknown sex becomes empty", { sexo: "F" }, { sexo: "" }],
    ["an old text questionnaire becomes the complaint", { anamnese: "dor" }, { anamnese: { queixa: "dor" } }],
    ["a health flag in text becomes a boolean", { anamnese: { diabetes: "true" } }, { anamnese: { diabetes: true } }],
    ["a signature without its time goes", { anamAssin: { nome: "Ana" } }, { anamAssin: undefined }],
    ["an empty list of form links goes", { fpLinks: [{ id: "curto", chave: "x" }] }, { fpLinks: undefined }],
  ])("%s", (_, entrada, esperado) => {
    const r = um("patients", entrada)!;
    for (const [k, v] of Object.entries(esperado)) expect(r[k]).toEqual(v);
  });

  it("keeps a valid form link", () => {
    const link = { id: "A".repeat(22), chave: "B".repeat(43) + "=", tipo: "anamnese" };
    expect(um("patients", { fpLinks: [link, { id: "x" }] })!.fpLinks).toEqual([link]);
  });

  it("cleans the dental chart", () => {
    const r = um("patients", {
      teeth: {
        "11": {
          status: "quebrado",
          faces: { carie: "MOx", rest: ["V", "Q", "V"] },
          ctrl: ["21", "21", "19", 31],
          sessoes: [{ data: "2025-03-01T10:00", canais: ["MV", { c: "ML", ct: 21.5 }] }],
        },
        "1 2": { status: "ausente" },
        "13": "perdido",
      },
    })!;
    const teeth = r.teeth as Record<string, Obj>;
    expect(Object.keys(teeth).sort()).toEqual(["11", idLimpo("1 2")]);
    expect(teeth["11"]).toMatchObject({
      status: "",
      faces: { carie: ["M", "O"], rest: ["V"] },
      ctrl: ["21", "31"],
      sessoes: [{ data: "2025-03-01", proc: "Sessão", canais: [{ c: "ML", ct: "21.5" }] }],
    });
  });

  const ok = { status: "andamento", notas: "sensível" };
  it.each([
    ["a chart in normal form", { "11": ok, "21": ok }, { "11": ok, "21": ok }],
    ["the first entry changes", { "11": { status: "x" }, "21": ok }, { "11": { status: "" }, "21": ok }],
    ["the last entry changes", { "11": ok, "21": ok, "31": { status: "x" } }, { "11": ok, "21": ok, "31": { status: "" } }],
    ["an entry that is not an object goes", { "11": ok, "21": "perdido", "31": ok }, { "11": ok, "31": ok }],
    ["a key that is no id is cleaned", { "11": ok, "1 2": ok, "31": ok }, { "11": ok, [idLimpo("1 2")]: ok, "31": ok }],
  ])("a dental chart: %s", (_, teeth, esperado) => {
    const r = um("patients", { teeth })!.teeth as Record<string, Obj>;
    expect(r).toEqual(esperado);
    // entries already in normal form are kept as they came, and so is a chart made only of them
    for (const v of Object.values(r)) if (JSON.stringify(v) === JSON.stringify(ok)) expect(v).toBe(ok);
    expect(r === teeth).toBe(JSON.stringify(teeth) === JSON.stringify(esperado));
  });

  it("cleans the treatment plan", () => {
    const r = um("patients", {
      plano: {
        itens: [
          { id: "i1", status: "proposto", aprovEm: "2025-01-01", pros: { n: 6, u: "m" } },
          { id: "i2", status: "concluido", valor: "1.234,50", pros: { n: 6, u: "m" } },
          { id: "i3", status: "concluido", pros: { n: 121, u: "m" } },
          { id: "i4", status: "talvez", pros: { n: 30, u: "d" } },
        ],
        pagamentos: [{ id: "g1", valor: "150" }],
        parcelas: [{ id: "q1", venc: "2025-04-10", valor: 100 }, { id: "q2", valor: 100 }],
      },
    })!;
    const plano = r.plano as { itens: Obj[]; pagamentos: Obj[]; parcelas: Obj[] };
    expect(plano.itens).toEqual([
      { id: "i1", status: "proposto", proc: "Procedimento" },
      { id: "i2", status: "concluido", valor: 1234.5, proc: "Procedimento", pros: { n: 6, u: "m" } },
      { id: "i3", status: "concluido", proc: "Procedimento" },
      { id: "i4", status: "proposto", proc: "Procedimento" },
    ]);
    expect(plano.pagamentos).toEqual([{ id: "g1", valor: 150, forma: "Outro" }]);
    expect(plano.parcelas.map((p) => p.id)).toEqual(["q1"]);
  });

  it("cleans periodontal charts, documents and lab jobs", () => {
    const r = um("patients", {
      perio: [{ id: "pe1", obs: "o".repeat(600), d: { "11": { ps: [3, 21, "2", 4], mg: [-16, -15], sg: [1, 2], fu: "IV", mob: "2", x: 1 }, "19": {} } }],
      docs: [{ id: "d1", tipo: "carta", corpo: "texto", ditado: "texto" }],
      lab: [{ id: "lb1", etapa: "perdido", custo: -50, trab: "" }],
    })!;
    expect((r.perio as Obj[])[0]).toEqual({
      id: "pe1",
      data: "2025-03-10",
      obs: "o".repeat(500),
      d: {
        "11": {
          ps: [3, null, null, 4, null, null],
          mg: [null, -15, null, null, null, null],
          sg: [1, 0, 0, 0, 0, 0],
          su: [0, 0, 0, 0, 0, 0],
          fu: "",
          mob: "2",
          aus: false,
        },
      },
    });
    expect((r.docs as Obj[])[0]).toEqual({ id: "d1", tipo: "relatorio", corpo: "texto", data: "2025-03-10" });
    expect((r.lab as Obj[])[0]).toMatchObject({ etapa: "enviar", custo: 0, trab: "Trabalho" });
  });
});

describe("financial entries and materials", () => {
  it.each([
    ["income is always paid and has no category", { tipo: "receita", cat: "Aluguel", pago: false }, { tipo: "receita", pago: true, cat: undefined }],
    ["an unknown kind is an expense", { tipo: "outro", forma: "Pix", taxa: 2, nota: { st: "pendente" } }, { tipo: "despesa", forma: undefined, taxa: undefined, nota: undefined, pago: false }],
    ["instalments exist only for credit", { tipo: "receita", forma: "Pix", parcelas: 3 }, { parcelas: 1 }],
    ["credit keeps its instalments", { tipo: "receita", forma: "Crédito", parcelas: 3 }, { parcelas: 3 }],
    ["a value in Brazilian text is read", { valor: "R$ 1.500,75" }, { valor: 1500.75 }],
    ["a value that is no number becomes 0", { valor: "abc" }, { valor: 0 }],
  ])("%s", (_, entrada, esperado) => {
    const r = um("fin", entrada)!;
    for (const [k, v] of Object.entries(esperado)) expect(r[k]).toEqual(v);
  });

  it.each([
    ["an item gets its defaults", { tipo: "item" }, { nome: "Material sem nome", un: "un" }],
    ["an unknown movement kind is an adjustment", { tipo: "mov", k: "roubo" }, { k: "ajuste" }],
    ["a movement takes its date from em", { tipo: "mov", em: "2025-03-09T10:00" }, { data: "2025-03-09" }],
    ["movement items without an item id go", { tipo: "mov", itens: [{ q: 1 }, { m: "m1", q: "2" }] }, { itens: [{ m: "m1", q: 2 }] }],
    ["a file counts at least 1", { tipo: "lima", n: 0 }, { n: 1 }],
    ["a supplier gets its default name", { tipo: "forn", nome: "" }, { nome: "Fornecedor" }],
  ])("%s", (_, entrada, esperado) => {
    expect(um("mat", entrada)).toMatchObject(esperado);
  });
});

describe("settings and whole data sets", () => {
  it("drops settings that are not objects and cleans the team", () => {
    const dados = normalizar(
      {
        config: {
          perfil: { precos: { Avaliação: 150, Retorno: 0, Canal: "1.200,00" } },
          equipe: { lista: [{ nome: "Ana", trat: "Doutora", cor: "azul", esps: ["Endodontia", "Endodontia", "Mágica"], tel: "" }, { id: "pr7", cor: "#abc" }, "x"] },
          waSemAuto: "sim",
        },
      },
      ctx,
    );
    expect(dados.config.waSemAuto).toBeUndefined();
    expect((dados.config.perfil as Obj).precos).toEqual({ Avaliação: 150, Canal: 1200 });
    expect((dados.config.equipe as { lista: Obj[] }).lista).toEqual([
      { id: "pr1", nome: "Ana", cor: "#1F5FA6", esps: ["Endodontia"] },
      { id: "pr7", cor: "#abc" },
    ]);
  });

  it("drops records that are not objects and collections that are not maps", () => {
    const dados = normalizar({ patients: { p1: "x", p2: null, p3: { nome: "Ana" } }, appts: [1, 2], fin: null }, ctx);
    expect(Object.keys(dados.patients)).toEqual(["p3"]);
    expect(dados.appts).toEqual({});
    expect(dados.fin).toEqual({});
  });

  it("gives the same records when run again", () => {
    const bruto = sujo();
    const uma = normalizar(bruto, ctx);
    expect(normalizar(JSON.parse(JSON.stringify(uma)), ctx)).toEqual(uma);
    expect(uma.acessos["ac20250310-abc"]!.ev).toHaveLength(1);
    expect(uma.acessos["ac20250310-abc"]!.ev[0]!.o).toHaveLength(300);
    expect((uma.patients[Object.keys(uma.patients)[0]!]!.midias as Obj[])[0]).toMatchObject({ salvo: "", video: true });
    expect((uma.patients[Object.keys(uma.patients)[0]!]!.rx as Obj[])[0]!.salvo).toBeUndefined();
  });

  it.each([
    ["records that needed cleaning", sujo],
    ["a generated clinic", () => JSON.parse(gerarDados({ pacientes: 30, consultas: 120, hoje: ctx.hoje })).dados as Obj],
  ])("keeps records already in normal form as they came and never changes its input: %s", (_, fazer) => {
    const bruto = fazer();
    const antes = JSON.stringify(bruto);
    const normal = JSON.parse(JSON.stringify(normalizar(bruto, ctx))) as Record<string, Record<string, Obj>>;
    expect(JSON.stringify(bruto)).toBe(antes);
    const outra = normalizar(normal, ctx);
    for (const k of COLECOES) {
      for (const [id, r] of Object.entries(normal[k] ?? {})) expect(outra[k][id], `${k}/${id}`).toBe(r);
      if (normal[k]) expect(outra[k]).toBe(normal[k]);
    }
  });
});

/** A data set with something to clean in every kind of record. */
function sujo(): Obj {
  {
    return {
      patients: {
        "p 1": {
          nome: 5,
          nasc: "1990-01-01T00:00",
          teeth: { "11": { status: "andamento", faces: { c: "MO" }, sessoes: [{ id: "s 1", canais: [{ c: "V" }] }] } },
          plano: { itens: [{ id: "i1", status: "concluido", pros: { n: 3, u: "d" } }], parcelas: [{ venc: "2025-01-01" }] },
          perio: [{ id: "pe1", d: { "21": { ps: [1, 2, 3] } } }],
          anamnese: "dor",
          rx: [{ id: "x1" }],
          midias: [{ id: "x2", video: 1 }],
        },
      },
      appts: { a1: { time: "8:00", dur: "0", status: "?", prof: "pr 1" } },
      fin: { f1: { tipo: "receita", valor: "10,5" } },
      mat: { m1: { tipo: "kit", itens: [{ m: "m 2", pc: "true" }] } },
      acessos: { "ac20250310-abc": { ev: [{ t: "2025-03-10T09:00", o: "x".repeat(400) }, { t: "ontem" }] } },
    };
  }
}

describe("regGuardar", () => {
  it("deletes on null, but never an access record", () => {
    const dados = normalizar(
      { patients: { p1: { nome: "Ana" } }, acessos: { a1: { ev: [{ id: "e1", t: "2025-03-10T09:00" }] } } },
      ctx,
    );
    regGuardar(dados, "patients", "p1", null, ctx);
    regGuardar(dados, "acessos", "a1", null, ctx);
    expect(dados.patients).toEqual({});
    expect(dados.acessos.a1!.ev).toHaveLength(1);
  });

  it("normalises what arrives and merges access records with the page's", () => {
    const dados = dadosVazios();
    regGuardar(dados, "appts", "a1", { time: "7:30" }, ctx);
    regGuardar(dados, "acessos", "ac1", { ev: [{ id: "e1", t: "2025-03-10T09:00", n: 1 }] }, ctx);
    regGuardar(dados, "acessos", "ac1", { ev: [{ id: "e2", t: "2025-03-10T10:00" }] }, ctx);
    expect(dados.appts.a1!.time).toBe("07:30");
    expect(dados.acessos.ac1!.ev.map((e) => e.id)).toEqual(["e1", "e2"]);
  });
});

describe("Brazilian numbers", () => {
  it.each([
    ["1.234,56", 1234.56],
    ["1.234", 1234],
    ["12.5", 12.5],
    ["-3,5", -3.5],
    ["", 0],
    ["1e400", 0],
    [Infinity, 0],
    [NaN, 0],
  ])("%j reads as %d", (v, n) => {
    expect(num(v)).toBe(n);
  });
});
