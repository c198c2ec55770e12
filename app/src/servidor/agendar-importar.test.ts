import { describe, expect, it } from "vitest";
import type { Obj } from "../registros/json";
import { agConf } from "./agendar-livres";
import {
  agGestaoImportar, agImportar, CONFLITO_OCUPADO, CONFLITO_PASSOU, descartarSemConsulta, lerEnvios, NAO_CONFERIU,
  type Base, type EnvioAg, type LinkDoEnvio,
} from "./agendar-importar";

const agora = Date.parse("2026-03-09T10:00:00-03:00");
const TK = "BilheteCertoDoHorario1";
const G = "g".repeat(43);
const link: LinkDoEnvio = { id: "LinkDaAna", prof: "a", atual: true, conf: agConf({}, {}) };
const base = (appts: Record<string, Obj> = {}, patients: Record<string, Obj> = {}): Base => ({
  config: { equipe: { lista: [{ id: "a", nome: "Ana" }, { id: "b", nome: "Bia" }] } },
  appts,
  patients,
});
const envio = (extra: Partial<EnvioAg> = {}): EnvioAg => ({
  id: "E1", link: "LinkDaAna", seq: 1, criado: "2026-03-09T12:00:00Z", tipo: "", bilhete: TK, codigo: "K7Q2WX", gestao: G, ...extra,
});
const pedido = (extra: Obj = {}): Obj => ({
  paciente: { nome: "João Souza", tel: "81999990000" },
  colega: { nome: "Dra. Rita", tel: "81988887777" },
  motivo: "Canal",
  caso: { dente: "36", dor: "à noite", anexos: [{}, {}] },
  ini: "2026-03-10T09:00",
  dur: 60,
  tk: TK,
  gestao: { id: G, kr: "chave-da-gestao" },
  ...extra,
});

