import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { DOMParser } from "@xmldom/xmldom";
import { unzipSync } from "fflate";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Paciente } from "../registros/tipos-paciente";
import { impMapear, impPreparar, normCab, tipoHistorico } from "./campos";
import { colunaDe, delimitador, grandeDemais, impLerArquivo, XLS_ANTIGO, type MeiosLeitura, type Tabela } from "./ler";
import { capitalizar, impLinha, lerData, type CamposImp } from "./linha";
import { lerHistorico, lerValor } from "./historico";
import { impAcha, impDesfazer, impImportar, impIndice, impPlano, NADA_NOVO } from "./plano";

const meios: MeiosLeitura = {
  unzipSync: (d, o) => unzipSync(d, o as never),
  xml: (t) => new DOMParser().parseFromString(t, "text/xml") as unknown as Document,
  html: (t) => new DOMParser().parseFromString(t, "text/html") as unknown as Document,
};

// The fixtures are written by Python: the encodings by its codecs, the archives by its zipfile.
const FIXTURES = String.raw`
import sys, zipfile, io
d = sys.argv[1]
csv = ('Clínica Sorriso, unidade Centro\r\nRelatório de pacientes\r\n'
       'Código;Nome do Paciente;Data de Nascimento;Celular;CPF;Observações\r\n'
       '1;JOÃO DA SILVA;03/04/1985;(11) 98765-4321;529.982.247-25;"alérgico; usa aparelho\r\nretorno em março"\r\n'
       '2;Mária Conceição;1990-12-01;5511912345678;;\r\n')
open(d + '/w1252.csv', 'wb').write(csv.encode('cp1252'))
open(d + '/u16.csv', 'wb').write(b'\xff\xfe' + csv.encode('utf-16-le'))
open(d + '/u8.csv', 'wb').write(b'\xef\xbb\xbf' + csv.encode('utf-8'))
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
x = io.BytesIO()
with zipfile.ZipFile(x, 'w') as z:
    z.writestr('[Content_Types].xml', '<Types/>')
    z.writestr('xl/workbook.xml', '<workbook %s><sheets><sheet name="Pacientes" sheetId="1" r:id="rId1"/><sheet name="Agenda" sheetId="2" r:id="rId2"/></sheets></workbook>' % ns)
    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/a.xml"/><Relationship Id="rId2" Target="/xl/worksheets/b.xml"/></Relationships>')
    z.writestr('xl/sharedStrings.xml', '<sst %s><si><t>Nome</t></si><si><r><t>Data de </t></r><r><t>nascimento</t></r></si><si><t>Ana Souza</t></si></sst>' % ns)
    z.writestr('xl/worksheets/a.xml', '<worksheet %s><sheetData>'
        '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="inlineStr"><is><t>Ativo</t></is></c><c r="AA1" t="inlineStr"><is><t>Telefone</t></is></c><c r="XFE1" t="inlineStr"><is><t>Fora</t></is></c></row>'
        '<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"><v>32874</v></c><c r="C2" t="b"><v>1</v></c><c r="AA2"><v>11987654321</v></c><c r="XFE2"><v>9</v></c></row>'
        '</sheetData></worksheet>' % ns)
    z.writestr('xl/worksheets/b.xml', '<worksheet %s><sheetData>'
        '<row r="1"><c r="A1" t="inlineStr"><is><t>Data</t></is></c><c r="B1" t="inlineStr"><is><t>Hora</t></is></c><c r="C1" t="inlineStr"><is><t>Paciente</t></is></c><c r="D1" t="inlineStr"><is><t>Procedimento</t></is></c></row>'
        '<row r="2"><c r="A2" t="inlineStr"><is><t>10/01/2030</t></is></c><c r="B2" t="inlineStr"><is><t>14:30</t></is></c><c r="C2" t="inlineStr"><is><t>Ana Souza</t></is></c><c r="D2" t="inlineStr"><is><t>Limpeza</t></is></c></row>'
        '</sheetData></worksheet>' % ns)
open(d + '/cad.xlsx', 'wb').write(x.getvalue())
html = ('<html><body><table><tr><td>Filtro: todos</td></tr></table>'
        '<table><tr><th>Paciente</th><th>E-mail</th></tr><tr><td>  Carla\n  Dias </td><td>carla@ex.com</td></tr></table></body></html>')
open(d + '/rel.html', 'wb').write(html.encode('utf-8'))
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w') as z:
    z.writestr('dentro/u8.csv', open(d + '/u8.csv', 'rb').read())
with zipfile.ZipFile(d + '/tudo.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for n in ['w1252.csv', 'cad.xlsx', 'rel.html']:
        z.write(d + '/' + n, 'export/' + n)
    z.writestr('export/', '')
    z.writestr('__MACOSX/export/._w1252.csv', b'\x00\x05\x16\x07')
    z.writestr('export/._cad.xlsx', b'\x00\x05\x16\x07')
    z.writestr('export/foto.jpg', b'\xff\xd8\xff\xe0')
    z.writestr('mais.zip', inner.getvalue())
    z.writestr('velho.xls', b'\xd0\xcf\x11\xe0')
open(d + '/velho.xls', 'wb').write(b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1' + b'\x00' * 64)
# an archive that holds itself, four levels deep and more
b = b''
for i in range(6):
    o = io.BytesIO()
    with zipfile.ZipFile(o, 'w') as z:
        z.writestr('loop.zip' if b else 'x.csv', b or b'Nome\nA')
    b = o.getvalue()
open(d + '/loop.zip', 'wb').write(b)
`;

