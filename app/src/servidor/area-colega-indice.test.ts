import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import type { Documento, Paciente } from "../registros/tipos-paciente";
import type { Ligacao } from "./area-colega";
import { acolSelarItem } from "./area-colega-cripto";
import { acolDenteMotivo, acolEtapas, acolItens } from "./area-colega-indice";
import type { Agendamento } from "../registros/tipos-agenda";

const colega = new URL("../../../tests/fakes/colega_area.py", import.meta.url).pathname;
const dir = mkdtempSync(join(tmpdir(), "area-indice-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const s = Buffer.from(new Uint8Array(32).fill(7)).toString("base64");
const lig = { id: "L".repeat(22), s, hist: false } as Ligacao;
const clinica = { nome: "Clínica Sorriso", dentista: "Dra. Ana", cro: "123", cidade: "Recife", enc: "", avisos: false };
const rel = (id: string, extra: Partial<Documento> = {}): Documento => ({ id, tipo: "relatorio", titulo: `Relatório ${id}`, data: "2026-03-05", corpo: "texto", ...extra });
const carla = {
  id: "p1",
  nome: "Carla Dias",
  encQR: { recebido: "2026-02-01T10:00:00", dente: "36", motivo: "Endodontia" },
  docs: [rel("d1"), rel("d2", { acolNao: true }), { id: "d3", tipo: "receita", data: "2026-03-01" } as Documento],
} as unknown as Paciente;
const pdf = async (_p: Paciente, d: Documento) => ({ bytes: new TextEncoder().encode(`%PDF ${d.id}`), arquivo: `${d.id}.pdf` });

describe("os itens de uma ligação", () => {
  it("o índice traz o caso com etapa e só os relatórios que podem ir; o colega o abre", async () => {
    const itens = await acolItens(lig, clinica, [carla], { consultas: [], hoje: "2026-03-10" }, pdf);
    expect(itens).toHaveLength(2);
    const [indice, r1] = itens;
    expect(indice!.indice).toBe(true);
    const { cab } = await indice!.montar();
    const arq = join(dir, "i.bin");
    writeFileSync(arq, await acolSelarItem(s, lig.id, indice!.id, cab));
    const aberto = JSON.parse(execFileSync("python3", [colega, "abrir-item", arq, `--lig=${lig.id}`, `--s=${s}`, `--item=${indice!.id}`], { encoding: "utf8" }));
    expect(aberto).toMatchObject({
      tipo: "indice",
      v: 1,
      parcial: true,
      clinica: { nome: "Clínica Sorriso" },
      casos: [{ nome: "Carla Dias", dente: "36", motivo: "Endodontia", encaminhado: "2026-02-01", atualizado: "2026-03-05", etapas: [{ t: "Encaminhado", d: "2026-02-01", feito: true }], docs: [{ i: r1!.id, titulo: "Relatório d1" }] }],
    });
    expect(aberto.casos[0].pac).toHaveLength(12);
    expect(await r1!.montar()).toMatchObject({ cab: { tipo: "rel", titulo: "Relatório d1", arquivo: "d1.pdf" } });
  });

  it("sem a situação, sem etapas; um relatório mudado ganha outro id (o velho sai como antigo)", async () => {
    const antes = await acolItens(lig, clinica, [carla], null, pdf);
    const mudado = { ...carla, docs: [rel("d1", { corpo: "outro texto" })] } as Paciente;
    const depois = await acolItens(lig, clinica, [mudado], null, pdf);
    expect(((await depois[0]!.montar()).cab as { casos: { etapas: unknown[] }[] }).casos[0]!.etapas).toEqual([]);
    expect(depois[1]!.id).not.toBe(antes[1]!.id);
    expect(depois[0]!.id).not.toBe(antes[0]!.id);
    // the same content, the same ids: nothing sent again
    expect((await acolItens(lig, clinica, [carla], null, pdf)).map((i) => i.id)).toEqual(antes.map((i) => i.id));
  });
});

describe("as imagens das páginas de um relatório", () => {
  it("um item pag por relatório, listado em pg; o colega o abre e as imagens batem com o cabeçalho", async () => {
    const feitos: string[] = [];
    const contaPdf = async (p: Paciente, d: Documento) => (feitos.push(d.id!), pdf(p, d));
    const paginas = async (b: Uint8Array) => ({ total: 3, pags: [{ w: 10, h: 20, bytes: b.subarray(0, 3) }, { w: 11, h: 21, bytes: new Uint8Array([9, 9]) }] });
    const itens = await acolItens(lig, clinica, [carla], null, contaPdf, paginas);
    expect(itens).toHaveLength(3);
    const [indice, r1, pg] = itens;
    const { cab } = await indice!.montar();
    expect((cab as { casos: { docs: unknown[] }[] }).casos[0]!.docs).toEqual([{ i: r1!.id, pg: pg!.id, titulo: "Relatório d1", data: "2026-03-05" }]);
    const feito = await pg!.montar();
    await r1!.montar();
    // the PDF is made once for both items
    expect(feitos).toEqual(["d1"]);
    const arq = join(dir, "pg.bin");
    writeFileSync(arq, await acolSelarItem(s, lig.id, pg!.id, feito.cab, feito.corpo));
    const corpo = join(dir, "pg.corpo");
    const aberto = JSON.parse(execFileSync("python3", [colega, "abrir-item", arq, `--lig=${lig.id}`, `--s=${s}`, `--item=${pg!.id}`, `--saida=${corpo}`], { encoding: "utf8" }));
    expect(aberto).toEqual({ tipo: "pag", titulo: "Relatório d1", data: "2026-03-05", total: 3, pags: [{ w: 10, h: 20, b: 3 }, { w: 11, h: 21, b: 2 }] });
    expect([...readFileSync(corpo)]).toEqual([...new TextEncoder().encode("%PD"), 9, 9]);
  });

  it("sem páginas desenhadas o item falha e o relatório ainda vai", async () => {
    const itens = await acolItens(lig, clinica, [carla], null, pdf, async () => undefined);
    await expect(itens[2]!.montar()).rejects.toThrow("não consegui desenhar as páginas do relatório");
    await expect(itens[1]!.montar()).resolves.toMatchObject({ cab: { tipo: "rel" } });
  });
});

describe("as etapas do caso", () => {
  const consulta = (id: string, date: string, status: Agendamento["status"], proc = ""): Agendamento =>
    ({ id, tipo: "consulta", pid: "p1", date, time: "09:00", dur: 30, status, proc }) as Agendamento;
  const base = { id: "p1", nome: "Carla", encQR: { recebido: "2026-02-01T10:00:00", dente: "36" } } as unknown as Paciente;
  const comPlano = (status: "aprovado" | "concluido") =>
    ({ ...base, plano: { itens: [{ proc: "Tratamento de canal", dente: "36", status, aprovEm: "2026-02-10T10:00", ...(status === "concluido" ? { feito: "2026-03-01T10:00" } : {}) }, { proc: "Limpeza", dente: "11", status: "aprovado" }] } }) as unknown as Paciente;

  it.each<[string, Paciente, Agendamento[], string[], { t: string; d: string } | null]>([
    ["só marcada", base, [consulta("a", "2026-03-20", "agendado")], ["Encaminhado", "Consulta marcada"], { t: "Próxima consulta", d: "2026-03-20" }],
    ["antes do encaminhamento não conta", base, [consulta("a", "2026-01-20", "atendido")], ["Encaminhado"], null],
    ["atendida e desmarcada", base, [consulta("a", "2026-02-05", "atendido"), consulta("b", "2026-02-07", "desm_pac")], ["Encaminhado", "Primeira consulta"], null],
    ["dente do encaminhamento concluído, o resto não", comPlano("concluido"), [consulta("a", "2026-02-05", "atendido"), consulta("c", "2026-03-05", "atendido", "Controle"), consulta("d", "2026-06-01", "agendado", "Controle")],
      ["Encaminhado", "Primeira consulta", "Em tratamento", "Tratamento concluído", "Controle"], { t: "Próximo controle", d: "2026-06-01" }],
    ["em tratamento, não concluído", comPlano("aprovado"), [consulta("a", "2026-02-05", "atendido")], ["Encaminhado", "Primeira consulta", "Em tratamento"], null],
  ])("%s", (_n, p, consultas, etapas, proximo) => {
    const r = acolEtapas(p, consultas, "2026-03-10");
    expect(r.etapas.map((e) => e.t)).toEqual(etapas);
    expect(r.etapas.map((e) => e.d)).toEqual([...r.etapas.map((e) => e.d)].sort());
    expect(r.proximo).toEqual(proximo);
  });

  // endodontic sessions: the first one is the first visit, the filling ends the tooth, and a
  // follow-up session is a control with its result
  const endo = (status: string, sessoes: { data: string; proc: string; res?: string }[], dente = "36") =>
    ({ ...base, teeth: { [dente]: { status, sessoes } } }) as unknown as Paciente;
  it.each<[string, Paciente, Agendamento[], [string, string, string?][]]>([
    ["a primeira sessão de canal é a primeira consulta e o começo do tratamento", endo("andamento", [{ data: "2026-02-04T10:00", proc: "Acesso e preparo" }]), [],
      [["Encaminhado", "2026-02-01"], ["Primeira consulta", "2026-02-04"], ["Em tratamento", "2026-02-04"]]],
    ["dente do encaminhamento obturado: concluído na última sessão; a proservação é controle com resultado",
      endo("proservacao", [{ data: "2026-02-04", proc: "Acesso e preparo" }, { data: "2026-02-18", proc: "Obturação" }, { data: "2026-08-20", proc: "Proservação", res: "Cicatrizado" }]),
      [consulta("c", "2026-08-20", "atendido", "Controle")],
      [["Encaminhado", "2026-02-01"], ["Primeira consulta", "2026-02-04"], ["Em tratamento", "2026-02-04"], ["Tratamento concluído", "2026-02-18"], ["Controle", "2026-08-20", "Cicatrizado"]]],
    ["outro dente tratado não conclui o dente do encaminhamento", endo("concluido", [{ data: "2026-02-04", proc: "Sessão única (preparo e obturação)" }], "46"), [],
      [["Encaminhado", "2026-02-01"], ["Primeira consulta", "2026-02-04"], ["Em tratamento", "2026-02-04"]]],
    ["sessões de antes do encaminhamento não contam", endo("concluido", [{ data: "2026-01-04", proc: "Obturação" }]), [], [["Encaminhado", "2026-02-01"]]],
  ])("%s", (_n, p, consultas, esperado) => {
    const r = acolEtapas(p, consultas, "2026-09-01");
    expect(r.etapas.map((e) => [e.t, e.d, ...(e.x ? [e.x] : [])])).toEqual(esperado);
  });

  it("sem dente do encaminhamento, conclui quando os dentes tratados e o plano inteiro estão feitos", () => {
    const semDente = { ...base, encQR: { recebido: "2026-02-01T10:00:00" } };
    const p = (item: "aprovado" | "concluido") =>
      ({ ...semDente, teeth: { 21: { status: "concluido", sessoes: [{ data: "2026-02-10", proc: "Sessão única (preparo e obturação)" }] } },
        plano: { itens: [{ proc: "Restauração", dente: "21", status: item, ...(item === "concluido" ? { feito: "2026-03-02T09:00" } : {}) }] } }) as unknown as Paciente;
    expect(acolEtapas(p("concluido"), [], "2026-09-01").etapas.find((e) => e.t === "Tratamento concluído")?.d).toBe("2026-03-02");
    expect(acolEtapas(p("aprovado"), [], "2026-09-01").etapas.some((e) => e.t === "Tratamento concluído")).toBe(false);
  });
});

describe("dente e motivo do caso", () => {
  const p = (extra: object) => ({ id: "p1", nome: "Carla", ...extra }) as unknown as Paciente;
  const plano = (...procs: [string, string][]) => ({ itens: procs.map(([proc, dente]) => ({ proc, dente, status: "aprovado" })) });
  it.each<[string, Paciente, { dente: string; motivo: string }]>([
    ["do encaminhamento", p({ encQR: { dente: "36", motivo: "Dor ao mastigar" }, plano: plano(["Coroa", "11"]) }), { dente: "36", motivo: "Dor ao mastigar" }],
    ["canal tratado", p({ teeth: { 36: { status: "andamento", sessoes: [{ data: "2026-02-04", proc: "Acesso e preparo" }] } } }), { dente: "36", motivo: "Tratamento de canal" }],
    ["retratamento", p({ teeth: { 46: { status: "retratamento", sessoes: [] } } }), { dente: "46", motivo: "Retratamento de canal" }],
    ["só o plano: dois procedimentos, quatro dentes", p({ plano: plano(["Coroa", "11"], ["Coroa", "12"], ["Faceta", "13"], ["Clareamento", "14"], ["Coroa", "15"]) }),
      { dente: "11, 12, 13, 14", motivo: "Coroa e Faceta" }],
  ])("%s", (_n, pac, esperado) => expect(acolDenteMotivo(pac)).toEqual(esperado));
});
