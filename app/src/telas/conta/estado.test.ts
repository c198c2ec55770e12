import { describe, expect, it } from "vitest";

import type { Cliente } from "../../servidor/estado";
import { ErroPedido } from "../../servidor/pedidos";
import type { Ctx } from "../tela";
import {
  aparelhosDe,
  confirmacaoDe,
  descreverDados,
  duracaoVideo,
  fazerPedido,
  MSG_SEM_PROGRAMA,
  MSG_SEM_REDE,
  resumoAtualizacao,
  textoDoErro,
  videosDe,
  vistaDaConta,
} from "./estado";

describe("which account screen", () => {
  it.each([
    ["nobody signed in", { liberado: false, motivo: "entrar", pasta: "-", semDono: 0 }, false, "", { tipo: "entrar", jaEntrou: false, semDono: 0 }],
    ["signed out before, with older data", { liberado: false, motivo: "entrar", jaEntrou: true, semDono: 12 }, false, "", { tipo: "entrar", jaEntrou: true, semDono: 12 }],
    ["the question", { liberado: false, motivo: "pergunta", pergunta: 3, perguntaOQue: "3 pacientes e exames" }, false, "", { tipo: "pergunta", pacientes: 3, oQue: "3 pacientes e exames" }],
    ["the question without a count", { liberado: false, motivo: "pergunta", pergunta: -1, perguntaOQue: "" }, false, "", { tipo: "pergunta", pacientes: -1, oQue: "" }],
    ["the program restarting into another account", { liberado: false, motivo: "reiniciando" }, false, "", { tipo: "abrindo", reiniciando: true }],
    ["a folder opening in a new window", { liberado: false, motivo: "entrar" }, true, "janela", { tipo: "abrindo", reiniciando: false }],
    ["the question answered with a restart", { liberado: false, motivo: "pergunta", pergunta: 3 }, true, "reiniciar", { tipo: "abrindo", reiniciando: true }],
    ["no state read yet", undefined, false, "", { tipo: "entrar", jaEntrou: false, semDono: 0 }],
  ])("%s", (_, estado, trocando, abrindo, vista) => expect(vistaDaConta(estado, trocando, abrindo)).toEqual(vista));
});

describe("refusals", () => {
  it("are the service's words; no connection and no program say so", () => {
    expect(textoDoErro(new ErroPedido("Usuário ou senha incorretos.", 400, false, { status: 401 }))).toBe("Usuário ou senha incorretos.");
    expect(textoDoErro(new ErroPedido("Couldn't connect to server", 503, true, {}))).toBe(MSG_SEM_REDE);
    expect(textoDoErro(new TypeError("Failed to fetch"))).toBe(MSG_SEM_PROGRAMA);
  });

  it("the confirmation about the older data is told apart from another refusal", () => {
    const pede = new ErroPedido("confirme antes", 409, false, { confirmar: true, pacientes: 4, oQue: "4 pacientes", contaNome: "Clínica Sorriso", usuario: "ana@exemplo.com" });
    expect(confirmacaoDe(pede)).toEqual({ pacientes: 4, oQue: "4 pacientes", contaNome: "Clínica Sorriso", usuario: "ana@exemplo.com" });
    expect(confirmacaoDe(new ErroPedido("não há pergunta sobre os dados deste computador", 400, false, {}))).toBeUndefined();
    expect(confirmacaoDe(new Error("x"))).toBeUndefined();
  });

  it.each([
    [3, "", "3 pacientes"],
    [1, "", "1 paciente"],
    [-1, "", "dados da clínica"],
    [2, "2 pacientes, 1 consulta na agenda e exames", "2 pacientes, 1 consulta na agenda e exames"],
  ])("the older data: %d patients and %j read %j", (n, oQue, texto) => expect(descreverDados(n, oQue)).toBe(texto));
});

describe("the account's computers", () => {
  it("come this one first, with what is known of each; entries without an id are left out", () => {
    const lista = aparelhosDe([
      { id: "a1", nome: "RECEPCAO", membro: "Bia", papel: "recepcao", versao: "1.4.0", entrou: "2026-03-02T12:00:00Z", visto: "2026-03-07T17:05:00Z", este: false },
      { id: "a2", nome: "CONSULTORIO", membro: "Ana Lima", versao: "1.4.0", entrou: "2026-03-01T12:00:00Z", visto: "", este: true },
      { nome: "sem id" },
      "lixo",
    ]);
    expect(lista).toEqual([
      { id: "a2", nome: "CONSULTORIO", membro: "Ana Lima", versao: "1.4.0", visto: "01/03/2026 às 09:00", este: true },
      { id: "a1", nome: "RECEPCAO", membro: "Bia", versao: "1.4.0", visto: "07/03/2026 às 14:05", este: false },
    ]);
    expect(aparelhosDe({ erro: "x" })).toEqual([]);
  });
});

