import { describe, expect, it } from "vitest";
import { json, montar, relogioFalso, texto } from "./apoio-teste";
import {
  concluirRecebido,
  erroDaConfig,
  exameDoTexto,
  lerEstadoEnvio,
  novoPedido,
  registrarPedido,
  rodadaEnvio,
  rotuloDoPedido,
  tamanhoLegivel,
  verificarAgora,
} from "./envio";

relogioFalso();

const ID = "AbCdEfGhIjKlMnOpQrSt_-";
const CHAVE = "x".repeat(43);

describe("the program's delivery state", () => {
  it("reads the received orders newest first and drops entries without a valid id", () => {
    const e = lerEstadoEnvio({
      configurado: true,
      servidor: "https://envio.exemplo.com.br",
      nome: "Clínica Sorriso",
      ultima: "2025-03-10 12:00",
      erro: "",
      abertos: 2,
      recebidos: [
        { id: "a".repeat(22), chave: "", pid: "p1", rotulo: "Ana B. · Pedido", exame: "panoramica", criado: "2025-03-01T10:00", estado: "recebido", chegou: "2025-03-02T09:00", arquivos: 2, bytes: 2048 },
        { id: "b".repeat(22), pid: "p2", exame: "TCFC", chegou: "2025-03-09T08:30", arquivos: "3", bytes: -5 },
        { id: "curto", pid: "p3", chegou: "2025-03-10T08:30" },
        "lixo",
      ],
    });
    expect(e).toMatchObject({ configurado: true, servidor: "https://envio.exemplo.com.br", nome: "Clínica Sorriso", ultima: "2025-03-10 12:00", abertos: 2 });
    expect(e.recebidos.map((r) => r.id)).toEqual(["b".repeat(22), "a".repeat(22)]);
    expect(e.recebidos[0]).toMatchObject({ exame: "tomografia", arquivos: 0, bytes: 0, rotulo: "" });
    expect(e.recebidos[1]).toMatchObject({ pid: "p1", exame: "panoramica", arquivos: 2, bytes: 2048, rotulo: "Ana B. · Pedido" });
  });

  it("reads anything that is not the state as turned off with nothing received", () => {
    for (const j of [null, [], "x", { configurado: "sim", abertos: "3", recebidos: {} }])
      expect(lerEstadoEnvio(j)).toEqual({ configurado: false, servidor: "", nome: "", ultima: "", erro: "", abertos: 0, recebidos: [] });
  });
});

describe("a new order", () => {
  it("has a 22-character id and a key of 32 bytes in unpadded base64url, new every time", () => {
    const vistos = new Set<string>();
    for (let i = 0; i < 50; i++) {
      const p = novoPedido();
      expect(p.id).toMatch(/^[A-Za-z0-9_-]{22}$/);
      expect(p.chave).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(Buffer.from(p.chave, "base64url")).toHaveLength(32);
      expect(Buffer.from(p.chave, "base64url").toString("base64url")).toBe(p.chave);
      vistos.add(p.id).add(p.chave);
    }
    expect(vistos.size).toBe(100);
  });

  it.each([
    ["Radiografia panorâmica\nTomografia computadorizada de feixe cônico", "tomografia"],
    ["RADIOGRAFIA PANORÂMICA - região: total", "panoramica"],
    ["Radiografia panoramica", "panoramica"],
    ["Radiografias periapicais dos dentes 11 e 21", "periapical"],
    ["Escaneamento intraoral", "tomografia"],
  ])("takes the kind of exam from the request %j", (t, exame) => {
    expect(exameDoTexto(t)).toBe(exame);
  });

  it.each([
    ["Ana Beatriz da Silva Lima", "Pedido de exames", "Ana B. S. L. · Pedido de exames"],
    ["  joão   souza ", "", "joão S."],
    ["Maria", "Pedido de exames", "Maria · Pedido de exames"],
  ])("labels the order of %j without the full name", (nome, titulo, rotulo) => {
    expect(rotuloDoPedido(nome, titulo)).toBe(rotulo);
  });
});

describe("the manual link form", () => {
  const INVALIDO = "Endereço do serviço inválido (use https://…).";
  it.each([
    ["https://envio.exemplo.com.br", "tok", "", ""],
    ["http://127.0.0.1:8080", "", "COD-1", ""],
    ["http://localhost:9000/", "tok", "", ""],
    ["http://[::1]:9000", "tok", "", ""],
    ["", "tok", "", "Informe o endereço do serviço de envio."],
    ["http://localhost.example.com", "tok", "", INVALIDO],
    ["http://127.0.0.1.example.com", "tok", "", INVALIDO],
    ["http://envio.exemplo.com.br", "tok", "", INVALIDO],
    ["ftp://envio.exemplo.com.br", "tok", "", INVALIDO],
    ["envio.exemplo.com.br", "tok", "", INVALIDO],
    ["https://envio.exemplo.com.br", " ", "", "Informe o token ou o código de ativação que o serviço deu."],
  ])("%j with token %j and code %j", (servidor, token, codigo, erro) => {
    expect(erroDaConfig(servidor, token, codigo)).toBe(erro);
  });
});

