// The cycle against a stand-in of the service's sync journal, with real sealing: batches go out
// and come back, a gap and a tampered batch stop the pull where it was, a 409 on a snapshot's
// registration ends it quietly, and exam files travel as blocks.
import { describe, expect, it, vi } from "vitest";
import { criarCelApi } from "../api";
import { derivarSegredos, rotuloFotoParte, rotuloLote, selar, type Segredos } from "../selado";
import { Agendador, arquivosDasPastas, conteudoDaFoto, conteudoDe, baixarArquivo, celCiclo, cicloPermitido, intervaloCiclo, MSG_FALTOU_LOTE, MSG_FOTO_ESTRAGADA, MSG_LOTE_ESTRAGADO, MSG_SEM_INTERNET_SINC, type EntradaArquivo, type MeiosCiclo } from "./ciclo";
import { cortes, tabelaGear } from "./cortador";
import { estadoDeJSON, estadoParaJSON, novoEstado, registrar, type EstadoSinc } from "./estado";
import { paraUTF8 } from "./json";
import { loteTexto } from "./lote";
import { mudVazia } from "./metadados";

const COMP = "celular00000000000000001";
const OUTRO = "desktop00000000000000002";

interface Entrada {
  s: number;
  c: string;
  i: string;
  d: string;
}

// The journal, the blocks and the snapshots as the service keeps them, with the test knobs.
class Servico {
  diario: Entrada[] = [];
  blocos = new Map<string, Uint8Array>();
  partesFoto = new Map<string, Uint8Array>();
  fotos: { id: string; seq: number; partes: number; blocos: string[] }[] = [];
  esconder = 0; // this entry is left out of the pages
  outro = 0; // this entry is served as another device's
  recusarFoto = false;
  semRede = false;
  perder = 0; // this many block uploads are answered 200 and kept nowhere
  primeiro = 1; // the entries before this one are gone: a reader behind them gets "refazer"
  pedidos: string[] = [];

  fetch: typeof fetch = async (url, init) => {
    if (this.semRede) throw new TypeError("fetch failed");
    const u = new URL(String(url));
    const metodo = init?.method ?? "GET";
    this.pedidos.push(metodo + " " + u.pathname);
    const h = init?.headers as Record<string, string>;
    if (u.pathname.startsWith("/api/sinc/") && (h["X-Tavik-Sinc"] !== "1" || !h["X-Tavik-Prova"])) return this.json(403, { erro: "sem prova" });
    const corpo = init?.body;
    if (metodo === "POST" && u.pathname === "/api/sinc/lote") {
      const j = JSON.parse(String(corpo)) as { id: string; dados: string; blocos: string[] };
      if (j.blocos.some((b) => !this.blocos.has(b))) return this.json(409, { erro: "faltam", faltam: j.blocos });
      const s = this.diario.length + 1;
      this.diario.push({ s, c: h["X-Tavik-Computador"]!, i: j.id, d: j.dados });
      return this.json(200, { seq: s, diario: "d1", agora: Date.now() });
    }
    if (metodo === "GET" && u.pathname === "/api/sinc/estado") {
      const foto = this.fotos.at(-1);
      return this.json(200, { seq: this.diario.length, diario: this.diario.length || foto ? "d1" : "", agora: Date.now(), ...(foto ? { foto: { id: foto.id, seq: foto.seq, partes: foto.partes } } : {}) });
    }
    if (metodo === "GET" && u.pathname.startsWith("/api/sinc/foto/")) {
      const parte = this.partesFoto.get(u.pathname.slice(15));
      return parte ? new Response(parte as Uint8Array<ArrayBuffer>) : this.json(404, { erro: "Esta foto não está na nuvem." });
    }
    if (metodo === "GET" && u.pathname === "/api/sinc/lotes") {
      const desde = Number(u.searchParams.get("desde"));
      const foto = this.fotos.at(-1);
      if (desde + 1 < this.primeiro) return this.json(200, { seq: this.diario.length, lotes: [], refazer: true, diario: "d1", ...(foto ? { foto: { id: foto.id, seq: foto.seq, partes: foto.partes } } : {}) });
      const lotes = this.diario
        .filter((e) => e.s > desde && e.s !== this.esconder)
        .map((e) => (e.s === this.outro ? { ...e, c: "OutroComputadorDaConta0001" } : e));
      return this.json(200, { seq: this.diario.length, lotes, mais: false, refazer: false, recomecou: false, diario: "d1", agora: Date.now() });
    }
    if (metodo === "PUT" && u.pathname.startsWith("/api/nuvem/bloco/")) {
      if (this.perder > 0 && this.perder--) return this.json(200, { ok: true });
      this.blocos.set(u.pathname.slice(17), new Uint8Array(corpo as Uint8Array));
      return this.json(200, { ok: true });
    }
    if (metodo === "GET" && u.pathname.startsWith("/api/nuvem/bloco/")) {
      const b = this.blocos.get(u.pathname.slice(17));
      return b ? new Response(b as Uint8Array<ArrayBuffer>) : this.json(404, { erro: "não há" });
    }
    if (metodo === "PUT" && u.pathname.startsWith("/api/sinc/foto/")) {
      this.partesFoto.set(u.pathname.slice(15), new Uint8Array(corpo as Uint8Array));
      return this.json(200, { ok: true });
    }
    if (metodo === "POST" && u.pathname.startsWith("/api/sinc/foto/")) {
      if (this.recusarFoto) return this.json(409, { erro: "Já há uma foto igual ou mais nova." });
      const j = JSON.parse(String(corpo)) as { seq: number; partes: number; blocos: string[] };
      this.fotos.push({ id: u.pathname.slice(15), ...j });
      return this.json(200, { ok: true });
    }
    return this.json(404, { erro: "rota desconhecida" });
  };

