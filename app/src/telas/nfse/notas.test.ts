import { afterEach, describe, expect, it, vi } from "vitest";

import type { Financeiro } from "../../registros/tipos-fin";
import type { Paciente, Pagamento } from "../../registros/tipos-paciente";
import {
  aplicarResultado,
  descricaoDoPlano,
  faltaParaEmitir,
  listaDeNotas,
  notaCancelada,
  pedidoDaReceita,
  pedidoDoPlano,
  textoDoPrazo,
  type NotaPedido,
} from "./notas";
import { comAvisoDePin, emitirEmLotes, ErroNFSe, pedidorNFSe, StatusNFSe, type PedirNFSe } from "./pedidos";

const paciente = (extra: Partial<Paciente> = {}): Paciente => ({
  id: "p1",
  nome: "Ana Souza",
  cpf: "529.982.247-25",
  email: "ana@exemplo.com",
  respCpf: "111.444.777-35",
  respNome: "Carla Souza",
  plano: {
    itens: [
      { proc: "Restauração", dente: "16", valor: 300, status: "concluido" },
      { proc: "Canal", dente: "36", valor: 700, status: "aprovado" },
      { proc: "Restauração", dente: "16", valor: 0, status: "aprovado" },
      { proc: "Clareamento", valor: 900, status: "proposto" },
    ],
    pagamentos: [],
  },
  ...extra,
});
const pag = (valor: number, extra: Partial<Pagamento> = {}): Pagamento => ({ id: "g1", valor, data: "2025-03-10", forma: "Pix", ...extra });

describe("a lista de notas", () => {
  it("leva todo pagamento do plano (convênio só emitido) e toda receita com nota, por data", () => {
    const p = paciente();
    p.plano!.pagamentos = [
      pag(100, { id: "a", data: "2025-03-12" }),
      pag(100, { id: "b", data: "2025-03-01", forma: "Convênio", nota: { st: "dispensada" } }),
      pag(100, { id: "c", data: "2025-02-01", forma: "Convênio", nota: { st: "emitida" } }),
      pag(100, { id: "d", data: "2025-03-05", nota: { st: "dispensada" } }),
    ];
    const fin: Financeiro[] = [
      { id: "f1", tipo: "receita", pago: true, data: "2025-03-02", valor: 50, nota: {} },
      { id: "f2", tipo: "receita", pago: true, data: "2025-03-03", valor: 50 },
      { id: "f3", tipo: "despesa", pago: true, data: "2025-03-03", valor: 50, nota: {} },
    ];
    const l = listaDeNotas([p], fin);
    expect(l.map((x) => [x.ref, x.st])).toEqual([
      ["c", "emitida"],
      ["f1", "pendente"],
      ["d", "dispensada"],
      ["a", "pendente"],
    ]);
  });

  it.each([
    ["2025-03-10", "2025-04-11", "prazo venceu em 10/04"],
    ["2025-03-10", "2025-04-10", "prazo termina hoje"],
    ["2025-03-10", "2025-03-20", "prazo até 10/04"],
    ["2025-12-28", "2026-01-02", "prazo até 10/01"],
    ["2025-12-28", "2026-01-11", "prazo venceu em 10/01"],
  ])("pagamento de %s visto em %s: %s", (data, hoje, texto) => {
    expect(textoDoPrazo(data, hoje)).toBe(texto);
  });
});

