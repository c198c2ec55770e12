import { describe, expect, it } from "vitest";

import { dadosVazios, type DadosClinica } from "../registros/colecoes";
import type { Agendamento } from "../registros/tipos-agenda";
import type { Paciente } from "../registros/tipos-paciente";
import { aguardando, chaveNome, encaminhadores } from "./indicadores-calculo";

const HOJE = "2026-06-10";
const ms = (d: string) => new Date(`${d}T10:00:00`).getTime();

function fixture(): DadosClinica {
  const db = dadosVazios();
  const pac = (p: Partial<Paciente> & { id: string }): void => {
    db.patients[p.id] = { nome: p.id.toUpperCase(), ...p };
  };
  // the same colleague: by secure link with phone, and typed by name only
  pac({ id: "p1", created: ms("2026-05-01"), encQR: { colega: "Dr. Rafael Souza", colegaTel: "+55 (11) 98888-7777", recebido: "2026-05-01T09:12" } });
  pac({
    id: "p2",
    created: ms("2025-03-01"),
    encaminhado: "rafael souza",
    plano: { itens: [{ proc: "Canal", status: "concluido", feito: "2025-04-01", valor: 900 }, { proc: "Coroa", status: "concluido", feito: "2025-02-01", valor: 500 }] },
  });
  // another colleague, who referred the same patient twice by link
  pac({
    id: "p3",
    created: ms("2026-01-10"),
    encQR: { colega: "Dra. Lia Ramos", colegaTel: "11 97777-6666", recebido: "2026-06-08T15:00" },
    encAnt: [{ colega: "Lia Ramos", colegaTel: "11977776666", recebido: "2026-01-10T08:00" }],
  });
  // referred long ago: counts for the colleague, not for the waiting list
  pac({ id: "p4", created: ms("2025-09-01"), encaminhado: "Rafael Souza" });
  // marked as not coming for this referral
  pac({ id: "p5", created: ms("2026-06-01"), encaminhado: "Lia Ramos", indNao: { d: "2026-06-01", motivo: "nresp" } });
  // no referral at all
  pac({ id: "p6", created: ms("2026-06-01"), indicacao: "Instagram" });
  const ag = (id: string, pid: string, date: string, status: Agendamento["status"]): void => {
    db.appts[id] = { id, tipo: "consulta", pid, date, time: "09:00", dur: 60, status };
  };
  ag("a1", "p1", "2026-05-03", "atendido");
  ag("a2", "p2", "2025-03-05", "atendido");
  ag("a3", "p3", "2026-06-09", "desm_pac");
  return db;
}

describe("colegas que indicam", () => {
  it("junta o mesmo colega pelo telefone e pelo nome e conta o que os indicados fizeram", () => {
    const l = encaminhadores(fixture(), HOJE);
    expect(l.map((e) => [e.nome, e.total, e.ano, e.comecaram, e.producao, e.ultima])).toEqual([
      // p3 twice (January and June) and p5, typed by name only: all in the last 12 months
      ["Dra. Lia Ramos", 3, 3, 0, 0, "2026-06-08"],
      // p1 (link), p4 (typed), p2 (typed, more than a year ago; produced 900 after the referral)
      ["Dr. Rafael Souza", 3, 2, 2, 90000, "2026-05-01"],
    ]);
    expect(l[1]!.tel).toBe("+55 (11) 98888-7777");
  });

  it.each([
    ["Dr. Rafael Souza", "rafael souza"],
    ["dra.  Lia  Ramos", "lia ramos"],
    ["Dr. Drummond", "drummond"],
    ["Drummond", "drummond"],
  ])("chave de %s", (nome, chave) => expect(chaveNome(nome)).toBe(chave));
});

describe("pacientes aguardando", () => {
  it("lista quem foi indicado e não tem consulta desde a indicação, o mais antigo primeiro", () => {
    const l = aguardando(fixture(), HOJE);
    // p1 was attended; p2 and p4 are too old; p5 was marked as not coming; a cancelled visit does not count
    expect(l.map((a) => [a.paciente.id, a.desde, a.dias, a.colega])).toEqual([["p3", "2026-06-08", 2, "Dra. Lia Ramos"]]);
  });

  it("uma nova indicação depois do 'não vem' volta para a lista", () => {
    const db = fixture();
    db.patients.p5!.encQR = { colega: "Lia Ramos", recebido: "2026-06-05T08:00" };
    expect(aguardando(db, HOJE).map((a) => a.paciente.id)).toEqual(["p5", "p3"]);
  });
});
