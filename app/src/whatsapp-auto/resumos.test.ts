import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { jsPDF } from "jspdf";
import { afterAll, describe, expect, it } from "vitest";

import { deBase64 } from "../registros/base64";
import { dadosVazios } from "../registros/colecoes";
import type { Agendamento } from "../registros/tipos-agenda";
import type { CriarPdf } from "../telas/documentos/pdf";
import { arquivoResumo, montarResumos } from "./resumos";

const pasta = mkdtempSync(join(tmpdir(), "resumos-"));
afterAll(() => rmSync(pasta, { recursive: true, force: true }));

// Wednesday 8 October 2025, 10:00
const AGORA = new Date(2025, 9, 8, 10, 0).getTime();
const PDF = jsPDF as unknown as CriarPdf;

function dados(appts: Partial<Agendamento>[], resumo: unknown = { on: true }) {
  const d = dadosVazios();
  d.config.perfil = { clinica: "Clínica Sorriso", resumo };
  d.config.equipe = {
    lista: [
      { id: "pr1", nome: "Júlia Prado", trat: "Dra.", tel: "11 98888-0000" },
      { id: "pr2", nome: "Rui Lima", trat: "Dr." },
    ],
  };
  d.patients.p1 = { id: "p1", nome: "Ana Souza" };
  d.patients.p2 = { id: "p2", nome: "Bruno Reis" };
  for (const a of appts) d.appts[a.id!] = { tipo: "consulta", dur: 30, status: "agendado", prof: "pr1", pid: "p1", ...a } as Agendamento;
  return d;
}

describe("resumo do dia seguinte", () => {
  it("escreve o texto, a descrição, o arquivo e a primeira hora", () => {
    const d = dados([
      { id: "a1", date: "2025-10-09", time: "14:30", proc: "Canal", dente: "36", status: "confirmado" },
      { id: "a2", date: "2025-10-09", time: "08:00", pid: "p2" },
      { id: "b1", date: "2025-10-09", time: "12:00", dur: 60, tipo: "bloqueio", prof: "*", titulo: "Almoço" },
      { id: "b2", date: "2025-10-09", time: "17:00", dur: 30, tipo: "bloqueio", prof: "pr1" },
      { id: "a3", date: "2025-10-09", time: "09:00", status: "cancelado" },
      { id: "a4", date: "2025-10-09", time: "10:00", prof: "pr2" },
    ]);
    const { corpo, pdfsOk } = montarResumos({ dados: d, agora: AGORA, numeroProprio: true, Pdf: PDF });
    expect(pdfsOk).toBe(true);
    expect(corpo.on).toBe(true);
    expect(corpo.hora).toBe("19:00");
    expect(corpo.itens).toHaveLength(1);
    const [i] = corpo.itens;
    expect({ ...i, pdf: undefined }).toEqual({
      data: "2025-10-09",
      prof: "pr1",
      para: "5511988880000",
      nome: "Dra. Júlia Prado",
      texto: [
        "Olá, Dra. Júlia Prado!",
        "",
        "Aqui está a sua agenda de {quando}, quinta-feira (09/10/2025), em *Clínica Sorriso*:",
        "",
        "▪️ *08:00* – Bruno Reis (consulta)",
        "⛔ 12:00 às 13:00 – Almoço",
        "▪️ *14:30* – Ana Souza (Canal, dente 36) ✅",
        "⛔ 17:00 às 17:30 – horário bloqueado",
        "",
        "2 atendimentos, 1 confirmado (✅).",
        "",
        "{fim}",
      ].join("\n"),
      desc: "sua agenda de {quando} (09/10)",
      arquivo: "Agenda 09-10-2025 - Dra. Júlia Prado.pdf",
      primeiro: "08:00",
      pdf: undefined,
    });
    const bytes = deBase64(i!.pdf);
    expect(new TextDecoder().decode(bytes.slice(0, 5))).toBe("%PDF-");
    const arq = join(pasta, "r.pdf");
    writeFileSync(arq, bytes);
    execFileSync("qpdf", ["--check", arq]);
    const texto = execFileSync("pdftotext", ["-enc", "UTF-8", arq, "-"], { encoding: "utf8" }).replace(/\s+/g, " ");
    expect(texto).toContain("Agenda de quinta-feira, 9 de outubro de 2025");
    expect(texto).toContain("14:30 Ana Souza (confirmado) – Canal, dente 36");
  });

  it("lugares diferentes vão em cada linha; um atendimento no singular", () => {
    const um = montarResumos({ dados: dados([{ id: "a1", date: "2025-10-10", time: "09:00", local: "Sala 1" }]), agora: AGORA, numeroProprio: true, Pdf: PDF });
    expect(um.corpo.itens[0]!.texto).toContain("(10/10/2025), em *Sala 1*:\n\n▪️ *09:00* – Ana Souza (consulta)\n\n1 atendimento.\n");
    const dois = montarResumos({
      dados: dados([
        { id: "a1", date: "2025-10-10", time: "09:00", local: "Sala 1", status: "confirmado" },
        { id: "a2", date: "2025-10-10", time: "10:00", status: "confirmado" },
      ]),
      agora: AGORA,
      numeroProprio: true,
      Pdf: PDF,
    });
    expect(dois.corpo.itens[0]!.texto).toContain(
      "(10/10/2025):\n\n▪️ *09:00* – Ana Souza (consulta) – Sala 1 ✅\n▪️ *10:00* – Ana Souza (consulta) – Clínica Sorriso ✅\n\n2 atendimentos, 2 confirmados (✅).",
    );
  });

  it("só liga com o número próprio; sem o leitor de PDF a lista vai mas não conta como aceita", () => {
    const d = dados([{ id: "a1", date: "2025-10-15", time: "09:00" }, { id: "a2", date: "2025-10-16", time: "09:00" }], { on: true, hora: "20:30" });
    const r = montarResumos({ dados: d, agora: AGORA, numeroProprio: false });
    expect([r.corpo.on, r.corpo.hora, r.pdfsOk, r.corpo.itens.map((i) => [i.data, i.pdf])]).toEqual([false, "20:30", false, [["2025-10-15", ""]]]);
  });

  it("o nome do arquivo perde os caracteres proibidos", () => {
    expect(arquivoResumo("2025-10-09", 'Dr. A/B: "C"*?<>|\\')).toBe("Agenda 09-10-2025 - Dr. AB C.pdf");
  });
});
