import { jsPDF } from "jspdf";
import { describe, expect, it, vi } from "vitest";

import type { CriarPdf } from "../telas/documentos/pdf";
import { json, montar, relogioFalso } from "./apoio-teste";
import { ligarAutomaticas } from "./wa-automaticas";
import { WA } from "./whatsapp";

relogioFalso();

function pronto(pdf: CriarPdf | null = jsPDF as unknown as CriarPdf) {
  const m = montar();
  WA.estado = { api: true };
  m.c.DADOS.ok = true;
  m.c.db.config.perfil = { clinica: "Clínica", waEnv: { conf: { on: true } }, resumo: { on: true } };
  m.c.db.config.equipe = { lista: [{ id: "pr1", nome: "Júlia", tel: "11988880000" }] };
  m.c.db.patients.p1 = { id: "p1", nome: "Ana", tel: "11977776666" };
  m.c.db.appts.a1 = { id: "a1", tipo: "consulta", pid: "p1", prof: "pr1", date: "2025-03-12", time: "15:00", dur: 30, status: "agendado" };
  m.prog.ao("GET /whatsapp/modelos", () => json({ modelos: [{ nome: "tavik_confirmacao", status: "APPROVED" }, { nome: "tavik_lembrete", status: "PENDING" }] }));
  m.prog.ao("POST /whatsapp/fila", (p) => json({ ok: true, itens: (p.corpo as { itens: unknown[] }).itens.length }));
  m.prog.ao("POST /whatsapp/resumos", () => json({ ok: true }));
  ligarAutomaticas(m.c, { pdf: async () => pdf });
  m.c.rotinas.iniciar();
  return m;
}

describe("posting the automatic messages", () => {
  it("posts 9 s after start, nothing more while the data stay the same, and once 3 s after a change", async () => {
    const m = pronto();
    await vi.advanceTimersByTimeAsync(9_000);
    const fila = () => m.prog.feitos("POST /whatsapp/fila");
    expect(fila()).toHaveLength(1);
    expect(fila()[0]!.corpo).toMatchObject({ on: true, itens: [{ chave: "conf|a1|2025-03-12|15:00", modelo: "tavik_confirmacao" }] });
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(fila()).toHaveLength(1);
    m.c.db.appts.a1!.time = "16:00";
    m.c.rotinas.aposMudanca();
    await vi.advanceTimersByTimeAsync(2_900);
    expect(fila()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(fila()).toHaveLength(2);
    expect(fila()[1]!.corpo).toMatchObject({ itens: [{ chave: "conf|a1|2025-03-12|16:00" }] });
  });

  it("posts nothing while no account is open, and posts once one is", async () => {
    const m = pronto();
    m.c.PASTA.id = "-";
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(m.prog.feitos("POST /whatsapp/fila")).toHaveLength(0);
    expect(m.prog.feitos("POST /whatsapp/resumos")).toHaveLength(0);
    m.c.PASTA.id = "conta-1";
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    expect(m.prog.feitos("POST /whatsapp/fila")).toHaveLength(1);
    expect(m.prog.feitos("POST /whatsapp/resumos")).toHaveLength(1);
  });

  it("a refused post is not taken as accepted: the next round posts it again", async () => {
    const m = pronto();
    let recusar = true;
    m.prog.ao("POST /whatsapp/fila", () => (recusar ? json({ erro: "fila inválida" }, 400) : json({ ok: true, itens: 1 })));
    await vi.advanceTimersByTimeAsync(9_000);
    recusar = false;
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    expect(m.prog.feitos("POST /whatsapp/fila")).toHaveLength(2);
  });

  it.each([
    ["with its PDFs, once", jsPDF as unknown as CriarPdf, 1],
    ["without the PDF writer, every round", null, 3],
  ])("the digest list %s", async (_, pdf, posts) => {
    const m = pronto(pdf);
    for (let i = 0; i < 3; i++) await vi.advanceTimersByTimeAsync(20 * 60_000);
    const feitos = m.prog.feitos("POST /whatsapp/resumos");
    expect(feitos).toHaveLength(posts);
    expect(feitos[0]!.corpo).toMatchObject({ on: true, hora: "19:00", itens: [{ data: "2025-03-12", prof: "pr1", primeiro: "15:00" }] });
  });
});