describe("a descrição e o tomador", () => {
  it.each([
    ["sem modelo, valor cheio", "", 1000, "Serviços odontológicos: Restauração (dente 16); Canal (dente 36); Restauração (dente 16)."],
    ["modelo com dentes e paciente", "Tratamento de {paciente}: dentes {dentes}.", 1000, "Tratamento de Ana Souza: dentes 16, 36."],
    ["pagamento parcial", "{procedimentos}", 999.99, "Restauração (dente 16); Canal (dente 36); Restauração (dente 16) Referente a pagamento parcial."],
    ["diferença de meio centavo não é parcial", "X", 999.995, "X"],
  ])("%s", (_n, tpl, valor, esperado) => {
    expect(descricaoDoPlano(paciente(), pag(valor), tpl)).toBe(esperado);
  });

  it("sem itens feitos diz atendimento odontológico", () => {
    expect(descricaoDoPlano(paciente({ plano: { itens: [] } }), pag(10), "")).toBe("Serviços odontológicos: atendimento odontológico.");
  });

  it("o responsável toma a nota quando 'tom' é 'resp', sem e-mail; a descrição digitada vence; as canceladas vão junto", () => {
    const g = pag(1000, { nota: { tom: "resp", desc: " Limpeza ", hist: [{ chave: "k1", num: "1" }, { chave: "k2" }] } });
    expect(pedidoDoPlano(paciente(), g, "")).toEqual({
      ref: "g1",
      valor: 1000,
      data: "2025-03-10",
      descricao: "Limpeza",
      tomador: { documento: "111.444.777-35", nome: "Carla Souza", email: "" },
      canceladas: ["k1", "k2"],
    });
    expect(pedidoDoPlano(paciente(), pag(1000), "").tomador).toEqual({ documento: "529.982.247-25", nome: "Ana Souza", email: "ana@exemplo.com" });
    const f: Financeiro = { id: "f1", tipo: "receita", pago: true, data: "2025-03-02", valor: 80, desc: "Consulta", tomDoc: "11.222.333/0001-81", tomador: "Empresa", nota: {} };
    expect(pedidoDaReceita(f)).toEqual({ ref: "f1", valor: 80, data: "2025-03-02", descricao: "Consulta", tomador: { documento: "11.222.333/0001-81", nome: "Empresa", email: "" } });
  });

  const base: NotaPedido = { ref: "r", valor: 1, data: "2025-03-10", descricao: "x", tomador: { documento: "52998224725", nome: "Ana", email: "" } };
  it.each([
    ["pronta", {}, ""],
    ["CNPJ serve", { tomador: { documento: "11.222.333/0001-81", nome: "Ana", email: "" } }, ""],
    ["documento curto", { tomador: { documento: "123", nome: "Ana", email: "" } }, "Falta CPF/CNPJ para emitir."],
    ["sem nome", { tomador: { documento: "52998224725", nome: " ", email: "" } }, "Falta nome do tomador para emitir."],
    ["sem descrição", { descricao: "" }, "Falta descrição para emitir."],
    ["data futura", { data: "2025-03-11" }, "Falta data futura para emitir."],
    ["tudo", { descricao: "", data: "2026-01-01", tomador: { documento: "", nome: "", email: "" } }, "Falta CPF/CNPJ, nome do tomador, descrição, data futura para emitir."],
  ])("%s", (_n, mudar, esperado) => {
    expect(faltaParaEmitir({ ...base, ...mudar }, "2025-03-10")).toBe(esperado);
  });
});

describe("as respostas do programa", () => {
  const agora = 1_741_600_000_000;
  it.each([
    [
      "emitida em produção",
      { st: "pendente", desc: "d", erro: { st: "erro" } },
      { ref: "g1", status: "emitida", numero: "7", chave: "K7", emitidaEm: "2025-03-11T10:00:00-03:00" },
      "producao",
      { nota: { st: "emitida", desc: "d", num: "7", em: "2025-03-11", chave: "K7", auto: true, erro: null }, contar: "K7" },
    ],
    [
      "emitida em produção sem data",
      { st: "pendente" },
      { ref: "g1", status: "emitida", numero: "8", chave: "K8" },
      "producao",
      { nota: { st: "emitida", num: "8", em: "2025-03-12", chave: "K8", auto: true, erro: null }, contar: "K8" },
    ],
    [
      "emitida em homologação: só o teste",
      { st: "pendente", erro: { st: "erro" } },
      { ref: "g1", status: "emitida", numero: "9", chave: "K9" },
      "homologacao",
      { nota: { st: "pendente", teste: { num: "9", chave: "K9", em: "2025-03-12" } } },
    ],
    [
      "a chave de uma cancelada não volta",
      { st: "pendente", hist: [{ chave: "K1" }] },
      { ref: "g1", status: "emitida", numero: "1", chave: "K1" },
      "producao",
      { nota: { st: "pendente", hist: [{ chave: "K1" }] } },
    ],
    [
      "erro com seis mensagens guarda cinco",
      { st: "pendente" },
      { ref: "g1", status: "rejeitada", mensagem: "recusada", erros: [1, 2, 3, 4, 5, 6] },
      "producao",
      { nota: { st: "pendente", erro: { st: "rejeitada", msg: "recusada", erros: [1, 2, 3, 4, 5], t: agora } } },
    ],
  ])("%s", (_n, nota, r, ambiente, esperado) => {
    const out = aplicarResultado(nota, r, ambiente, "2025-03-12", agora);
    expect(out).toEqual(esperado);
  });

  it("cancelada volta a pendente com o histórico, guardando descrição e tomador", () => {
    expect(notaCancelada({ st: "emitida", num: "7", chave: "K7", em: "2025-03-11", auto: true, desc: "d", tom: "resp", hist: [{ chave: "K1" }] }, "2025-03-20")).toEqual({
      st: "pendente",
      hist: [{ chave: "K1" }, { num: "7", chave: "K7", em: "2025-03-11", cancelada: "2025-03-20" }],
      desc: "d",
      tom: "resp",
    });
  });
});

const notas = (n: number): NotaPedido[] =>
  Array.from({ length: n }, (_, i) => ({ ref: `r${i}`, valor: 1, data: "2025-03-10", descricao: "x", tomador: { documento: "52998224725", nome: "Ana", email: "" } }));

