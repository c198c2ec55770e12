import { describe, expect, it } from "vitest";

import { gagendaComFuso, ligacaoApareceu, lerEstadoGoogle, situacaoGoogle, type LigacaoGoogle } from "./google-config";

// a reply of "/gagenda/estado" as the program writes it
const estado = lerEstadoGoogle({
  disponivel: true,
  estacao: false,
  comp: "comp-aqui",
  restos: 0,
  esperaSinc: false,
  profs: {
    ok: { ligado: true, semAcesso: false, email: "ana@exemplo.com", desde: "2026-03-01T12:00:00Z", detalhe: "proc", erro: "", ultima: "2026-03-12T17:30:05Z", faltam: 3, bloqueio: 0, apagando: false, enviados: 9, ocup: true },
    recepcao: { ligado: true, semAcesso: false, email: "", desde: "2026-03-01T12:00:00Z", erro: "", ultima: "", faltam: 0, bloqueio: 2 },
    religar: { ligado: true, semAcesso: false, email: "bia@exemplo.com", erro: "religar", ultima: "2026-03-12T17:30:05Z" },
    semconexao: { ligado: true, email: "bia@exemplo.com", erro: "sem-conexao", ultima: "2026-03-12T17:30:05Z", faltam: 1 },
    recusa: { ligado: true, email: "bia@exemplo.com", erro: "Calendar usage limits exceeded.", ultima: "2026-03-12T17:30:05Z" },
    semacesso: { ligado: false, semAcesso: true, email: "bia@exemplo.com", erro: "religar" },
    apagando: { ligado: true, semAcesso: false, email: "bia@exemplo.com", apagando: true },
    lixo: "não é objeto",
  },
});

describe("situacaoGoogle", () => {
  it.each([
    ["a working binding, with its dates in this computer's time", "ok", undefined,
      { estado: "Ligado ao Google (ana@exemplo.com).", notas: ["Desde 01/03/2026 às 09:00.", "Última cópia para o Google: 12/03/2026 às 14:30.", "Faltam 3 mudanças: vão nas próximas cópias."], aqui: true, ligar: false, bloqueio: 0, detalhe: "proc" }],
    ["the reception sees no e-mail; no pass yet; removals held back", "recepcao", undefined,
      { estado: "Ligado ao Google.", notas: ["Desde 01/03/2026 às 09:00.", "Ainda não terminou a primeira cópia para o Google."], aqui: true, ligar: false, bloqueio: 2, detalhe: "" }],
    ["Google refused the stored access: sign in again", "religar", undefined,
      { estado: "Ligado ao Google (bia@exemplo.com).", notas: ["Última cópia para o Google: 12/03/2026 às 14:30.", "O Google não aceita mais o acesso guardado. Ligue de novo com o Google."], aqui: true, ligar: true, bloqueio: 0, detalhe: "" }],
    ["Google unreachable: it tries alone", "semconexao", undefined,
      { estado: "Ligado ao Google (bia@exemplo.com).", notas: ["Última cópia para o Google: 12/03/2026 às 14:30.", "O Google não respondeu (sem internet ou pedindo para esperar). O Tavik tenta de novo sozinho.", "Falta 1 mudança: vai na próxima cópia."], aqui: true, ligar: false, bloqueio: 0, detalhe: "" }],
    ["a refusal's own text", "recusa", undefined,
      { estado: "Ligado ao Google (bia@exemplo.com).", notas: ["Última cópia para o Google: 12/03/2026 às 14:30.", "O Google recusou a última cópia: Calendar usage limits exceeded."], aqui: true, ligar: false, bloqueio: 0, detalhe: "" }],
    ["a token this computer cannot open", "semacesso", undefined,
      { estado: "Sem acesso ao Google neste computador. Ligue de novo com o Google.", notas: ["O Google não aceita mais o acesso guardado. Ligue de novo com o Google."], aqui: true, ligar: true, bloqueio: 0, detalhe: "" }],
    ["a binding being removed may be signed in again", "apagando", undefined,
      { estado: "Desligando: a agenda do Tavik vai ser apagada do Google.", notas: [], aqui: true, ligar: true, bloqueio: 0, detalhe: "" }],
    ["bound through the vendor's service", "pr9", { comp: "servico", nome: "serviço do Tavik" },
      { estado: "Ligado pelo serviço do Tavik.", notas: [], aqui: false, ligar: false, bloqueio: 0, detalhe: "" }],
    ["bound on another computer", "pr9", { comp: "comp-outro", nome: "RECEPCAO-PC" },
      { estado: "Ligado no computador RECEPCAO-PC.", notas: [], aqui: false, ligar: true, bloqueio: 0, detalhe: "" }],
    ["the entry names this computer but its file has no binding", "pr9", { comp: "comp-aqui", nome: "ESTE" },
      { estado: "Não ligado ao Google Agenda.", notas: [], aqui: false, ligar: true, bloqueio: 0, detalhe: "" }],
    ["unbound, the calendar kept", "pr9", { cal: "c1", gconta: "abc" },
      { estado: "Não ligado ao Google Agenda.", notas: [], aqui: false, ligar: true, bloqueio: 0, detalhe: "" }],
    ["an entry that is not an object", "lixo", "x",
      { estado: "Não ligado ao Google Agenda.", notas: [], aqui: false, ligar: true, bloqueio: 0, detalhe: "" }],
  ])("%s", (_caso, prof, entrada, esperado) => expect(situacaoGoogle(estado, entrada, prof)).toEqual(esperado));

  it("reads a reply without an account open as nothing bound", () => {
    const vazio = lerEstadoGoogle({ disponivel: false, estacao: true, profs: {} });
    expect(vazio).toEqual({ disponivel: false, estacao: true, profs: {}, comp: "", restos: 0, esperaSinc: false });
    expect(situacaoGoogle(vazio, undefined, "pr1").estado).toBe("Não ligado ao Google Agenda.");
  });
});