let dir = "";
const arq = (n: string): Uint8Array => new Uint8Array(readFileSync(join(dir, n)));
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "imp-"));
  execFileSync("python3", ["-c", FIXTURES, dir]);
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const tabelas = (n: string): Tabela[] => {
  const r = impLerArquivo(n, arq(n), meios);
  if (!r.ok) throw new Error(r.erro);
  return r.tabelas;
};
const HOJE = "2026-12-15";
const pacientesDe = (t: Tabela) => {
  const p = impPreparar(t);
  return p.dados.map(impLinha(p.cab, p.mapa, { hoje: HOJE, guardarResto: false })).filter((x) => x !== null);
};

describe("reading exported files", () => {
  it.each(["w1252.csv", "u16.csv", "u8.csv"])("%s: header on row 3 under a title with a comma, accents, a quoted note with ; and a line break", (n) => {
    const [t] = tabelas(n);
    const p = impPreparar(t!);
    expect(p.linhaCab).toBe(2);
    expect(p.mapa).toEqual(["prontuario", "nome", "nasc", "tel", "cpf", "obs"]);
    expect(pacientesDe(t!)).toEqual([
      { nome: "João da Silva", nasc: "1985-04-03", tel: "(11) 98765-4321", cpf: "529.982.247-25", prontuario: "1", obs: "alérgico; usa aparelho\nretorno em março" },
      { nome: "Mária Conceição", nasc: "1990-12-01", tel: "(11) 91234-5678", prontuario: "2" },
    ]);
  });

  it("XLSX: shared and inline strings, a boolean, serial birth dates, columns AA and past XFD, two sheets", () => {
    const [cad, ag] = tabelas("cad.xlsx");
    expect(cad!.nome).toBe("cad.xlsx · Pacientes");
    expect(cad!.linhas[0]).toEqual(["Nome", "Data de nascimento", "Ativo", ...Array(23).fill(""), "Telefone"]);
    expect(cad!.linhas[1]![2]).toBe("Sim");
    expect(pacientesDe(cad!)).toEqual([{ nome: "Ana Souza", nasc: "1990-01-01", tel: "(11) 98765-4321" }]);
    expect(ag!.nome).toBe("cad.xlsx · Agenda");
    const pa = impPreparar(ag!);
    expect(pa.historico).toBe("agenda");
    expect(pa.pontos).toBeLessThan(impPreparar(cad!).pontos);
    expect(lerHistorico([pa], HOJE).agenda).toEqual([{ nome: "Ana Souza", date: "2030-01-10", time: "14:30", dur: 30, proc: "Limpeza" }]);
  });

  it("HTML report: each table, cells' text with blanks collapsed", () => {
    const t = tabelas("rel.html");
    expect(t.map((x) => x.linhas)).toEqual([[["Filtro: todos"]], [["Paciente", "E-mail"], ["Carla Dias", "carla@ex.com"]]]);
  });

  it("ZIP: every table inside, nested archives too, without folders, macOS entries and pictures; an old .xls inside is only a notice", () => {
    const r = impLerArquivo("tudo.zip", arq("tudo.zip"), meios);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.tabelas.map((t) => t.nome)).toEqual(["cad.xlsx · Pacientes", "cad.xlsx · Agenda", "rel.html · tabela 1", "rel.html · tabela 2", "w1252.csv", "u8.csv"]);
    expect(r.avisos).toEqual([`velho.xls: ${XLS_ANTIGO}`]);
  });

  it.each([
    ["velho.xls", `velho.xls: ${XLS_ANTIGO}`],
    ["loop.zip", grandeDemais("loop.zip")],
  ])("%s is refused", (n, erro) => {
    expect(impLerArquivo(n, arq(n), meios)).toEqual({ ok: false, erro });
  });

  it.each([
    ["Clínica Sorriso, unidade Centro\nNome;CPF\nAna;1\nBia;2", ";"],
    ["Nome\tCPF\nAna\t1", "\t"],
    ["Nome,CPF\nAna,1", ","],
    ["Nome|CPF|Tel\nAna|1|2", "|"],
    ['"Silva; Ana",1\n"Souza; Bia",2', ","],
  ])("delimiter of %j is %j", (t, d) => expect(delimitador(t)).toBe(d));

  it.each([["A1", 0], ["AA7", 26], ["XFD1", 16383], ["XFE1", -1], ["ABCDE1", -1]])("column of %s", (ref, n) => expect(colunaDe(ref)).toBe(n));
});