it.each([
  [0, "0 bytes"],
  [1023, "1023 bytes"],
  [1536, "1,5 KB"],
  [20 * 1048576, "20 MB"],
  [3 * 1073741824 + 107374183, "3,1 GB"],
])("a size of %d bytes reads %j", (b, t) => {
  expect(tamanhoLegivel(b)).toBe(t);
});

describe("the routes the page calls", () => {
  it("registers an order with the program's session header and 30 days, answering its link", async () => {
    const m = montar();
    m.prog.ao("POST /envio/pedido", () => json({ link: `https://envio.exemplo.com.br/p/${ID}#${CHAVE}`, expira: "2025-04-09" }));
    const r = await registrarPedido(m.c, { id: ID, chave: CHAVE, pid: "p1", doc: "d1", rotulo: "Ana · Pedido", exame: "panoramica" });
    expect(r).toEqual({ link: `https://envio.exemplo.com.br/p/${ID}#${CHAVE}`, expira: "2025-04-09" });
    const [p] = m.prog.feitos("POST /envio/pedido");
    expect(p!.corpo).toEqual({ id: ID, chave: CHAVE, pid: "p1", doc: "d1", rotulo: "Ana · Pedido", exame: "panoramica", dias: 30 });
    expect(p!.cabecalhos["x-tavik"]).toBeTruthy();
  });

  it("gives the program's plain-text refusal as the error, and refuses a link for another order", async () => {
    const m = montar();
    m.prog.ao("POST /envio/pedido", () => texto("chave inválida\n", 400));
    await expect(registrarPedido(m.c, { id: ID, chave: "curta", pid: "p1", doc: "", rotulo: "", exame: "tomografia" })).rejects.toThrow(/^chave inválida$/);
    m.prog.ao("POST /envio/pedido", () => json({ link: `https://envio.exemplo.com.br/p/${"z".repeat(22)}#${CHAVE}`, expira: "" }));
    await expect(registrarPedido(m.c, { id: ID, chave: CHAVE, pid: "p1", doc: "", rotulo: "", exame: "tomografia" })).rejects.toThrow("o Tavik não devolveu o link do pedido");
  });

  it("tells a busy poll from new exams", async () => {
    const m = montar();
    m.prog.ao("POST /envio/verificar", () => json({ novos: 0, ocupado: true }));
    expect(await verificarAgora(m.c)).toEqual({ novos: 0, ocupado: true });
    m.prog.ao("POST /envio/verificar", () => json({ novos: 2 }));
    expect(await verificarAgora(m.c)).toEqual({ novos: 2, ocupado: false });
    m.prog.ao("POST /envio/verificar", () => texto("o serviço de envio não respondeu (timeout)\n", 502));
    await expect(verificarAgora(m.c)).rejects.toThrow("o serviço de envio não respondeu (timeout)");
  });

  it("concludes as taken or as discarded, \"descartar\" being exactly 1 only for a discard", async () => {
    const m = montar();
    m.prog.ao("POST /envio/concluir", () => json({ ok: true }));
    await concluirRecebido(m.c, ID, false);
    await concluirRecebido(m.c, ID, true);
    expect(m.prog.feitos("POST /envio/concluir").map((p) => [p.consulta.get("id"), p.consulta.get("descartar")])).toEqual([
      [ID, ""],
      [ID, "1"],
    ]);
  });
});

it("the poll gives a notice once per received exam in this window", async () => {
  const m = montar();
  const rec = (id: string, exame: string, rotulo: string) => ({ id, pid: "p1", exame, rotulo, chegou: "2025-03-10T09:00", estado: "recebido" });
  m.prog.ao("GET /envio/estado", () => json({ configurado: true, recebidos: [rec("a".repeat(22), "panoramica", "Ana B. · Pedido de exames")] }));
  const vistos = new Set<string>();
  await rodadaEnvio(m.c, vistos);
  m.prog.ao("GET /envio/estado", () => json({ configurado: true, recebidos: [rec("a".repeat(22), "panoramica", ""), rec("b".repeat(22), "tomografia", "")] }));
  await rodadaEnvio(m.c, vistos);
  await rodadaEnvio(m.c, vistos);
  expect(m.pagina.avisos.map((a) => a.texto)).toEqual([
    "Radiografia panorâmica da radiologia chegou: Ana B. · Pedido de exames. Veja em Configurações › Envio de exames pela radiologia.",
    "Tomografia da radiologia chegou. Veja em Configurações › Envio de exames pela radiologia.",
  ]);
});
