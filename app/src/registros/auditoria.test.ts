import { describe, expect, it } from "vitest";
import { auditar, quemRegistra, type Login } from "./auditoria";
import type { Obj } from "./json";
import type { Paciente } from "./tipos-paciente";

const T0 = new Date(2025, 2, 10, 9, 0).getTime();
const min = (n: number): number => T0 + n * 60_000;
const dentista: Login = { papel: "titular", variosProfs: true, profAtual: "Dra. Ana" };
const outra: Login = { papel: "titular", variosProfs: true, profAtual: "Dr. Beto" };
const recepcao: Login = { papel: "recepcao", usuario: "Carla", variosProfs: true };

const base: Paciente = { id: "p1", nome: "Maria", tel: "11 1111-1111" };

/** Saves a sequence of edits, each at its minute and by its login, as the page does. */
function editar(passos: [number, Login, Partial<Paciente>][], inicio: Paciente = base): Paciente {
  let atual = inicio;
  for (const [m, login, mudanca] of passos) atual = auditar(atual, { ...atual, ...mudanca }, { agora: min(m), login });
  return atual;
}

describe("who the trail names", () => {
  it.each<[Login, string | undefined]>([
    [{ papel: "recepcao", usuario: "Carla", variosProfs: true }, "Carla"],
    [{ papel: "recepcao", variosProfs: false }, "Recepção"],
    [{ papel: "titular", variosProfs: true, profAtual: "Dra. Ana", membro: "Zé" }, "Dra. Ana"],
    [{ papel: "dentista", variosProfs: false, profAtual: "Dra. Ana", membro: "Zé" }, "Zé"],
    [{ papel: "titular", variosProfs: false, profAtual: "Dra. Ana" }, undefined],
  ])("%j names %j", (login, quem) => {
    expect(quemRegistra(login)).toBe(quem);
  });
});

describe("phone edits", () => {
  it.each<[string, [number, Login, Partial<Paciente>][], { de: string; para: string; t2?: string }[]]>([
    ["two edits within 10 minutes make one entry", [[0, dentista, { tel: "2" }], [5, dentista, { tel: "3" }]], [{ de: "11 1111-1111", para: "3", t2: "2025-03-10T09:05" }]],
    ["edits exactly 10 minutes apart still make one", [[0, dentista, { tel: "2" }], [10, dentista, { tel: "3" }]], [{ de: "11 1111-1111", para: "3" }]],
    ["a chain keeps folding while each edit is within 10 minutes of the last", [[0, dentista, { tel: "2" }], [8, dentista, { tel: "3" }], [16, dentista, { tel: "4" }]], [{ de: "11 1111-1111", para: "4" }]],
    ["edits 11 minutes apart make two", [[0, dentista, { tel: "2" }], [11, dentista, { tel: "3" }]], [{ de: "11 1111-1111", para: "2" }, { de: "2", para: "3" }]],
    ["editing back to the old value removes the entry", [[0, dentista, { tel: "2" }], [3, dentista, { tel: "11 1111-1111" }]], []],
    ["another person's edit makes a new entry", [[0, dentista, { tel: "2" }], [3, outra, { tel: "3" }]], [{ de: "11 1111-1111", para: "2" }, { de: "2", para: "3" }]],
    ["reception edits are not folded", [[0, recepcao, { tel: "2" }], [3, recepcao, { tel: "3" }]], [{ de: "11 1111-1111", para: "2" }, { de: "2", para: "3" }]],
    ["reception editing back does not remove the entry", [[0, recepcao, { tel: "2" }], [3, recepcao, { tel: "11 1111-1111" }]], [{ de: "11 1111-1111", para: "2" }, { de: "2", para: "11 1111-1111" }]],
  ])("%s", (_, passos, esperado) => {
    const reg = editar(passos).registro ?? [];
    expect(reg).toHaveLength(esperado.length);
    esperado.forEach((e, i) => expect(reg[i]).toMatchObject({ c: "Telefone", ...e }));
  });

  it("does not fold into an entry of the same field when someone else changed it since", () => {
    const reg = editar([[0, dentista, { tel: "2" }], [2, outra, { tel: "3" }], [4, dentista, { tel: "4" }]]).registro!;
    expect(reg.map((e) => e.para)).toEqual(["2", "3", "4"]);
  });

  it("names the person and the local time", () => {
    expect(editar([[0, dentista, { tel: "2" }]]).registro).toEqual([
      { t: "2025-03-10T09:00", quem: "Dra. Ana", c: "Telefone", de: "11 1111-1111", para: "2" },
    ]);
  });
});