describe("importar um agendamento do link", () => {
  it("cria o paciente pAg e a consulta ag com o histórico e o aviso", () => {
    const r = agImportar(base(), link, envio(), pedido(), TK, agora);
    if (r.tipo !== "importar") throw new Error(r.tipo);
    expect(r.pac).toEqual({
      id: "pAgE1", nome: "João Souza", tel: "81999990000", created: agora, origem: "encaminhamento", encaminhado: "Dra. Rita",
      encTel: "81988887777", anamnese: { queixa: "Marcado pelo link de agendamento por Dra. Rita: Canal, dente 36" },
      encQR: {
        codigo: "K7Q2WX", recebido: "2026-03-09T12:00:00Z", motivo: "Canal", dente: "36", colega: "Dra. Rita", colegaTel: "81988887777",
        eid: "ag:E1", link: "ag:LinkDaAna", tk: TK, viaLink: true, av_rec: "2026-03-09", avisar: true,
      },
    });
    expect(r.appt).toMatchObject({
      id: "agE1", tipo: "consulta", pid: "pAgE1", date: "2026-03-10", time: "09:00", dur: 60, status: "agendado", prof: "a",
      origem: "link", linkId: "LinkDaAna", linkTk: TK, linkG: G, linkKr: "chave-da-gestao", linkNovo: true, dente: "36", linkMsgs: ["E1"],
    });
    expect(r.appt.linkConflito).toBeUndefined();
    expect(r.appt.hist).toEqual([
      { t: agora, a: "Marcado pelo link de agendamento por Dra. Rita (81988887777), protocolo K7Q2WX: Canal, dente 36. Com perguntas do caso (2 arquivos)" },
    ]);
    expect(r.aviso).toBe("Agendado pelo link: João Souza, 10/03 às 09:00 (por Dra. Rita)");
    // done already: nothing more
    expect(agImportar(base({ agE1: r.appt }), link, envio(), pedido(), TK, agora)).toEqual({ tipo: "existe" });
    // a patient already made keeps what it is
    const outra = agImportar(base({}, { pAgE1: r.pac! }), link, envio(), pedido(), TK, agora);
    expect(outra.tipo === "importar" && outra.pac).toBeUndefined();
  });

  it.each([
    ["bilhete forjado", envio({ bilhete: "OutroBilheteQualquer22" }), pedido({ tk: "OutroBilheteQualquer22" }), TK],
    ["bilhete de outro horário", envio(), pedido(), "BilheteRecalculado0000"],
    ["pedido com bilhete diferente do listado", envio(), pedido({ tk: "DiferenteDoListado0000" }), "DiferenteDoListado0000"],
    ["sem nome do paciente", envio(), pedido({ paciente: { nome: "  " } }), TK],
    ["início que não é data e hora", envio(), pedido({ ini: "2026-03-10 09:00" }), TK],
  ])("descarta: %s", (_n, e, p, tk) => {
    expect(agImportar(base(), link, e, p, tk, agora)).toEqual({ tipo: "descartar" });
  });

  it("marca conflito quando o horário foi tomado, já passou ou saiu da grade do link atual", () => {
    const tomada = { c1: { id: "c1", tipo: "consulta", date: "2026-03-10", time: "08:30", dur: 60, status: "agendado", prof: "a" } };
    const r = agImportar(base(tomada), link, envio(), pedido(), TK, agora);
    if (r.tipo !== "importar") throw new Error(r.tipo);
    expect(r.appt.linkConflito).toBe("ocupado");
    expect((r.appt.hist as Obj[])[0]!.a).toContain(`. Conflito: ${CONFLITO_OCUPADO}`);
    expect(r.aviso).toBe("Conflito no link: João Souza, 10/03 às 09:00 (por Dra. Rita)");
    expect((r.pac!.encQR as Obj).avisar).toBe(false);
    // another professional's appointment takes nothing from Ana
    const daBia = { c1: { ...tomada.c1, prof: "b" } };
    expect(agImportar(base(daBia), link, envio(), pedido(), TK, agora)).toMatchObject({ conflito: false });

    const passou = agImportar(base(), link, envio({ criado: "2026-03-10T13:00:00Z" }), pedido(), TK, agora);
    expect(passou).toMatchObject({ conflito: true, appt: { linkConflito: "passou" } });
    expect(passou.tipo === "importar" && (passou.appt.hist as Obj[])[0]!.a).toContain(`. Conflito: ${CONFLITO_PASSOU}`);

    const foraDaGrade = pedido({ ini: "2026-03-10T12:30" });
    expect(agImportar(base(), link, envio(), foraDaGrade, TK, agora)).toMatchObject({ conflito: true });
    expect(agImportar(base(), { ...link, atual: false }, envio(), foraDaGrade, TK, agora)).toMatchObject({ conflito: false });
  });

  it("ordena os pedidos por seq e depois pela criação", () => {
    const l = lerEnvios([envio({ id: "b", seq: 2 }), "lixo", envio({ id: "c", seq: 1, criado: "2026-03-09T13:00:00Z" }), envio({ id: "a", seq: 1 }), { seq: 0 }]);
    expect(l.map((e) => e.id)).toEqual(["a", "c", "b"]);
  });
});