describe("emitir em lotes", () => {
  it("30 notas vão como 25 e 5", async () => {
    const lotes: number[] = [];
    const pedir: PedirNFSe = async (_rota, corpo) => {
      const ns = (corpo as { notas: NotaPedido[] }).notas;
      lotes.push(ns.length);
      return { ambiente: "homologacao", resultados: ns.map((n) => ({ ref: n.ref, status: "emitida", numero: "1", chave: "K" + n.ref })) };
    };
    const vistos: string[] = [];
    const p = await emitirEmLotes(pedir, notas(30), (r) => vistos.push(r.ref));
    expect(lotes).toEqual([25, 5]);
    expect(vistos).toHaveLength(30);
    expect(p).toMatchObject({ total: 30, feitas: 30, emitidas: 30, problemas: 0, parou: "" });
  });

  it("um lote cortado para, consulta e deixa o resto incerto", async () => {
    const rotas: string[] = [];
    const pedir: PedirNFSe = async (rota, corpo) => {
      rotas.push(rota);
      if (rota === "/nfse/emitir" && rotas.length > 1) throw new ErroNFSe("server_unavailable", true);
      if (rota === "/nfse/consultar") {
        const refs = (corpo as { refs: string[] }).refs;
        return { ambiente: "producao", emissoes: refs.map((ref, i) => (i < 3 ? { ref, status: "emitida", numero: String(i), chave: `K${ref}` } : { ref, status: "pendente" })) };
      }
      const ns = (corpo as { notas: NotaPedido[] }).notas;
      return { ambiente: "producao", resultados: ns.map((n) => ({ ref: n.ref, status: "emitida", chave: "K" + n.ref })) };
    };
    const vistos = new Map<string, string>();
    const p = await emitirEmLotes(pedir, notas(60), (r, amb) => vistos.set(r.ref, `${r.status}/${amb}`));
    expect(rotas).toEqual(["/nfse/emitir", "/nfse/emitir", "/nfse/consultar"]);
    expect(vistos.get("r25")).toBe("emitida/producao");
    expect(vistos.get("r28")).toBe("incerta/producao");
    expect(vistos.has("r50")).toBe(false);
    expect(p).toMatchObject({ feitas: 50, emitidas: 28, problemas: 22, parou: "server_unavailable" });
  });

  it("o erro do programa vem do 'erro', dos 300 primeiros caracteres ou do status", async () => {
    const resp = (corpo: string, status: number) => async () => new Response(corpo, { status });
    await expect(pedidorNFSe(resp('{"erro":"pedido inválido"}', 400))("/nfse/emitir", {})).rejects.toMatchObject({ message: "pedido inválido", semAlcance: false });
    await expect(pedidorNFSe(resp("x".repeat(400), 500))("/nfse/emitir", {})).rejects.toMatchObject({ message: "x".repeat(300) });
    await expect(pedidorNFSe(resp("", 502))("/nfse/danfse", {})).rejects.toMatchObject({ message: "erro 502", semAlcance: true });
    await expect(pedidorNFSe(() => Promise.reject(new TypeError("rede")))("/nfse/status")).rejects.toMatchObject({ message: "server_unavailable", semAlcance: true });
  });
});

describe("o estado da nota fiscal e o aviso do PIN", () => {
  afterEach(() => vi.useRealTimers());

  it("guarda a resposta; depois de uma falha pergunta de novo só após 20 s", async () => {
    vi.useFakeTimers();
    let vezes = 0;
    let falhar = true;
    const s = new StatusNFSe(async () => {
      vezes++;
      if (falhar) throw new ErroNFSe("server_unavailable", true);
      return { pronto: true, ambiente: "producao", certificado: { origem: "windows" } };
    }, () => Date.now());
    expect(await s.obter()).toEqual({ pronto: false, mensagem: "server_unavailable" });
    falhar = false;
    await s.obter(true);
    vi.advanceTimersByTime(19_000);
    await s.obter(true);
    expect(vezes).toBe(1);
    vi.advanceTimersByTime(1_000);
    expect((await s.obter()).pronto).toBe(true);
    expect(vezes).toBe(2);
    expect(s.doToken).toBe(true);
    await s.obter();
    expect(vezes).toBe(2);
    await s.obter(true);
    expect(vezes).toBe(3);
  });

  it("o aviso aparece após 1,2 s, some ao fim do pedido e nunca passa de 125 s", async () => {
    vi.useFakeTimers();
    const amb = { setTimeout: (f: () => void, ms: number) => setTimeout(f, ms), clearTimeout: (t: ReturnType<typeof setTimeout> | undefined) => clearTimeout(t) };
    const visto: boolean[] = [];
    let acabar: () => void = () => undefined;
    const feito = comAvisoDePin(amb, true, (v) => visto.push(v), () => new Promise<void>((ok) => (acabar = ok)));
    vi.advanceTimersByTime(1_199);
    expect(visto).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(visto).toEqual([true]);
    vi.advanceTimersByTime(125_000);
    expect(visto).toEqual([true, false]);
    acabar();
    await feito;
    expect(visto.at(-1)).toBe(false);

    const sem: boolean[] = [];
    await comAvisoDePin(amb, false, (v) => sem.push(v), async () => undefined);
    expect(sem).toEqual([]);
  });
});