  json(status: number, j: unknown): Response {
    return new Response(JSON.stringify(j), { status, headers: { "Content-Type": "application/json" } });
  }

  // A batch that another device sealed and sent.
  async deFora(seg: Segredos, registros: [string, string, string][], q = 1): Promise<void> {
    const m = registros.map(([k, id, v], n) => ({ ...mudVazia(), k, id, v, h: `${String(1734000000000 + n).padStart(13, "0")}000000${OUTRO}`, n: 1, b: `${String(1734000000000 + n).padStart(13, "0")}000000${OUTRO}` }));
    const id = "AAAAAAAAAAAAAAAAAAA" + String(this.diario.length);
    const objeto = await selar(seg, paraUTF8(loteTexto({ m, q })!), rotuloLote(OUTRO, id));
    this.diario.push({ s: this.diario.length + 1, c: OUTRO, i: id, d: Buffer.from(objeto).toString("base64") });
  }
}

async function montar(servico: Servico, estado?: EstadoSinc): Promise<MeiosCiclo & { anotado: { ult?: number; pend: number }[]; guardados: Map<string, Uint8Array> }> {
  const seg = await derivarSegredos(new Uint8Array(32).fill(7));
  const anotado: { ult?: number; pend: number }[] = [];
  const guardados = new Map<string, Uint8Array>();
  const e = estado ?? novoEstado(COMP);
  return {
    cache: { ler: async (k) => guardados.get(k), gravar: async (k, v) => void guardados.set(k, v) },
    guardados,
    api: criarCelApi({ fetch: servico.fetch, origem: "http://servico.teste", conta: () => ({ comp: e.comp, nomeAp: "Celular", token: "t" }), saiu: async () => {} }),
    seg,
    estado: e,
    arquivos: new Map<string, EntradaArquivo>(),
    pendentes: [],
    salvar: async () => {},
    anotar: async (m) => void anotado.push(m),
    agora: () => 1734000500000,
    anotado,
  };
}

