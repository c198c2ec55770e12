import { describe, expect, it } from "vitest";

import { dadosVazios } from "../../registros/colecoes";
import type { Agendamento } from "../../registros/tipos-agenda";
import { avisosDoInicio } from "./avisos";
import { mesmoNome } from "./encaminhados";
import { mostrarPassos, primeirosPassos, resumoDoDia } from "./passos";

const ag = (id: string, time: string, status: Agendamento["status"], extra: Partial<Agendamento> = {}): Agendamento => ({
  id, tipo: "consulta", date: "2026-03-02", time, dur: 30, status, prof: "pr1", ...extra,
});

describe("first steps", () => {
  it("follow what the clinic has done and go away when done or put away", () => {
    const db = dadosVazios();
    expect(primeirosPassos(db).map((p) => p.feito)).toEqual([false, false, false, false]);
    db.config.equipe = { lista: [{ id: "pr1", nome: "  " }] };
    db.config.perfil = { hIni: "08:00", hFim: "17:00" };
    db.patients.p1 = { id: "p1", nome: "Ana" };
    db.appts.b1 = ag("b1", "12:00", "agendado", { tipo: "bloqueio" });
    expect(primeirosPassos(db).map((p) => p.feito)).toEqual([false, true, true, false]);
    expect(mostrarPassos(db)).toBe(true);
    db.config.inicio = { passos: "2026-03-02T10:00" };
    expect(mostrarPassos(db)).toBe(false);
    db.config.inicio = {};
    db.config.equipe = { lista: [{ id: "pr1", nome: "Dra. Ana" }] };
    db.appts.a1 = ag("a1", "09:00", "agendado");
    expect(mostrarPassos(db)).toBe(false);
  });
});

describe("the day's summary", () => {
  const dia = [
    ag("a1", "08:00", "atendido"),
    ag("a2", "09:00", "faltou"),
    ag("a3", "10:00", "desm_pac"),
    ag("b1", "10:30", "agendado", { tipo: "bloqueio" }),
    ag("a4", "11:00", "confirmado", { prof: "pr2" }),
    ag("a5", "14:00", "agendado"),
  ];

  it("counts the live consultations by status and finds the next one from now", () => {
    const r = resumoDoDia(dia, "", "09:30");
    expect(r.consultas.map((a) => a.id)).toEqual(["a1", "a2", "a3", "a4", "a5"]);
    expect(r.porStatus).toEqual({ atendido: 1, faltou: 1, confirmado: 1, agendado: 1 });
    expect(r.proxima?.id).toBe("a4");
    expect(resumoDoDia(dia, "pr1", "09:30").proxima?.id).toBe("a5");
    expect(resumoDoDia(dia, "", "15:00").proxima).toBeUndefined();
  });
});

describe("home notices", () => {
  const ok = { copiaErro: "", copiaUltima: 0, envioErro: "", soCopia: false };

  it("say what failed first, then the update, then the last backup", () => {
    expect(avisosDoInicio(ok, undefined, undefined)).toEqual([]);
    const avisos = avisosDoInicio(
      { ...ok, envioErro: "erro 500", copiaUltima: new Date(2026, 2, 2, 10, 5).getTime() },
      { erro: "a pasta sumiu" },
      { pronto: true, versao: "1.2.0" },
    );
    expect(avisos.map((a) => a.tipo)).toEqual(["erro", "atencao", "info", "info"]);
    expect(avisos[0]!.texto).toContain("(erro 500)");
    expect(avisos[2]!.texto).toBe("A versão 1.2.0 do Tavik está pronta para instalar.");
    expect(avisos[3]!.texto).toContain("10:05");
    expect(avisosDoInicio({ ...ok, copiaErro: "sem espaço" }, {}, { recusada: true, erro: "Sem assinatura." }).map((a) => a.texto)).toEqual([
      "A cópia de segurança automática não deu certo: sem espaço.",
      "Sem assinatura.",
    ]);
  });
});

describe("the patient a received referral may join", () => {
  const pacientes = {
    p1: { id: "p1", nome: "João Souza" },
    p2: { id: "p2", nome: "Lia Reis" },
    p3: { id: "p3", nome: "lia  reis" },
  };
  it.each([
    ["joao souza", "p1"],
    ["JOÃO SOUZA ", "p1"],
    ["Lia Reis", undefined],
    ["João", undefined],
    ["", undefined],
  ])("%j gives %j", (nome, id) => {
    expect(mesmoNome(pacientes, nome)?.id).toBe(id);
  });
});