describe("cancelar e remarcar pela gestão do link", () => {
  const marcada = (extra: Obj = {}): Obj => ({
    id: "agE1", tipo: "consulta", pid: "pAgE1", date: "2026-03-12", time: "09:00", dur: 60, status: "confirmado", prof: "a",
    linkG: G, linkMsgs: ["E1"], hist: [{ t: 1, a: "x" }], waConf: { em: 1 }, ...extra,
  });
  const nome = (pid: string) => (pid === "pAgE1" ? "João Souza" : "?");
  const gestao = (tipo: string, extra: Obj = {}) => pedido({ tipo, ...extra });

  it("desmarca a consulta viva com o texto do colega, e fora do prazo diz quantas horas", () => {
    const r = agGestaoImportar(base({ agE1: marcada() }), link, envio({ id: "E2", tipo: "cancelar", bilhete: "" }), gestao("cancelar"), "", agora, nome);
    if (r.tipo !== "aplicar") throw new Error(r.tipo);
    expect(r.appt).toMatchObject({ status: "desm_pac", linkDesm: true, linkMsgs: ["E1", "E2"] });
    expect((r.appt.hist as Obj[]).at(-1)).toEqual({ t: agora, a: "Desmarcada pelo colega (Dra. Rita) pelo link" });
    expect(r.aviso).toBe("Desmarcado pelo colega: João Souza, 12/03 às 09:00");
    // the same request again: already applied
    expect(agGestaoImportar(base({ agE1: r.appt }), link, envio({ id: "E2", tipo: "cancelar" }), gestao("cancelar"), "", agora, nome)).toEqual({ tipo: "feito" });
    // less than the notice before the appointment
    const tarde = agGestaoImportar(base({ agE1: marcada() }), link, envio({ id: "E3", tipo: "cancelar", criado: "2026-03-12T11:30:00Z" }), gestao("cancelar"), "", agora, nome);
    expect(tarde.tipo === "aplicar" && tarde.appt).toMatchObject({ linkFora: true });
    expect(tarde.tipo === "aplicar" && (tarde.appt.hist as Obj[]).at(-1)!.a).toBe("Desmarcada pelo colega (Dra. Rita) pelo link, fora do prazo de 2 h");
  });

  it("remarca com os textos da agenda e pede nova confirmação", () => {
    const TK2 = "BilheteDoNovoHorario22";
    const e = envio({ id: "E2", tipo: "remarcar", bilhete: TK2 });
    const r = agGestaoImportar(base({ agE1: marcada({ waRemarcar: { em: 2 } }) }), link, e, gestao("remarcar", { ini: "2026-03-13T14:00", tk: TK2 }), TK2, agora, nome);
    if (r.tipo !== "aplicar") throw new Error(r.tipo);
    expect(r.appt).toMatchObject({ date: "2026-03-13", time: "14:00", dur: 60, status: "agendado", linkRemarc: true });
    expect(r.appt.waConf).toBeUndefined();
    expect(r.appt.waRemarcar).toBeUndefined();
    expect((r.appt.hist as Obj[]).slice(-3).map((h) => h.a)).toEqual([
      "Remarcada pelo colega (Dra. Rita) pelo link: de 12/03 às 09:00 para 13/03 às 14:00",
      "Pedido de remarcar resolvido",
      "Confirmado → Agendado (remarcada: confirmar de novo)",
    ]);
    expect(r.aviso).toBe("Remarcado pelo colega: João Souza, 13/03 às 14:00");
    // a desmarked appointment comes back to "agendado"
    const volta = agGestaoImportar(base({ agE1: marcada({ status: "desm_pac" }) }), link, e, gestao("remarcar", { ini: "2026-03-13T14:00", tk: TK2 }), TK2, agora, nome);
    expect(volta.tipo === "aplicar" && volta.appt.status).toBe("agendado");
  });

  it.each([
    ["tipo trocado", envio({ id: "E2", tipo: "remarcar" }), gestao("cancelar"), TK],
    ["outra gestão", envio({ id: "E2", tipo: "cancelar" }), gestao("cancelar", { gestao: { id: "h".repeat(43) } }), ""],
    ["bilhete que não confere", envio({ id: "E2", tipo: "remarcar" }), gestao("remarcar"), "OutroRecalculado000000"],
  ])("só anota que não conferiu: %s", (_n, e, p, tk) => {
    const r = agGestaoImportar(base({ agE1: marcada() }), link, e, p, tk, agora, nome);
    if (r.tipo !== "aplicar") throw new Error(r.tipo);
    expect(r.appt).toMatchObject({ date: "2026-03-12", time: "09:00", status: "confirmado", linkMsgs: ["E1", "E2"] });
    expect((r.appt.hist as Obj[]).at(-1)!.a).toBe(NAO_CONFERIU);
    expect(r.aviso).toBeUndefined();
  });

  it("sem a consulta, o pedido espera 48 h, e mais enquanto o agendamento do mesmo link aguarda", () => {
    const e = envio({ id: "E2", tipo: "cancelar", criado: "2026-03-07T09:00:00Z" });
    expect(agGestaoImportar(base(), link, e, gestao("cancelar"), "", agora, nome)).toEqual({ tipo: "semConsulta" });
    expect(descartarSemConsulta(e, [], Date.parse("2026-03-09T08:59:00Z"))).toBe(false);
    expect(descartarSemConsulta(e, [], Date.parse("2026-03-09T09:00:00Z"))).toBe(true);
    expect(descartarSemConsulta(e, [envio()], Date.parse("2026-03-09T09:00:00Z"))).toBe(false);
  });
});