describe("reading values", () => {
  it.each([
    ["29/02/2000", "2000-02-29"], ["29/02/1999", ""], ["31/04/1990", ""], ["3.4.85", "1985-04-03"], ["01-02-26", "2026-02-01"],
    ["01/02/27", "1927-02-01"], ["1899-12-31", ""], ["16/12/2026", ""], ["1990-1-5 00:00:00", "1990-01-05"], ["32874", ""],
  ])("the birth date %s is %j", (v, d) => expect(lerData(v, HOJE, false)).toBe(d));
  it.each([["32874", true, "1990-01-01"], ["999", true, ""], ["32874.5", true, "1990-01-01"]])("serial %s under a date header (%s): %j", (v, s, d) =>
    expect(lerData(v, HOJE, s)).toBe(d),
  );
  it.each([
    [{ Nome: "MARIA DAS DORES E SILVA", Sexo: "fem", CPF: "52998224725.0", Celular: "5511987654321", CEP: "1310100", Rua: "Av. Paulista", "Número": "1000", Complemento: "ap 3", Cidade: "São Paulo", UF: "SP" },
      { nome: "Maria das Dores e Silva", sexo: "Feminino", cpf: "529.982.247-25", tel: "(11) 98765-4321", cep: "01310-100", endereco: "Av. Paulista, 1000, ap 3", cidadeP: "São Paulo - SP" }],
    [{ Nome: "null", CPF: "123" }, null],
    [{ Nome: "Ana", CPF: "0", "E-mail": "-", "Cor preferida": "azul", Obs: "ok" }, { nome: "Ana", obs: "ok\nDo sistema antigo: Cor preferida: azul" }],
  ])("the row %j", (linha, esperado) => {
    const cab = Object.keys(linha);
    expect(impLinha(cab, impMapear(cab), { hoje: HOJE, guardarResto: true })(Object.values(linha))).toEqual(esperado);
  });
});

describe("capitalising names", () => {
  it.each([
    ["MARIA DA SILVA", "Maria da Silva"],
    ["  maria   de  souza ", "Maria de Souza"],
    ["Maria da Silva", "Maria da Silva"],
    ["JOSÉ\tÁVILA", "José Ávila"],
    ["ÇÃO DOS ANJOS", "Ção dos Anjos"],
    ["Ana\u00a0Souza", "Ana Souza"],
    ["ŁUKASZ NOWAK", "Łukasz Nowak"],
    ["Łukasz Nowak", "Łukasz Nowak"],
  ])("%j", (nome, esperado) => expect(capitalizar(nome)).toBe(esperado));
});

describe("normalising names", () => {
  const longo = "Á".repeat(9000) + " b";
  it.each([
    ["  JOSÉ  da   Conceição-Silva ", "jose da conceicao silva"],
    ["Zoë O'Brien 2º", "zoe o brien 2"],
    // a name beyond Latin-1 goes through the Unicode decomposition, where Ł has no base letter
    ["Łukasz Nowak", "ukasz nowak"],
    ["--", ""],
    [longo, "a".repeat(9000) + " b"],
  ])("%j", (nome, esperado) => expect(normCab(nome)).toBe(esperado));
});

