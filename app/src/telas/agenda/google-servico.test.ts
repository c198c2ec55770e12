import { describe, expect, it } from "vitest";

import { chaveNova, corpoDesligar, corpoLigar, gagendaComChaveNova, gagendaDesligado, gagendaDesligando, lerEstadoServico, servicoLigou, situacaoServico } from "./google-servico";

const rec = {
  id: "gagenda",
  fuso: "America/Manaus",
  porProf: {
    local: { comp: "comp-1", cal: "cal-velho@group", gconta: "abc123", nome: "Recepção" },
    srv: { comp: "servico", nome: "serviço do Tavik", chave: "Q".repeat(43) + "=", cal: "cal-srv@group", calOk: true },
  },
};

describe("chaveNova", () => {
  it("is 32 random bytes in standard Base64", () => {
    const a = chaveNova();
    const b = chaveNova();
    expect(a).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect(atob(a)).toHaveLength(32);
    expect(a).not.toBe(b);
  });
});

describe("gagendaComChaveNova", () => {
  it("keeps the binding's other keys and the other bindings", () => {
    const r = gagendaComChaveNova(rec, "local", "K", "America/Sao_Paulo");
    expect(r.fuso).toBe("America/Manaus");
    expect((r.porProf as Record<string, unknown>).local).toEqual({ ...rec.porProf.local, chaveNova: "K" });
    expect((r.porProf as Record<string, unknown>).srv).toEqual(rec.porProf.srv);
  });
  it("makes the record and the clinic's zone when there was none", () => {
    expect(gagendaComChaveNova(undefined, "pr1", "K", "America/Recife")).toEqual({ id: "gagenda", fuso: "America/Recife", porProf: { pr1: { chaveNova: "K" } } });
    expect(gagendaComChaveNova({ porProf: "lixo" }, "pr1", "K", "").fuso).toBe("America/Sao_Paulo");
  });
});

describe("corpos", () => {
  it("ligar names the binding's calendar and Google account, and the old key only of a service binding", () => {
    expect(corpoLigar(rec, "local", "N", "Dra. Ana")).toEqual({ prof: "local", chave: "N", profNome: "Dra. Ana", calAnt: "cal-velho@group", gcontaAnt: "abc123" });
    expect(corpoLigar(rec, "srv", "N", "Dr. Rui").chaveAnt).toBe(rec.porProf.srv.chave);
    expect(corpoLigar(undefined, "pr1", "N", "")).toEqual({ prof: "pr1", chave: "N", profNome: "", calAnt: "", gcontaAnt: "" });
  });
  it("desligar marks the binding and sends its key and the choice", () => {
    const r = gagendaDesligando(rec, "srv", true);
    expect((r.porProf as Record<string, unknown>).srv).toEqual({ ...rec.porProf.srv, desligando: true, apagar: true });
    expect(corpoDesligar(rec, "srv", false)).toEqual({ prof: "srv", chave: rec.porProf.srv.chave, apagar: false });
    expect(corpoDesligar(rec, "nenhum", true)).toEqual({ prof: "nenhum", chave: "", apagar: true });
  });
});

describe("situacaoServico", () => {
  const est = lerEstadoServico({
    ativo: true,
    conta: "c1",
    profs: { srv: { ligado: true, kid: "00ff", erro: "religar", calOk: true, bloqueio: 14, emailC: "x" }, lixo: 3 },
  });
  it("reads the service's state", () => {
    expect(est).toEqual({ ativo: true, semConta: false, profs: { srv: { ligado: true, kid: "00ff", erro: "religar", calOk: true, bloqueio: 14 } } });
  });
  it.each([
    ["a service binding with its error in words and the held removals", "srv", rec, { estado: "Ligado pelo serviço do Tavik.", notas: [], erro: "religar", servico: true, bloqueio: 14 }],
    ["a new key waiting for the service", "local", gagendaComChaveNova(rec, "local", "K", ""), { estado: "", notas: ["Esperando o login do Google pelo serviço do Tavik. A ligação aparece aqui quando ele terminar."], erro: "", servico: false, bloqueio: 0 }],
    ["a binding of this computer", "local", rec, { estado: "", notas: [], erro: "", servico: false, bloqueio: 0 }],
    ["a disconnect in progress", "srv", gagendaDesligando(rec, "srv", false), { estado: "Desligando do serviço do Tavik…", notas: [], erro: "", servico: true, bloqueio: 0 }],
  ])("%s", (_nome, prof, r, esperado) => {
    expect(situacaoServico(est, r, prof)).toEqual(esperado);
  });
  it("a service binding the service no longer holds", () => {
    expect(situacaoServico(lerEstadoServico({ ativo: true, profs: { srv: { ligado: false } } }), rec, "srv").notas).toEqual([
      "O serviço do Tavik não tem mais o acesso ao Google. Use o serviço do Tavik de novo.",
    ]);
  });
});

describe("servicoLigou", () => {
  it("only once the binding is the service's with the very key asked for", () => {
    const k = rec.porProf.srv.chave;
    expect(servicoLigou(rec, "srv", k)).toBe(true);
    expect(servicoLigou(rec, "srv", "outra")).toBe(false);
    expect(servicoLigou(gagendaComChaveNova(rec, "local", k, ""), "local", k)).toBe(false);
    expect(servicoLigou(undefined, "srv", k)).toBe(false);
  });
});

describe("gagendaDesligado", () => {
  const k = rec.porProf.srv.chave;
  it("keeps only the calendar and the Google account, or nothing when the calendar went", () => {
    const fica = gagendaDesligado(gagendaDesligando({ ...rec, porProf: { ...rec.porProf, srv: { ...rec.porProf.srv, gconta: "t1" } } }, "srv", false), "srv", k);
    expect((fica?.porProf as Record<string, unknown>).srv).toEqual({ cal: "cal-srv@group", gconta: "t1" });
    expect((fica?.porProf as Record<string, unknown>).local).toEqual(rec.porProf.local);
    const vai = gagendaDesligado(gagendaDesligando(rec, "srv", true), "srv", k);
    expect(vai?.porProf).toEqual({ local: rec.porProf.local });
  });
  it("changes nothing when the binding is not the one being disconnected", () => {
    expect(gagendaDesligado(rec, "srv", k)).toBeNull();
    expect(gagendaDesligado(gagendaDesligando(rec, "srv", true), "srv", "outra")).toBeNull();
  });
});