describe("ligacaoApareceu", () => {
  const b = (ligado: boolean, desde: string): LigacaoGoogle => ({ ...estado.profs.ok!, ligado, desde });
  it.each([
    ["a first binding", undefined, b(true, "2026-03-12T17:00:00Z"), true],
    ["still nothing", undefined, undefined, false],
    ["a binding without access signed in again", b(false, "2026-03-01T12:00:00Z"), b(true, "2026-03-01T12:00:00Z"), true],
    ["a working binding signed in again", b(true, "2026-03-01T12:00:00Z"), b(true, "2026-03-12T17:00:00Z"), true],
    ["the old binding unchanged", b(true, "2026-03-01T12:00:00Z"), b(true, "2026-03-01T12:00:00Z"), false],
    ["a binding still without access", b(false, "2026-03-01T12:00:00Z"), b(false, "2026-03-12T17:00:00Z"), false],
  ])("%s", (_caso, antes, depois, esperado) => expect(ligacaoApareceu(antes, depois)).toBe(esperado));
});

describe("gagendaComFuso", () => {
  it.each([
    ["no record yet", undefined, "America/Manaus", { id: "gagenda", fuso: "America/Manaus" }],
    ["the bindings stay", { id: "gagenda", porProf: { pr1: { comp: "c", cal: "x" } } }, "America/Recife", { id: "gagenda", porProf: { pr1: { comp: "c", cal: "x" } }, fuso: "America/Recife" }],
    ["a browser that names no zone", { id: "gagenda", fuso: "" }, "", { id: "gagenda", fuso: "America/Sao_Paulo" }],
    ["a zone already set is never changed", { id: "gagenda", fuso: "America/Belem" }, "Europe/Lisbon", null],
  ])("%s", (_caso, rec, fuso, esperado) => expect(gagendaComFuso(rec, fuso)).toEqual(esperado));
});
