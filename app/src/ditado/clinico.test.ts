import { describe, expect, it } from "vitest";

import type { Paciente } from "../registros/tipos-paciente";
import { aplicarFatos, Historico, lerClinico, type Contexto } from "./clinico";

let n = 0;
const ctx: Contexto = { hoje: "2026-03-10", prof: "pr1", id: (p) => `${p}${++n}` };
const base = (): Paciente => ({ id: "p1", nome: "Ana Souza", anamnese: { diabetes: true }, teeth: { "16": { notas: "antiga" } } });

/** What the sentence leaves in the chart, without the generated ids. */
function aplicar(frase: string, p = base(), dente?: string) {
  const l = lerClinico(frase, dente);
  if (l.recusa) return { recusa: l.recusa };
  const r = aplicarFatos(p, frase, l.fatos, ctx);
  return { paciente: JSON.parse(JSON.stringify(r.paciente, (k, v) => (k === "id" && k.length ? undefined : v))), aplicada: r.aplicada };
}

describe("lerClinico and aplicarFatos", () => {
  it.each([
    [
      "Dente 16, canal MV 21,5 mm lima 25, canal distal com 20 milímetros lima K 30, irrigação com hipoclorito 2,5%",
      (p: Paciente) => p.teeth!["16"]!.sessoes,
      [{ data: "2026-03-10", proc: "Sessão", voz: true, criado: "2026-03-10", prof: "pr1", irr: "hipoclorito 2,5%",
        canais: [{ c: "MV", ct: "21,5", lima: "25" }, { c: "D", ct: "20", lima: "K 30" }] }],
    ],
    [
      "dente 46 acesso e preparo, canal mesiolingual 8 mm, medicação intracanal com hidróxido de cálcio",
      (p: Paciente) => p.teeth!["46"]!.sessoes,
      [{ data: "2026-03-10", proc: "Acesso e preparo", voz: true, criado: "2026-03-10", prof: "pr1", canais: [{ c: "ML", ct: "8" }], mic: "hidróxido de cálcio" }],
    ],
    ["dente 21 frio negativo, percussão positiva, mobilidade grau dois", (p: Paciente) => {
      const d = p.teeth!["21"]!;
      return [d.frio, d.perc, d.mob, d.testesEm];
    }, ["Negativo", "Positivo", "2", "2026-03-10"]],
    ["dente 36 necrose pulpar e abscesso apical crônico", (p: Paciente) => [p.teeth!["36"]!.pulpar, p.teeth!["36"]!.periapical], ["Necrose pulpar", "Abscesso apical crônico"]],
    ["dente 36 cárie mesio-oclusal", (p: Paciente) => p.teeth!["36"]!.faces, { Cárie: ["M", "O"] }],
    ["dente 25 restauração a trocar MOD", (p: Paciente) => p.teeth!["25"]!.faces, { "Restauração a trocar": ["M", "O", "D"] }],
    ["dente 18 raiz residual", (p: Paciente) => p.teeth!["18"]!.achados, ["Raiz residual"]],
    ["dente 11 precisa de tratamento de canal", (p: Paciente) => [p.teeth!["11"]!.necessidades, p.teeth!["11"]!.status], [["Tratamento de canal"], "indicado"]],
    // the questionnaire with its negations
    ["paciente hipertenso, nega diabetes, não é fumante, alérgico a dipirona", (p: Paciente) => p.anamnese,
      { diabetes: false, hipertensao: true, fumante: false, alergias: "Dipirona" }],
    ["sem alergias, nunca fumou, usa losartana 50 mg", (p: Paciente) => p.anamnese, { diabetes: true, alergias: "Nega", fumante: false, meds: "Losartana 50 mg" }],
    ["gestante", (p: Paciente) => p.anamnese, { diabetes: true, gestante: true }],
    ["Plano: coroa de porcelana no dente 16", (p: Paciente) => p.plano!.itens,
      [{ proc: "Coroa de porcelana", dente: "16", status: "proposto", criado: "2026-03-10", voz: true, prof: "pr1" }]],
    ["Evolução: paciente sem dor no dente 16, seguimos com a obturação.", (p: Paciente) => p.evol,
      [{ data: "2026-03-10", texto: "Paciente sem dor no dente 16, seguimos com a obturação", dentes: ["16"], prof: "pr1" }]],
    ["Receita amoxicilina 500 mg de 8 em 8 horas por 7 dias", (p: Paciente) => p.docs!.map((d) => [d.tipo, d.corpo]),
      [["receita", "Amoxicilina 500 mg de 8 em 8 horas por 7 dias"]]],
  ])("%j", (frase, ver, esperado) => {
    const r = aplicar(frase);
    expect(r.recusa).toBeUndefined();
    expect(ver(r.paciente)).toEqual(esperado);
  });

  it.each([
    ["dente 16 canal MV 7 mm lima 25", "7 mm fora de 8 a 40"],
    ["dente 16 canal MV 41 milímetros", "41 mm fora de 8 a 40"],
    ["dente 16 canal MV 40,5 mm", "40,5 mm fora de 8 a 40"],
    ["canal MV 21 mm", "Diga o número do dente."],
    ["dente 19 cárie oclusal", "O dente 19 não existe."],
    ["bom dia a todos", "Não reconheci nada clínico"],
  ])("%j is refused whole", (frase, motivo) => {
    const l = lerClinico(frase);
    expect(l.fatos).toEqual([]);
    expect(l.recusa).toContain(motivo);
  });

  it("takes the tooth of the previous sentence and hands it on", () => {
    const l = lerClinico("canal palatino 22 mm lima 35", "26");
    expect(l.dente).toBe("26");
    expect(l.fatos).toEqual([{ k: "sessao", dente: "26", proc: "Sessão", canais: [{ c: "P", ct: "22", lima: "35" }] }]);
  });

  it("lists what each sentence changed and undoes exactly it, leaving later edits alone", () => {
    const p = base();
    const frase = "dente 16 canal MV 21 mm lima 25, frio positivo";
    const l = lerClinico(frase);
    const { paciente, aplicada } = aplicarFatos(p, frase, l.fatos, ctx);
    expect(aplicada.mudancas).toEqual(["Dente 16: sessão “Sessão”, canal MV 21 mm lima 25", "Dente 16: teste ao frio Positivo"]);
    // the user writes a note after the dictation
    const editado = { ...paciente, teeth: { ...paciente.teeth, "16": { ...paciente.teeth!["16"]!, notas: "nova" } } };
    const volta = aplicada.desfazer(editado);
    expect(volta.teeth!["16"]).toEqual({ notas: "nova" });
    expect(aplicada.desfazer(paciente)).toEqual(p);
  });

  it("undoes a questionnaire answer to what it was", () => {
    const p = base();
    const l = lerClinico("nega diabetes, hipertenso");
    const { paciente, aplicada } = aplicarFatos(p, "x", l.fatos, ctx);
    expect(paciente.anamnese).toEqual({ diabetes: false, hipertensao: true });
    expect(aplicada.desfazer(paciente).anamnese).toEqual({ diabetes: true });
  });
});

describe("Historico", () => {
  const a = (pid: string, i: number) => ({ pid, frase: String(i), mudancas: [], desfazer: (p: Paciente) => p });
  it("keeps the last 60 and gives back the last of a patient", () => {
    const h = new Historico();
    for (let i = 0; i < 70; i++) h.anotar(a(i % 2 ? "p2" : "p1", i));
    expect(h.lista.length).toBe(60);
    expect(h.lista[0]!.frase).toBe("10");
    expect(h.ultimaDe("p1")!.frase).toBe("68");
    expect(h.ultimaDe("p1")!.frase).toBe("66");
    expect(h.ultimaDe("p3")).toBeUndefined();
  });
});
