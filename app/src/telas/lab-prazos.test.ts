import { describe, expect, it } from "vitest";

import type { Laboratorio, Paciente } from "../registros/tipos-paciente";
import { despesaDoTrabalho, gruposLab, moverEtapa, novoTrabalho, textoPrazo } from "./lab-prazos";

const AGORA = new Date(2026, 5, 10, 14, 30).getTime();
const HOJE = "2026-06-10";
const job = (j: Partial<Laboratorio>): Laboratorio => ({ id: "lb1", trab: "Coroa", etapa: "enviar", ...j });

describe("etapas do trabalho de laboratório", () => {
  it("ir para o laboratório marca o envio e a volta; instalar marca o fim; voltar tira o fim", () => {
    const enviado = moverEtapa(job({}), "lab", AGORA, HOJE, "2026-06-20");
    expect(enviado).toMatchObject({ etapa: "lab", env: HOJE, prev: "2026-06-20" });
    expect(enviado.lhist).toEqual([{ t: "2026-06-10T14:30", a: "A enviar → No laboratório (volta 20/06)" }]);
    const semData = moverEtapa(enviado, "lab", AGORA, HOJE);
    expect(semData.prev).toBeUndefined();
    const instalado = moverEtapa(enviado, "instalado", AGORA, "2026-06-25");
    expect(instalado).toMatchObject({ etapa: "instalado", fim: "2026-06-25", prev: "2026-06-20" });
    expect(moverEtapa(instalado, "prova", AGORA, HOJE).fim).toBeUndefined();
  });

  it("o histórico guarda só os últimos 30 passos", () => {
    let j = job({});
    for (let i = 0; i < 35; i++) j = moverEtapa(j, i % 2 ? "prova" : "lab", AGORA + i * 60_000, HOJE);
    expect(j.lhist).toHaveLength(30);
    expect(j.lhist!.at(-1)!.a).toBe("Prova na clínica → No laboratório");
  });

  it("um trabalho novo começa a enviar, ou no laboratório quando já foi", () => {
    expect(novoTrabalho({ trab: "  ", enviado: false, custo: 0 }, AGORA, HOJE)).toMatchObject({ trab: "Trabalho", etapa: "enviar", criado: HOJE });
    const j = novoTrabalho({ trab: "Ponte", dentes: "14 a 16", lab: "Lab Arte", custo: 850.5, prof: "pr2", enviado: true, prev: "2026-06-18" }, AGORA, HOJE);
    expect(j).toMatchObject({ trab: "Ponte", etapa: "lab", env: HOJE, prev: "2026-06-18", custo: 850.5, prof: "pr2" });
    expect(j.id).toMatch(/^lb/);
  });

  it.each([
    [job({ etapa: "lab", prev: "2026-06-10" }), "volta hoje"],
    [job({ etapa: "lab", prev: "2026-06-11" }), "volta amanhã"],
    [job({ etapa: "lab", prev: "2026-06-15" }), "volta em 5 dias (15/06)"],
    [job({ etapa: "lab", prev: "2026-06-09" }), "atrasado há 1 dia"],
    [job({ etapa: "lab", prev: "2026-05-31" }), "atrasado há 10 dias"],
    [job({ etapa: "prova", prev: "2026-05-31" }), ""],
    [job({ etapa: "lab" }), ""],
  ])("prazo %#", (j, texto) => expect(textoPrazo(j, HOJE)).toBe(texto));
});

describe("grupos da tela do laboratório", () => {
  const pac = (id: string, nome: string, lab: Laboratorio[]): Paciente => ({ id, nome, lab });
  const pacientes = [
    pac("p1", "Beatriz", [
      job({ id: "a", etapa: "lab", prev: "2026-06-01" }),
      job({ id: "b", etapa: "lab", prev: "2026-06-12" }),
      job({ id: "c", etapa: "instalado", fim: "2026-05-20" }),
      job({ id: "d", etapa: "cancelado", fim: "2026-04-01" }),
    ]),
    pac("p2", "Artur", [
      job({ id: "e", etapa: "lab", prev: "2026-06-05", prof: "pr2" }),
      job({ id: "f", etapa: "enviar", criado: "2026-06-01" }),
      job({ id: "g", etapa: "pronto", env: "2026-06-02" }),
      job({ id: "h", etapa: "lab" }),
    ]),
  ];
  const ids = (l: { job: Laboratorio }[]) => l.map((t) => t.job.id);

  it("separa os atrasados, os abertos por etapa e os encerrados dos últimos 30 dias", () => {
    const g = gruposLab(pacientes, HOJE);
    expect(ids(g.atrasados)).toEqual(["a", "e"]);
    expect(ids(g.lab)).toEqual(["b", "h"]);
    expect(ids(g.enviar)).toEqual(["f"]);
    expect(ids(g.pronto)).toEqual(["g"]);
    expect(ids(g.encerrados)).toEqual(["c"]);
  });

  it("por profissional fica o que é dele ou de ninguém", () => {
    expect(ids(gruposLab(pacientes, HOJE, "pr1").atrasados)).toEqual(["a"]);
  });

  it("o custo vira uma despesa a pagar de Laboratório ligada ao trabalho", () => {
    const j = job({ id: "lb9", trab: "Prótese total", dentes: "superior", custo: 1200, prof: "pr1", prev: "2026-06-30" });
    expect(despesaDoTrabalho(j, pacientes[0]!, AGORA, HOJE)).toMatchObject({
      tipo: "despesa", data: "2026-06-30", valor: 1200, cat: "Laboratório", pid: "p1", prof: "pr1", labRef: "lb9", pago: false,
      desc: "Laboratório: Prótese total (superior) - Beatriz",
    });
  });
});