describe("what the trail records", () => {
  it("records a new chart once", () => {
    const r = auditar(undefined, base, { agora: T0, login: dentista });
    expect(r.registro).toEqual([{ t: "2025-03-10T09:00", quem: "Dra. Ana", c: "Prontuário", acao: "criado" }]);
  });

  it("keeps the longer of the stored and the new trail", () => {
    const antes: Paciente = { ...base, registro: [{ t: "a" }, { t: "b" }] };
    const r = auditar(antes, { ...antes, registro: [{ t: "a" }], nome: "Maria José" }, { agora: T0, login: dentista });
    expect(r.registro!.map((e) => e.t)).toEqual(["a", "b", "2025-03-10T09:00"]);
  });

  it.each<[string, Obj, Obj, object[]]>([
    ["fields never audited", { origem: "site", prof: "pr1" }, { origem: "indicação", prof: "pr2", created: 5 }, []],
    ["a boolean as sim and não", {}, { waSemAuto: true }, [{ c: "Sem mensagens automáticas", de: "", para: "sim" }]],
    ["a field without a label shows its key", { apelido: "Mari" }, { apelido: "Mah" }, [{ c: "apelido", de: "Mari", para: "Mah" }]],
    ["a tooth field under its tooth", { teeth: { "11": { status: "" } } }, { teeth: { "11": { status: "concluido" } } }, [{ c: "Dente 11 › Situação", de: "", para: "concluido" }]],
    ["the health form under Anamnese", { anamnese: { queixa: "dor" } }, { anamnese: { queixa: "dor forte", diabetes: true } }, [{ c: "Anamnese › Queixa principal", de: "dor", para: "dor forte" }, { c: "Anamnese › Diabetes", de: "", para: "sim" }]],
    ["what was found as one text", { teeth: { "11": { conf: { fratura: false } } } }, { teeth: { "11": { conf: { fratura: true } } } }, [{ c: "Dente 11 › O que foi encontrado", de: '{"fratura":false}', para: '{"fratura":true}' }]],
    ["a linked referral", {}, { indicadoPor: "p9" }, [{ c: "Indicação de paciente", de: "", para: "ligada a outro prontuário" }]],
    ["a changed referral", { indicadoPor: "p8" }, { indicadoPor: "p9" }, [{ c: "Indicação de paciente", de: "ligada a outro prontuário", para: "trocada por outro prontuário" }]],
    ["an undone referral", { indicadoPor: "p8" }, { indicadoPor: "" }, [{ c: "Indicação de paciente", para: "desfeita" }]],
    ["a plan item included", { plano: { itens: [] } }, { plano: { itens: [{ id: "i1", proc: "Restauração", dente: "16", status: "proposto" }] } }, [{ c: "Plano: Restauração do 16", acao: "incluido", para: { id: "i1", proc: "Restauração", dente: "16", status: "proposto" } }]],
    ["a document excluded", { docs: [{ id: "d1", tipo: "receita", titulo: "Receita", data: "2025-03-01" }] }, { docs: [] }, [{ c: "Documento: Receita", acao: "excluido" }]],
    ["a session field under the tooth and session", { teeth: { "21": { sessoes: [{ id: "s1", data: "2025-03-01", proc: "Obturação", irr: "NaOCl" }] } } }, { teeth: { "21": { sessoes: [{ id: "s1", data: "2025-03-01", proc: "Obturação", irr: "Clorexidina" }] } } }, [{ c: "Dente 21 › Sessão de 01/03/2025 (Obturação) › Irrigação", de: "NaOCl", para: "Clorexidina" }]],
    ["a periodontal chart re-measured", { perio: [{ id: "pe1", data: "2025-03-01", d: { "11": { ps: [1] } } }] }, { perio: [{ id: "pe1", data: "2025-03-01", d: { "11": { ps: [2] }, "12": { ps: [3] } } }] }, [{ c: "Periograma de 01/03/2025", para: "medidas alteradas: 11, 12" }]],
  ])("%s", (_, antes, depois, esperado) => {
    const r = auditar({ ...base, ...antes } as Paciente, { ...base, ...depois } as Paciente, { agora: T0, login: dentista });
    expect(r.registro).toHaveLength(esperado.length);
    esperado.forEach((e, i) => expect(r.registro![i]).toMatchObject(e));
  });

  it("never folds intercurrence entries", () => {
    const interc = (desc: string) => ({ teeth: { "36": { interc: [{ id: "ic1", tipo: "perfuracao", data: "2025-03-01", desc }] } } });
    const r = editar([[0, dentista, interc("a")], [2, dentista, interc("b")], [4, dentista, interc("c")]], { ...base, ...interc("") });
    expect(r.registro!.map((e) => [e.c, e.para])).toEqual([
      ["Dente 36 › Intercorrência: perfuracao (01/03/2025) › desc", "a"],
      ["Dente 36 › Intercorrência: perfuracao (01/03/2025) › desc", "b"],
      ["Dente 36 › Intercorrência: perfuracao (01/03/2025) › desc", "c"],
    ]);
  });
});