describe("celCiclo", () => {
  it("manda as mudanças em lotes selados e traz as de outro aparelho", async () => {
    const servico = new Servico();
    const m = await montar(servico);
    await servico.deFora(m.seg, [
      ["patients", "p1", '{"nome":"Ana","saldo":0.10}'],
      ["config", "nanopix", '{"pasta":"C:/x"}'],
    ]);
    registrar(m.estado, "patients", "p2", '{"nome":"Bia"}', m.agora);
    registrar(m.estado, "config", "sopro", '{"porta":"COM3"}', m.agora);
    const fim = await celCiclo(m);
    expect(fim.erro).toBeUndefined();
    expect(fim.enviadas).toBe(1); // the computer-local settings never leave
    expect(m.estado.fila.size).toBe(0);
    expect(m.estado.registros.get("patients/p1")).toBe('{"nome":"Ana","saldo":0.10}');
    expect(m.estado.registros.has("config/nanopix")).toBe(false);
    expect(m.estado.seq).toBe(2);
    expect(m.anotado.at(-1)).toEqual({ ult: 1734000500000, pend: 0 });
    // the batch went out sealed under this device's label and reads back as the desktop writes it
    const meu = servico.diario[1]!;
    expect(meu.c).toBe(COMP);
    expect(meu.i).toMatch(/^[A-Za-z0-9_-]{20}$/);
    expect(Buffer.from(meu.d, "base64").subarray(0, 4).toString()).toBe("TNB1");
  });

  it("para num buraco do diário e num lote adulterado, sem sair do lugar", async () => {
    const servico = new Servico();
    const m = await montar(servico);
    await servico.deFora(m.seg, [["patients", "p1", '{"a":1}']]);
    await servico.deFora(m.seg, [["patients", "p2", '{"a":2}']], 2);
    await servico.deFora(m.seg, [["patients", "p3", '{"a":3}']], 3);
    servico.esconder = 2;
    let fim = await celCiclo(m);
    expect(fim.erro).toBe(MSG_FALTOU_LOTE);
    expect(m.estado.seq).toBe(1);
    expect(m.estado.registros.has("patients/p3")).toBe(false);

    // the journal entry names another device: the batch does not open under that label
    servico.esconder = 0;
    servico.outro = 2;
    fim = await celCiclo(m);
    expect(fim.erro).toBe(MSG_LOTE_ESTRAGADO);
    expect(m.estado.seq).toBe(1);
    expect(m.estado.registros.has("patients/p2")).toBe(false);

    servico.outro = 0;
    fim = await celCiclo(m);
    expect(fim.erro).toBeUndefined();
    expect(m.estado.seq).toBe(3);
  });

  it("sem internet guarda a fila e diz que vai depois", async () => {
    const servico = new Servico();
    const m = await montar(servico);
    registrar(m.estado, "patients", "p9", '{"a":1}', m.agora);
    servico.semRede = true;
    const fim = await celCiclo(m);
    expect(fim.erro).toBe(MSG_SEM_INTERNET_SINC);
    expect(m.estado.fila.size).toBe(1);
    expect(m.anotado.at(-1)).toEqual({ pend: 1 });
  });

  it("faz a foto quando os dados da conta começaram aqui; um 409 encerra sem erro", async () => {
    const servico = new Servico();
    const m = await montar(servico);
    m.estado.origem = true;
    m.estado.seq = 499;
    servico.diario = Array.from({ length: 499 }, (_, k) => ({ s: k + 1, c: COMP, i: "x", d: "" }));
    registrar(m.estado, "patients", "p1", '{"a":1.50}', m.agora);
    servico.recusarFoto = true;
    let fim = await celCiclo(m);
    expect(fim.erro).toBeUndefined();
    expect(servico.fotos).toEqual([]);
    expect(m.estado.seq).toBe(500);

    // tried again only after 10 minutes
    servico.recusarFoto = false;
    await celCiclo(m);
    expect(servico.fotos).toEqual([]);
    m.agora = () => 1734000500000 + 10 * 60 * 1000;
    fim = await celCiclo(m);
    expect(fim.erro).toBeUndefined();
    expect(servico.fotos).toEqual([{ id: expect.stringMatching(/^[A-Za-z0-9_-]{20}$/), seq: 500, partes: 1, blocos: [] }]);
    expect(m.estado.fotoSeq).toBe(500);
  });

  it("um celular novo entra pela foto do diário e chega ao mesmo estado do que a fez", async () => {
    const servico = new Servico();
    const a = await montar(servico);
    registrar(a.estado, "patients", "p1", '{"nome":"Ana","saldo":0.10,"registro":[{"t":1}]}', a.agora);
    registrar(a.estado, "patients", "p2", '{"nome":"Bia"}', a.agora);
    registrar(a.estado, "patients", "p2", '{"nome":"Bia","tel":"1"}', a.agora);
    registrar(a.estado, "patients", "p3", '{"nome":"Caio"}', a.agora);
    registrar(a.estado, "patients", "p3", "null", a.agora);
    a.pendentes.push({ caminho: "Recebidos/laudo.pdf", dados: new Uint8Array(5000).map((_, i) => i % 253) });
    // the first phone on an empty journal: the account's cloud data start here, and it makes the snapshot
    expect((await celCiclo(a)).erro).toBeUndefined();
    expect(a.estado.origem).toBe(true);
    expect(servico.fotos.map((f) => f.seq)).toEqual([a.estado.seq]);
    expect(servico.fotos[0]!.blocos).toEqual(a.arquivos.get("Recebidos/laudo.pdf")!.b.map((b) => b.i));
    registrar(a.estado, "patients", "p4", '{"nome":"Davi"}', a.agora);
    expect((await celCiclo(a)).erro).toBeUndefined();
    expect(servico.fotos).toHaveLength(1);

    const b = await montar(servico, novoEstado("celular00000000000000009"));
    const fim = await celCiclo(b);
    expect(fim.erro).toBeUndefined();
    expect(b.estado.origem).toBe(false);
    expect(b.estado.seq).toBe(a.estado.seq);
    expect(servico.pedidos.filter((p) => p.startsWith("GET /api/sinc/foto/"))).toHaveLength(1);
    expect([...b.estado.registros].sort()).toEqual([...a.estado.registros].sort());
    expect([...b.estado.marcas].filter(([k]) => !k.startsWith("_arq/")).sort()).toEqual([...a.estado.marcas].filter(([k]) => !k.startsWith("_arq/")).sort());
    expect([...b.estado.meta].sort()).toEqual([...a.estado.meta].sort());
    expect([...b.arquivos]).toEqual([...a.arquivos]);
    expect(b.estado.fila.size).toBe(0);
  });

  it("um computador que começou o diário deixa os registros só na foto do número 0", async () => {
    const servico = new Servico();
    const seg = await derivarSegredos(new Uint8Array(32).fill(7));
    const pc = novoEstado(OUTRO);
    registrar(pc, "patients", "p1", '{"nome":"Ana","saldo":0.10}', () => 1734000000000);
    pc.fila.clear();
    const id = "FotoDoComputador0001";
    servico.partesFoto.set(id + "/0", await selar(seg, paraUTF8(conteudoDaFoto(pc, new Map()).texto), rotuloFotoParte(id, 0)));
    servico.fotos.push({ id, seq: 0, partes: 1, blocos: [] });
    const m = await montar(servico);
    expect((await celCiclo(m)).erro).toBeUndefined();
    expect(m.estado.registros.get("patients/p1")).toBe('{"nome":"Ana","saldo":0.10}');
    expect(m.estado.marcas.get("patients/p1")).toBe(pc.marcas.get("patients/p1"));
    expect(m.estado.origem).toBe(false);
  });

  it("atrás das entradas que o serviço já apagou, refaz pela foto; uma foto adulterada para tudo", async () => {
    const servico = new Servico();
    const a = await montar(servico);
    registrar(a.estado, "patients", "p1", '{"nome":"Ana"}', a.agora);
    expect((await celCiclo(a)).erro).toBeUndefined();
    const b = await montar(servico, novoEstado("celular00000000000000009"));
    expect((await celCiclo(b)).erro).toBeUndefined();
    // b stays at 1 while a sends two more batches and snapshots the second; the service drops 1–2
    for (const [n, nome] of [["p2", "Bia"], ["p3", "Caio"]]) {
      registrar(a.estado, "patients", n!, `{"nome":"${nome}"}`, a.agora);
      expect((await celCiclo(a)).erro).toBeUndefined();
      a.agora = () => 1734000500000 + 24 * 60 * 60 * 1000;
    }
    expect(servico.fotos.map((f) => f.seq)).toEqual([1, 3]);
    servico.primeiro = 3;
    const foto = servico.fotos[1]!;
    const chave = foto.id + "/0";
    const bom = servico.partesFoto.get(chave)!;
    const virado = new Uint8Array(bom);
    virado[virado.length - 1]! ^= 1;
    servico.partesFoto.set(chave, virado);
    expect((await celCiclo(b)).erro).toBe(MSG_FOTO_ESTRAGADA);
    expect(b.estado.seq).toBe(1);
    servico.partesFoto.set(chave, bom);
    expect((await celCiclo(b)).erro).toBeUndefined();
    expect(b.estado.seq).toBe(3);
    expect([...b.estado.registros].sort()).toEqual([...a.estado.registros].sort());
  });

  it("sobe um exame em blocos cortados como no programa e o traz de volta igual", async () => {
    const servico = new Servico();
    const m = await montar(servico);
    const dados = new Uint8Array(3 * 1024 * 1024 + 17);
    let x = 99;
    for (let i = 0; i < dados.length; i++) {
      x = (x * 1103515245 + 12345) >>> 0;
      dados[i] = x >>> 24;
    }
    m.pendentes.push({ caminho: "Tomografias/ana.dcm", dados });
    const fim = await celCiclo(m);
    expect(fim.erro).toBeUndefined();
    const entrada = m.arquivos.get("Tomografias/ana.dcm")!;
    expect(entrada.b.map((b) => b.t).reduce((a, b) => a + b)).toBe(dados.length);
    let ini = 0;
    expect(entrada.b.map((b) => (ini += b.t))).toEqual(cortes(dados, tabelaGear(m.seg.gear)));
    expect(arquivosDasPastas(m.arquivos).map(([c]) => c)).toEqual(["Tomografias/ana.dcm"]);

    // the phone keeps the blocks it sent sealed, as the cloud holds them
    expect([...m.guardados.keys()].sort()).toEqual(entrada.b.map((b) => "b:" + b.i).sort());
    for (const b of entrada.b) expect(Buffer.from(m.guardados.get("b:" + b.i)!).equals(Buffer.from(servico.blocos.get(b.i)!))).toBe(true);

    const cache = new Map<string, Uint8Array>();
    const volta = await baixarArquivo(m, { ler: async (k) => cache.get(k), gravar: async (k, v) => void cache.set(k, v) }, entrada);
    expect(Buffer.from(volta).equals(Buffer.from(dados))).toBe(true);
    expect([...cache.keys()].sort()).toEqual(entrada.b.map((b) => "b:" + b.i).sort());
    for (const v of cache.values()) expect(Buffer.from(v.subarray(0, 4)).toString()).toBe("TNB1");
    // read again from the store; a changed byte there fails the block check instead of showing
    expect(Buffer.from(await baixarArquivo(m, { ler: async (k) => cache.get(k), gravar: async () => {} }, entrada)).equals(Buffer.from(dados))).toBe(true);
    const primeiro = cache.get("b:" + entrada.b[0]!.i)!;
    primeiro[primeiro.length - 1]! ^= 1;
    await expect(baixarArquivo(m, { ler: async (k) => cache.get(k), gravar: async () => {} }, entrada)).rejects.toThrow();
  });

  it("num 409 \"faltam\" sobe de novo os blocos que o serviço não tem e manda o lote", async () => {
    const servico = new Servico();
    const m = await montar(servico);
    const dados = new Uint8Array(1024 * 1024 + 5).map((_, i) => (i * 31) % 251);
    m.pendentes.push({ caminho: "Recebidos/laudo.pdf", dados });
    servico.perder = 1;
    const fim = await celCiclo(m);
    expect(fim.erro).toBeUndefined();
    const entrada = m.arquivos.get("Recebidos/laudo.pdf")!;
    expect(entrada.b.every((b) => servico.blocos.has(b.i))).toBe(true);
    expect(servico.diario).toHaveLength(1);
    expect(m.estado.fila.size).toBe(0);
    const postados = servico.pedidos.filter((p) => p === "POST /api/sinc/lote");
    expect(postados).toHaveLength(2);

    // a block the phone no longer holds: the batch waits, with the reason
    m.pendentes.push({ caminho: "Recebidos/outro.pdf", dados: dados.map((x) => x ^ 0x5a) });
    servico.perder = 1;
    const primeiro = servico.pedidos.length;
    m.cache = { ler: async () => undefined, gravar: async () => {} };
    const falhou = await celCiclo(m);
    expect(falhou.erro).toBe("faltam na nuvem blocos de um arquivo que não está mais neste celular");
    expect(m.estado.fila.size).toBe(1);
    expect(servico.diario).toHaveLength(1);
    expect(servico.pedidos.slice(primeiro).filter((p) => p === "POST /api/sinc/lote")).toHaveLength(1);
  });

  it("não roda travado, parado nem na recepção; 8 s visível, 60 s oculto", () => {
    const base = { travado: false, parado: false, recepcao: false, oculta: false };
    expect(cicloPermitido(base)).toBe(true);
    for (const k of ["travado", "parado", "recepcao"] as const) expect(cicloPermitido({ ...base, [k]: true })).toBe(false);
    expect(intervaloCiclo(base)).toBe(8000);
    expect(intervaloCiclo({ ...base, oculta: true })).toBe(60000);
  });

  it("o agendador roda uma volta por vez no intervalo da situação e para de vez", async () => {
    vi.useFakeTimers();
    try {
      const s = { travado: false, parado: false, recepcao: false, oculta: false };
      let voltas = 0;
      const a = new Agendador(async () => void voltas++, () => s);
      a.iniciar();
      await vi.advanceTimersByTimeAsync(0);
      expect(voltas).toBe(1);
      await vi.advanceTimersByTimeAsync(8000);
      expect(voltas).toBe(2);
      s.oculta = true;
      await vi.advanceTimersByTimeAsync(8000);
      expect(voltas).toBe(3);
      await vi.advanceTimersByTimeAsync(59_000);
      expect(voltas).toBe(3);
      s.recepcao = true;
      await vi.advanceTimersByTimeAsync(60_000);
      expect(voltas).toBe(3);
      a.parar();
      s.recepcao = false;
      await vi.advanceTimersByTimeAsync(600_000);
      expect(voltas).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("o estado guardado volta igual", () => {
    const e = novoEstado(COMP);
    registrar(e, "patients", "p1", '{"a":1,"l":[{"id":1}]}', () => 1734000000000);
    registrar(e, "patients", "p1", '{"a":2,"l":[{"id":1}]}', () => 1734000000001);
    const volta = estadoDeJSON(structuredClone(estadoParaJSON(e)));
    expect(volta).toEqual(e);
    // the creation is still unsent: it saw nothing, for every part
    expect(volta.fila.get("patients/p1")!.a).toEqual(new Map([["", ""]]));
  });

  it("entradas de arquivo fora da forma não entram", () => {
    const id = "a".repeat(64);
    expect(conteudoDe(`{"b":[{"i":"${id}","t":3}],"t":3}`)).toEqual({ t: 3, b: [{ i: id, t: 3 }] });
    expect(conteudoDe(`{"t":0}`)).toEqual({ t: 0, b: [] });
    for (const v of ["", "[]", `{"b":[]}`, `{"t":-1}`, `{"t":1,"b":[{"i":"A${id.slice(1)}","t":1}]}`, `{"t":1,"b":[{"i":"../x","t":1}]}`, `{"t":1,"b":{}}`])
      expect(conteudoDe(v), v).toBeUndefined();
  });
});