describe("mapping headers", () => {
  it.each([
    [["Nome", "Nome da mãe", "Telefone", "Telefone do responsável", "CPF do responsável", "CPF"], ["nome", "respNome", "tel", "respTel", "respCpf", "cpf"]],
    [["Patient name", "Date of birth", "Mobile phone", "Gender", "Zip code"], ["nome", "nasc", "tel", "sexo", "cep"]],
    [["Nome do dentista", "Fone comercial", "Número do convênio", "Código"], ["", "", "carteirinha", "prontuario"]],
    [["Telefone", "Celular"], ["", "tel"]],
  ])("%j", (cab, mapa) => expect(impMapear(cab)).toEqual(mapa));
});

const p = (id: string, o: Partial<Paciente> = {}): Paciente => ({ id, nome: "Ana Souza", created: 1, ...o });

describe("matching and planning", () => {
  const base = { "p1": p("p1", { nasc: "1990-01-01", tel: "" }), "p2": p("p2", { nome: "Bruno Lima", cpf: "529.982.247-25" }) };
  it.each([
    ["two rows with the same CPF make one patient", [{ nome: "Caio", cpf: "111.444.777-35" }, { nome: "Caio Reis", cpf: "111.444.777-35", tel: "(11) 99999-0000" }], { novos: [{ nome: "Caio", cpf: "111.444.777-35", tel: "(11) 99999-0000" }], comp: [], presentes: 0, fora: [{ nome: "Caio Reis", motivo: "repete Caio no arquivo (mesmo CPF)" }] }],
    ["an existing patient with an empty phone gets only the phone", [{ nome: "ANA SOUZA", nasc: "1990-01-01", tel: "(11) 91111-2222" }], { novos: [], comp: [{ id: "p1", campos: { tel: "(11) 91111-2222" } }], presentes: 0, fora: [{ nome: "ANA SOUZA", motivo: "completa o cadastro de Ana Souza (mesmo nome)" }] }],
    ["the same name with another valid CPF, birth date and phone is a new patient", [{ nome: "Ana Souza", nasc: "1991-02-02", cpf: "111.444.777-35" }], { novos: [{ nome: "Ana Souza", nasc: "1991-02-02", cpf: "111.444.777-35" }], comp: [], presentes: 0, fora: [] }],
    ["the same valid CPF is the same patient whatever the name", [{ nome: "B. Lima", cpf: "52998224725" }], { novos: [], comp: [], presentes: 1, fora: [{ nome: "B. Lima", motivo: "já está no Tavik como Bruno Lima (mesmo CPF)" }] }],
    // a child registered under a parent's CPF is named, with the parent it was taken for
    ["a row under a registered CPF says whose record it completes", [{ nome: "Lucas Lima", nasc: "2015-04-04", cpf: "529.982.247-25" }], { novos: [], comp: [{ id: "p2", campos: { nasc: "2015-04-04" } }], presentes: 0, fora: [{ nome: "Lucas Lima", motivo: "completa o cadastro de Bruno Lima (mesmo CPF)" }] }],
    // the phone the second row gave the first is what the third row is known by
    ["a phone a repeated row brought makes a later row with it the same person", [{ nome: "Caio Reis", nasc: "1980-01-01" }, { nome: "Caio Reis", nasc: "1980-01-01", tel: "(11) 95555-6666" }, { nome: "caio reis", nasc: "1981-01-01", tel: "11955556666" }], { novos: [{ nome: "Caio Reis", nasc: "1980-01-01", tel: "(11) 95555-6666" }], comp: [], presentes: 0, fora: [{ nome: "Caio Reis", motivo: "repete Caio Reis no arquivo (mesmo nome)" }, { nome: "caio reis", motivo: "repete Caio Reis no arquivo (mesmo nome)" }] }],
    ["a CPF of one repeated digit does not identify: another name-mate with a CPF stays apart", [{ nome: "Bruno Lima", cpf: "111.111.111-11" }], { novos: [{ nome: "Bruno Lima", cpf: "111.111.111-11" }], comp: [], presentes: 0, fora: [] }],
  ])("%s", (_n, linhas, esperado) => {
    const dados = structuredClone(linhas);
    expect(impPlano(linhas as CamposImp[], Object.values(base))).toEqual({ ...esperado, hist: { agenda: [], parcelas: [], evol: [] } });
    // the plan completes copies: the rows it was given stay as the file gave them
    expect(linhas).toEqual(dados);
  });

  it("the same name matches a patient without anything to contradict, not one with another birth date", () => {
    const ix = impIndice([p("a", { nasc: "1980-01-01" }), p("b")]);
    expect(impAcha(ix, { nome: "ana  souza", nasc: "1990-05-05" })?.id).toBe("b");
    expect(impAcha(impIndice([p("a", { nasc: "1980-01-01" })]), { nome: "Ana Souza", tel: "11 2222-3333" })).toBeUndefined();
  });
});