describe("the update state", () => {
  const base = { usar: true, atual: "1.4.0", buildAtual: 140, verificado: "2026-03-07 14:05", adiarMax: 2, adiou: 0, adiarFalta: 0 };
  it.each([
    ["nothing new", {}, { tipo: "ok", texto: "Você está com a versão mais nova do Tavik.", instalar: false, adiar: false }],
    ["downloading", { build: 150, versao: "1.5.0", baixando: true, baixado: 12_500_000, tamanho: 50_000_000 }, { tipo: "info", texto: "Baixando a versão 1.5.0: 25% (12,5 MB de 50,0 MB).", progresso: 0.25 }],
    ["a failed download", { build: 150, versao: "1.5.0", erro: "o download não terminou; continua na próxima verificação" }, { tipo: "erro", texto: "A versão 1.5.0 ainda não baixou: o download não terminou; continua na próxima verificação. O Tavik tenta de novo sozinho." }],
    ["ready", { build: 150, versao: "1.5.0", pronto: true, notas: true }, { tipo: "info", texto: "A versão 1.5.0 está pronta para instalar.", instalar: true, adiar: true, notas: true }],
    ["ready and deferred", { build: 150, versao: "1.5.0", pronto: true, adiou: 1, adiarFalta: 5400 }, { instalar: true, adiar: false, detalhe: "Adiada: o Tavik lembra de novo em 2 h." }],
    ["ready, no deferral left", { build: 150, versao: "1.5.0", pronto: true, adiou: 2 }, { instalar: true, adiar: false, detalhe: "Esta versão já foi adiada 2 vezes, o máximo. Instale quando puder." }],
    ["refused", { build: 150, versao: "1.5.0", recusada: true, erro: "A atualização baixada não tem a assinatura do Tavik; não foi instalada. Avise o suporte." }, { tipo: "erro", texto: "A atualização baixada não tem a assinatura do Tavik; não foi instalada. Avise o suporte.", instalar: false }],
    ["suspended", { build: 150, versao: "1.5.0", pausada: true }, { tipo: "info", instalar: false, texto: "A versão 1.5.0 foi suspensa pelo Tavik por enquanto. Você continua na versão instalada, com os dados como estão." }],
  ])("%s", (_, estado, esperado) => {
    const { detalhe, ...campos } = esperado as Record<string, unknown>;
    const r = resumoAtualizacao({ ...base, ...estado });
    expect(r).toMatchObject(campos);
    expect(r.detalhes.slice(0, 2)).toEqual(["Versão instalada: 1.4.0", "Última verificação: 07/03/2026 às 14:05"]);
    if (detalhe) expect(r.detalhes).toContain(detalhe);
    expect(r.verificar).toBe(true);
  });

  it("without a service there is nothing to check", () => {
    expect(resumoAtualizacao({ usar: false, atual: "1.4.0" })).toMatchObject({ verificar: false, instalar: false, detalhes: ["Versão instalada: 1.4.0"] });
    expect(resumoAtualizacao(undefined).verificar).toBe(false);
  });
});

describe("the tutorial videos", () => {
  it("are addressed at the service's base by name, the poster beside the video", () => {
    const v = videosDe({
      base: "http://127.0.0.1:47680",
      videos: [
        { nome: "primeira-consulta", titulo: "Marcar a primeira consulta", descricao: "Da busca ao horário.", dur: 245, temas: ["agenda"], legenda: true },
        { nome: "Maiuscula", titulo: "fora do padrão", dur: 10, temas: [] },
        { nome: "../x", titulo: "fora do padrão" },
        { nome: "sem-titulo", titulo: "" },
      ],
    });
    expect(v).toEqual([
      {
        nome: "primeira-consulta",
        titulo: "Marcar a primeira consulta",
        descricao: "Da busca ao horário.",
        duracao: "4 min 05 s",
        legenda: true,
        video: "http://127.0.0.1:47680/videos/primeira-consulta.mp4",
        poster: "http://127.0.0.1:47680/videos/primeira-consulta.jpg",
      },
    ]);
  });

  it.each([
    [{ videos: [] }],
    [{ base: "javascript:alert(1)", videos: [{ nome: "a", titulo: "A" }] }],
    [{ base: "nada", videos: [{ nome: "a", titulo: "A" }] }],
    [undefined],
  ])("give nothing for %j", (r) => expect(videosDe(r)).toEqual([]));

  it.each([
    [45, "45 s"],
    [60, "1 min"],
    [3725, "1 h 02 min"],
  ])("%d s last %j", (s, texto) => expect(duracaoVideo(s)).toBe(texto));
});

describe("a request of an account screen", () => {
  it("runs one at a time, clears the last texts and keeps a refusal in the service's words", async () => {
    const desenhos: boolean[] = [];
    const estado = { ocupado: false, erro: "antes", aviso: "antes" };
    const ctx = { programa: () => ({}) as Cliente, desenhar: () => desenhos.push(estado.ocupado) } as unknown as Ctx;
    let soltar = (): void => undefined;
    const primeiro = fazerPedido(ctx, estado, () => new Promise<void>((fim) => (soltar = fim)));
    expect(estado).toEqual({ ocupado: true, erro: "", aviso: "" });
    let segundo = false;
    await fazerPedido(ctx, estado, async () => void (segundo = true));
    expect(segundo).toBe(false);
    soltar();
    await primeiro;
    await fazerPedido(ctx, estado, () => Promise.reject(new ErroPedido("Senha atual incorreta.", 400, false, {})));
    expect(estado).toEqual({ ocupado: false, erro: "Senha atual incorreta.", aviso: "" });
    expect(desenhos).toEqual([true, false, true, false]);
  });
});