describe("importing and undoing", () => {
  const ctx = { agora: Date.UTC(2026, 11, 15, 15), aleatorio: () => 0.5, sis: "Sistema X", arq: "tudo.zip", prof: "pr1" };
  it("brings patients, completions and appointments, and undoes what was not used since", () => {
    const pacientes = { p1: p("p1", { nasc: "1990-01-01" }) };
    const plano = impPlano([{ nome: "Ana Souza", nasc: "1990-01-01", tel: "(11) 91111-2222" }, { nome: "Caio Reis", tel: "(11) 95555-6666" }, { nome: "Davi Rocha" }, { nome: "Ana Souza", nasc: "1970-03-03" }], Object.values(pacientes), {
      agenda: [
        { nome: "Caio Reis", date: "2030-01-10", time: "14:30", dur: 30, proc: "" },
        // two patients are called Ana Souza now: her rows are left out
        { nome: "ana souza", date: "2030-01-10", time: "16:00", dur: 30, proc: "" },
        { nome: "Ninguém", date: "2030-01-10", time: "15:00", dur: 30, proc: "" },
      ],
      parcelas: [{ nome: "Davi Rocha", venc: "2027-01-10", valor: 150 }, { nome: "Davi Rocha", venc: "2027-02-10", valor: 150 }],
      evol: [{ nome: "Caio Reis", data: "2026-11-02", texto: "Restauração do 36", dentes: ["36"] }],
    });
    const r = impImportar(plano, pacientes, {}, ctx);
    expect(r.texto).toBe("Trazido de Sistema X: 3 pacientes novos, 1 cadastro completado, 1 consulta, 2 parcelas e 1 evolução.");
    const [caio, davi, , ana] = r.pacientes;
    expect([caio!.nome, davi!.nome, ana!.id]).toEqual(["Caio Reis", "Davi Rocha", "p1"]);
    expect(caio).toMatchObject({ origem: "importacao", imp: r.registro!.id, created: ctx.agora });
    expect(davi!.created).toBe(ctx.agora + 1);
    expect(r.appts).toEqual([expect.objectContaining({ pid: caio!.id, status: "agendado", hist: [{ t: ctx.agora, a: "Trazido de Sistema X" }] })]);
    expect(r.registro).toMatchObject({ novos: 3, completados: 1, nAg: 1, nParc: 2, nEvol: 1, comp: [{ id: "p1", campos: ["tel"] }], comHist: [] });
    expect(davi!.plano!.parcelas).toEqual([expect.objectContaining({ venc: "2027-01-10", valor: 150, imp: r.registro!.id }), expect.objectContaining({ venc: "2027-02-10" })]);
    expect(caio!.evol).toEqual([expect.objectContaining({ data: "2026-11-02", texto: "Restauração do 36", dentes: ["36"], imp: r.registro!.id })]);

    // since then: Davi got an appointment of his own, Ana's phone was edited
    const depois = Object.fromEntries(r.pacientes.map((x) => [x.id, x]));
    depois.p1 = { ...depois.p1!, tel: "(11) 93333-4444", registro: [{ t: "2026-12-20T10:00", c: "Telefone", de: "(11) 91111-2222", para: "(11) 93333-4444" }] };
    const appts = { [r.appts[0]!.id]: r.appts[0]!, a9: { id: "a9", tipo: "consulta" as const, pid: davi!.id, date: "2027-01-02", time: "09:00", dur: 30, status: "agendado" as const } };
    const d = impDesfazer(r.registro!, depois, appts, (k) => (k === "tel" ? "Telefone" : k));
    // Caio, with only what the import brought, leaves; Davi stays without the instalments brought
    expect(d).toEqual({
      apagarPacientes: [caio!.id, r.pacientes[2]!.id], apagarAppts: [r.appts[0]!.id], salvarPacientes: [{ ...davi!, plano: { parcelas: [] } }],
      texto: "Saíram 2 pacientes e 1 consulta. Ficaram 1 paciente já em uso e 1 campo editado depois.",
    });

    // untouched, the completed field is emptied again
    expect(impDesfazer(r.registro!, Object.fromEntries(r.pacientes.map((x) => [x.id, x])), {}, (k) => k).salvarPacientes).toEqual([pacientes.p1]);

    // a registered patient's history goes on the undo, a note edited since stays
    const h = impImportar(impPlano([], Object.values(pacientes), { agenda: [], parcelas: [{ nome: "Ana Souza", venc: "2027-01-10", valor: 90 }], evol: [{ nome: "Ana Souza", data: "2026-11-02", texto: "Limpeza", dentes: [] }] }), pacientes, {}, ctx);
    expect(h.texto).toBe("Trazido de Sistema X: 1 parcela e 1 evolução.");
    const comNota = { ...h.pacientes[0]!, registro: [{ t: "2026-12-16T09:00", c: "Evolução de 02/11/2026", de: "Limpeza", para: "Limpeza e polimento" }] };
    expect(impDesfazer(h.registro!, { p1: comNota }, {}, (k) => k).salvarPacientes).toEqual([{ ...comNota, plano: { parcelas: [] } }]);
  });

  it.each([
    [["Data", "Hora", "Paciente", "Procedimento"], "agenda"],
    [["Paciente", "Vencimento", "Valor (R$)", "Situação"], "parcelas"],
    [["Data do atendimento", "Nome", "Evolução", "Dente"], "evol"],
    [["Nome", "Data de nascimento", "Observações"], ""],
    [["Data", "Hora", "Procedimento"], ""],
  ])("the history of %j is %j", (cab, tipo) => expect(tipoHistorico(cab)).toBe(tipo));

  it("history rows: open instalments only, values in Brazilian or plain form, notes with their teeth", () => {
    const t = (linhas: string[][]) => impPreparar({ nome: "h.csv", linhas });
    const h = lerHistorico([
      t([["Paciente", "Vencimento", "Valor (R$)", "Situação"], ["Ana", "10/01/2027", "1.234,56", "Aberto"], ["Ana", "10/02/2027", "R$ 90", "Pago"], ["Ana", "xx", "90", ""], ["Ana", "10/03/2027", "0", ""]]),
      t([["Data", "Paciente", "Evolução", "Dente"], ["02/11/2026", "Ana", "Canal\r\nsessão 1", "36 e 37"], ["02/11/2030", "Ana", "no futuro", ""], ["03/11/2026", "Ana", "", ""]]),
    ], HOJE);
    expect(h.parcelas).toEqual([{ nome: "Ana", venc: "2027-01-10", valor: 1234.56 }]);
    expect(h.evol).toEqual([{ nome: "Ana", data: "2026-11-02", texto: "Canal\nsessão 1", dentes: ["36", "37"] }]);
    expect([lerValor("1234.5"), lerValor("1.234"), lerValor("abc")]).toEqual([1234.5, 1234, NaN]);
  });

  it("two rows that complete one patient fill its empty fields once, the first row's value first", () => {
    const pacientes = { p1: p("p1", { cpf: "123.456.789-00" }) };
    const plano = impPlano([{ nome: "Ana Souza", cpf: "123.456.789-00", nasc: "1990-02-02", prontuario: "6" }, { nome: "ana souza", email: "ana@ex.com", prontuario: "7" }], Object.values(pacientes));
    expect(plano.comp).toEqual([{ id: "p1", campos: { nasc: "1990-02-02", prontuario: "6", email: "ana@ex.com" } }]);
    const r = impImportar(plano, pacientes, {}, ctx);
    expect(r.texto).toBe("Trazido de Sistema X: 1 cadastro completado.");
    expect(r.pacientes).toEqual([{ ...pacientes.p1, nasc: "1990-02-02", prontuario: "6", email: "ana@ex.com" }]);
  });

  it("nothing new", () => {
    expect(impImportar(impPlano([{ nome: "Ana Souza" }], [p("p1")]), { p1: p("p1") }, {}, ctx)).toEqual({ texto: NADA_NOVO, pacientes: [], appts: [] });
  });
});
