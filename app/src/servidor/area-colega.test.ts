import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import type { Paciente } from "../registros/tipos-paciente";
import { paraB64URL } from "./agendar-cripto";
import { acolAviso, acolConvidar, acolDecidir, acolPuxar, acolSincronizar, acolVisiveis, SEM_CONTA_CONVITE, type AreaColega, type Fonte, type ItemArea, type Ligacao, type Origem } from "./area-colega";
import {
  acolAbrirPedido,
  acolItemId,
  acolLinkConvite,
  acolNovoConvite,
  acolPartes,
  acolSelarItem,
  GRANDE_DEMAIS,
  PARTE,
} from "./area-colega-cripto";

// The colleague's side is Python's cryptography, written from the formats alone.
const colega = new URL("../../../tests/fakes/colega_area.py", import.meta.url).pathname;
const dir = mkdtempSync(join(tmpdir(), "area-colega-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));
const py = (...a: string[]): string => execFileSync("python3", [colega, ...a], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();

const novoId = (): string => paraB64URL(crypto.getRandomValues(new Uint8Array(16)));
const novaChave = (): string => paraB64URL(crypto.getRandomValues(new Uint8Array(32)));
const areaKey = (): string => Buffer.from(crypto.getRandomValues(new Uint8Array(32))).toString("base64");

/** A request sealed by the colleague's page for the source's key. */
function pedidoDoColega(chave: string, origem: Origem, ref: string, lig: string, conteudo: object): string {
  const arq = join(dir, `${lig}-${origem}.json`);
  writeFileSync(arq, JSON.stringify(conteudo));
  return py("pedido", `--chave=${chave}`, `--origem=${origem}`, `--ref=${ref}`, `--lig=${lig}`, `--json=${arq}`);
}

describe("o pedido de ligação do colega", () => {
  it.each(["r", "e", "c"] as const)("origem %s: abre com a chave da fonte e limpa os campos", async (origem) => {
    const chave = novaChave();
    const ref = novoId();
    const lig = novoId();
    const s = areaKey();
    const p = pedidoDoColega(chave, origem, ref, lig, { lig, s, nome: "Dr. Beto", cro: "CRO 12.345", uf: "PE", cel: "+55 (81) 99999-0000", conta: "c1" });
    expect(await acolAbrirPedido(chave, origem, ref, lig, p)).toEqual({ lig, s, nome: "Dr. Beto", cro: "12345", uf: "PE", cel: "5581999990000", conta: "c1" });
  });

  it("não abre com outra fonte, outra ligação ou quando o conteúdo nomeia outra ligação", async () => {
    const chave = novaChave();
    const ref = novoId();
    const lig = novoId();
    const p = pedidoDoColega(chave, "r", ref, lig, { lig, s: areaKey() });
    await expect(acolAbrirPedido(chave, "e", ref, lig, p)).rejects.toThrow();
    await expect(acolAbrirPedido(chave, "r", novoId(), lig, p)).rejects.toThrow();
    await expect(acolAbrirPedido(novaChave(), "r", ref, lig, p)).rejects.toThrow();
    await expect(acolAbrirPedido(chave, "r", ref, novoId(), p)).rejects.toThrow();
    const outra = novoId();
    const q = pedidoDoColega(chave, "r", ref, lig, { lig: outra, s: areaKey() });
    await expect(acolAbrirPedido(chave, "r", ref, lig, q)).rejects.toThrow("outra ligação");
  });
});

describe("os itens publicados", () => {
  it("o id é SHA-256 da chave da área, | e o nome, 16 bytes", async () => {
    const s = areaKey();
    const esperado = createHash("sha256").update(Buffer.concat([Buffer.from(s, "base64"), Buffer.from("|rel|p1|d1|x")])).digest().subarray(0, 16);
    expect(await acolItemId(s, "rel|p1|d1|x")).toBe(paraB64URL(esperado));
    expect(await acolItemId(areaKey(), "rel|p1|d1|x")).not.toBe(await acolItemId(s, "rel|p1|d1|x"));
  });

  it("o colega abre o item com a chave da área; com outra ligação não abre", async () => {
    const s = areaKey();
    const lig = novoId();
    const item = await acolItemId(s, "rel|p1|d1");
    const corpo = new Uint8Array(3000).map((_, i) => i % 256);
    const selado = await acolSelarItem(s, lig, item, { tipo: "rel", titulo: "Relatório", data: "2026-03-10", arquivo: "r.pdf" }, corpo);
    const arq = join(dir, "item.bin");
    const saida = join(dir, "item.out");
    writeFileSync(arq, selado);
    expect(JSON.parse(py("abrir-item", arq, `--lig=${lig}`, `--s=${s}`, `--item=${item}`, `--saida=${saida}`))).toEqual({ tipo: "rel", titulo: "Relatório", data: "2026-03-10", arquivo: "r.pdf" });
    expect(new Uint8Array(readFileSync(saida))).toEqual(corpo);
    expect(() => py("abrir-item", arq, `--lig=${novoId()}`, `--s=${s}`, `--item=${item}`)).toThrow();
  });

  it("partes de 8 MiB, no máximo 6", () => {
    expect(acolPartes(new Uint8Array(PARTE))).toHaveLength(1);
    const duas = acolPartes(new Uint8Array(PARTE + 1));
    expect(Array.isArray(duas) && duas.map((p) => p.length)).toEqual([PARTE, 1]);
    expect(acolPartes(new Uint8Array(6 * PARTE + 1))).toEqual({ erro: GRANDE_DEMAIS });
  });

  it("o convite: o colega abre o cabeçalho com a chave do link", async () => {
    const c = await acolNovoConvite({ clinica: { nome: "Clínica Sorriso" }, colega: { nome: "Dr. Beto", cel: "5581999990000" } });
    const link = acolLinkConvite("https://nuvem.exemplo/", c);
    expect(link).toBe(`https://nuvem.exemplo/colega#c=${c.id}.${c.k}`);
    const [id, k] = link.split("#c=")[1]!.split(".");
    expect(JSON.parse(py("abrir-convite", "--", id!, k!, c.cab))).toEqual({ v: 1, clinica: { nome: "Clínica Sorriso" }, colega: { nome: "Dr. Beto", cel: "5581999990000" } });
    expect(() => py("abrir-convite", "--", novoId(), k!, c.cab)).toThrow();
  });
});

// The service's side of the relay, in memory: link-ups with their requests, and items in parts.
function servico() {
  const ligacoes: { id: string; ativa: boolean; pedidos: { id: number; origem: string; ref: string; pedido: string }[] }[] = [];
  const itens = new Map<string, { partes: number; tam: number; tipo: string; recebidas: Map<number, Uint8Array> }>();
  const chamadas: string[] = [];
  const convites = new Map<string, string>();
  const busca = (async (url: string, init: RequestInit = {}) => {
    const m = init.method ?? "GET";
    chamadas.push(`${m} ${url}`);
    const u = new URL(url, "http://x");
    const p = u.pathname.replace("/encaminhar/area/", "").split("/");
    const json = (st: number, c: unknown) => new Response(JSON.stringify(c), { status: st });
    if (p[0] === "ligacoes") return json(200, { ligacoes });
    if (p[0] === "ligacao" && p[2] === "ok") {
      const l = ligacoes.find((x) => x.id === p[1])!;
      const b = JSON.parse(init.body as string) as { pedidos: number[]; ativa: boolean };
      l.pedidos = l.pedidos.filter((x) => !b.pedidos.includes(x.id));
      l.ativa = b.ativa;
      return json(200, { ok: true });
    }
    if (p[0] === "ligacao" && m === "DELETE") {
      ligacoes.splice(ligacoes.findIndex((x) => x.id === p[1]), 1);
      return json(200, { ok: true });
    }
    if (p[0] === "ligacao") {
      if (!ligacoes.some((x) => x.id === p[1])) return json(404, { erro: "Ligação não encontrada." });
      const lista = [...itens].filter(([k]) => k.startsWith(`${p[1]}/`)).map(([k, v]) => ({ id: k.split("/")[1], partes: v.partes, tam: v.tam, completo: v.recebidas.size === v.partes }));
      return json(200, { itens: lista });
    }
    if (p[0] === "item" && m === "PUT") {
      const k = `${p[1]}/${p[2]}`;
      const partes = Number(u.searchParams.get("partes"));
      const tam = Number(u.searchParams.get("tam"));
      // as the service does: an item sent again with another shape starts over
      const antes = itens.get(k);
      const it = antes && antes.partes === partes && antes.tam === tam ? antes : { partes, tam, tipo: u.searchParams.get("tipo") ?? "", recebidas: new Map() };
      it.recebidas.set(Number(p[3]), new Uint8Array(init.body as Uint8Array));
      itens.set(k, it);
      return json(200, { ok: true });
    }
    if (p[0] === "convite" && m === "PUT") {
      convites.set(p[1]!, (JSON.parse(init.body as string) as { cab: string }).cab);
      return json(200, { ok: true });
    }
    if (p[0] === "item" && m === "DELETE") {
      itens.delete(`${p[1]}/${p[2]}`);
      return json(200, { ok: true });
    }
    return json(404, {});
  }) as unknown as typeof fetch;
  const inteiro = (lig: string, item: string): Buffer => {
    const it = itens.get(`${lig}/${item}`)!;
    return Buffer.concat([...Array(it.partes).keys()].map((n) => it.recebidas.get(n)!));
  };
  return { busca, ligacoes, itens, chamadas, inteiro, convites };
}

const vazia = (): AreaColega => ({ situacao: true, ligs: {}, convites: {} });
const AGORA = "2026-03-10T12:00:00.000Z";

describe("o ciclo da Área do colega", () => {
  const tel = "5581999990000";
  const relatorio = { ref: novoId(), chave: novaChave() };
  const fonteR = (o: Origem, ref: string): Fonte | null =>
    o === "r" && ref === relatorio.ref ? { chave: relatorio.chave, tel, nome: "Beto", pid: "p1" } : null;

  function pedir(sv: ReturnType<typeof servico>, chave: string, origem: Origem, ref: string, cel: string, lig = novoId()) {
    const s = areaKey();
    const pedido = pedidoDoColega(chave, origem, ref, lig, { lig, s, nome: "Dr. Beto Lima", cro: "1234", uf: "PE", cel });
    let l = sv.ligacoes.find((x) => x.id === lig);
    if (!l) sv.ligacoes.push((l = { id: lig, ativa: false, pedidos: [] }));
    l.pedidos.push({ id: l.pedidos.length + 100, origem, ref, pedido });
    return { lig, s };
  }

  it("o mesmo telefone do link do relatório: aceita, guarda a chave e o paciente, confirma ao serviço", async () => {
    const sv = servico();
    const { lig, s } = pedir(sv, relatorio.chave, "r", relatorio.ref, tel);
    const r = await acolPuxar(sv.busca, vazia(), fonteR, AGORA);
    expect(r.novos.map((l) => l.id)).toEqual([lig]);
    expect(r.area.ligs[lig]).toMatchObject({ s, nome: "Beto", nomeColega: "Dr. Beto Lima", pids: ["p1"], estado: "ativa", origem: "r", hist: false, histPede: true, desde: AGORA });
    expect(sv.ligacoes[0]).toMatchObject({ ativa: true, pedidos: [] });
    expect(acolAviso(r.novos)).toBe(
      "Área do colega: Beto agora acompanha os pacientes encaminhados (por enquanto, só os dos links; confirme no Início para mostrar os outros).",
    );
  });

  it("outro telefone espera a decisão: nada confirmado, nada apagado", async () => {
    const sv = servico();
    pedir(sv, relatorio.chave, "r", relatorio.ref, "5511988887777");
    const r = await acolPuxar(sv.busca, vazia(), fonteR, AGORA);
    expect(r.novos).toEqual([]);
    expect(r.decidir).toHaveLength(1);
    expect(r.decidir[0]!.aberto.cel).toBe("5511988887777");
    expect(sv.ligacoes[0]!.pedidos).toHaveLength(1);
    expect(sv.chamadas.filter((c) => !c.startsWith("GET"))).toEqual([]);
  });

  it("um pedido que não abre é confirmado e a ligação sem nada ativo é apagada", async () => {
    const sv = servico();
    pedir(sv, novaChave(), "r", relatorio.ref, tel);
    const r = await acolPuxar(sv.busca, vazia(), fonteR, AGORA);
    expect(r.novos).toEqual([]);
    expect(sv.ligacoes).toEqual([]);
    expect(sv.chamadas.some((c) => c.startsWith("POST") && c.endsWith("/ok"))).toBe(true);
  });

  it("o primeiro pelo convite leva o histórico todo; o segundo, histPede", async () => {
    const sv = servico();
    const cid = novoId();
    const k = novaChave();
    const area: AreaColega = { ...vazia(), convites: { [cid]: { k, nome: "Beto", tel, em: AGORA, ts: 0 } } };
    const fonteC = (o: Origem, ref: string): Fonte | null => (o === "c" && ref === cid ? { chave: k, tel, nome: "Beto" } : null);
    const a = pedir(sv, k, "c", cid, tel);
    const r1 = await acolPuxar(sv.busca, area, fonteC, AGORA);
    expect(r1.area.ligs[a.lig]).toMatchObject({ hist: true, origem: "c" });
    expect(r1.area.ligs[a.lig]!.histPede).toBeUndefined();
    expect(r1.area.convites[cid]!.usado).toBe(a.lig);
    const b = pedir(sv, k, "c", cid, tel);
    const r2 = await acolPuxar(sv.busca, r1.area, fonteC, AGORA);
    expect(r2.area.ligs[b.lig]).toMatchObject({ hist: false, histPede: true });
    expect(acolAviso(r2.novos)).toContain("agora acompanha os pacientes encaminhados (por enquanto");
  });

  it("uma ligação ativa que o serviço não lista fica fora; um pedido novo numa ativa junta o paciente", async () => {
    const sv = servico();
    const { lig } = pedir(sv, relatorio.chave, "r", relatorio.ref, tel);
    const r1 = await acolPuxar(sv.busca, vazia(), fonteR, AGORA);
    const outroRel = { ref: novoId(), chave: novaChave() };
    pedir(sv, outroRel.chave, "r", outroRel.ref, "5511000000000", lig);
    const fonte2 = (o: Origem, ref: string): Fonte | null => (ref === outroRel.ref ? { chave: outroRel.chave, tel, nome: "Beto", pid: "p2" } : fonteR(o, ref));
    const r2 = await acolPuxar(sv.busca, r1.area, fonte2, AGORA);
    expect(r2.area.ligs[lig]!.pids).toEqual(["p1", "p2"]);
    sv.ligacoes.length = 0;
    const r3 = await acolPuxar(sv.busca, r2.area, fonte2, "2026-03-11T00:00:00.000Z");
    expect(r3.area.ligs[lig]).toMatchObject({ estado: "fora", fora: "2026-03-11T00:00:00.000Z" });
  });
});

describe("quem o colega vê", () => {
  const lig = (hist: boolean): Ligacao => ({
    id: "L", nome: "Dr. Beto Lima", nomeColega: "", cro: "", uf: "", cel: "5581999990000", s: "", desde: "", origem: "r",
    chave: "beto lima", card: "CARD", pids: ["p1", "nao"], conta: "", estado: "ativa", hist,
  });
  const pac = (id: string, extra: Record<string, unknown> = {}) => ({ id, nome: id, ...extra }) as unknown as Paciente;
  const pacientes = [
    pac("p1"),
    pac("nao", { acolNao: true }),
    pac("cartao", { encQR: { link: "CARD" } }),
    pac("nome", { encaminhado: "Dra. Béto  Lima" }),
    pac("nome-tel", { encaminhado: "Beto Lima", encTel: "(81) 99999-0000" }),
    pac("outro-tel", { encaminhado: "Beto Lima", encTel: "55 11 98888-7777" }),
    pac("outro-nome", { encaminhado: "Ana Lima" }),
    pac("nao-hist", { encaminhado: "Beto Lima", acolNao: true }),
  ];
  it.each([
    [false, ["p1"]],
    [true, ["p1", "cartao", "nome", "nome-tel"]],
  ])("histórico %s", (hist, ids) => {
    expect(acolVisiveis(lig(hist), pacientes).map((p) => p.id)).toEqual(ids);
  });
});

describe("a publicação dos itens", () => {
  it("manda o que falta inteiro, mantém o completo, apaga o que saiu; o colega abre o índice pelas partes", async () => {
    const sv = servico();
    const s = areaKey();
    const l = { id: novoId(), s } as Ligacao;
    sv.ligacoes.push({ id: l.id, ativa: true, pedidos: [] });
    const indice = await acolItemId(s, "indice|a");
    const rel = await acolItemId(s, "rel|p1|d1|a");
    const velho = await acolItemId(s, "rel|p1|d0|a");
    sv.itens.set(`${l.id}/${velho}`, { partes: 1, tam: 40, tipo: "", recebidas: new Map([[0, new Uint8Array(40)]]) });
    // a half-sent report: sent again whole
    sv.itens.set(`${l.id}/${rel}`, { partes: 2, tam: 40, tipo: "", recebidas: new Map([[0, new Uint8Array(20)]]) });
    const montados: string[] = [];
    const itens: ItemArea[] = [
      { id: indice, indice: true, montar: async () => (montados.push("i"), { cab: { tipo: "indice", v: 1, casos: [{ nome: "Carla" }], parcial: true } }) },
      { id: rel, montar: async () => (montados.push("r"), { cab: { tipo: "rel", titulo: "Relatório" }, corpo: new Uint8Array([1, 2, 3]) }) },
    ];
    const r = await acolSincronizar(sv.busca, l, itens);
    expect(r).toEqual({ enviados: [indice, rel], apagados: [velho], erros: [] });
    expect(sv.itens.get(`${l.id}/${indice}`)!.tipo).toBe("i");
    expect(sv.itens.get(`${l.id}/${rel}`)!.tipo).toBe("");
    const arq = join(dir, "indice.bin");
    writeFileSync(arq, sv.inteiro(l.id, indice));
    expect(JSON.parse(py("abrir-item", arq, `--lig=${l.id}`, `--s=${s}`, `--item=${indice}`))).toMatchObject({ tipo: "indice", casos: [{ nome: "Carla" }] });
    // a second turn: everything whole, nothing sealed again
    const r2 = await acolSincronizar(sv.busca, l, itens);
    expect(r2).toEqual({ enviados: [], apagados: [], erros: [] });
    expect(montados).toEqual(["i", "r"]);
  });

  it("a ligação que o serviço não conhece é pulada", async () => {
    const sv = servico();
    const r = await acolSincronizar(sv.busca, { id: novoId(), s: areaKey() } as Ligacao, []);
    expect(r.pulou).toBe(true);
    expect(sv.chamadas).toHaveLength(1);
  });
});

describe("os convites e a decisão no Início", () => {
  const DIA = 86_400_000;
  const agora = Date.UTC(2026, 2, 10, 12);

  it("sem conta, nada é pedido", async () => {
    const sv = servico();
    expect(await acolConvidar(sv.busca, { conta: false, servidor: "https://n" }, vazia(), "Clínica", { nome: "Beto", tel: "" }, agora)).toEqual({ erro: SEM_CONTA_CONVITE });
    expect(sv.chamadas).toEqual([]);
  });

  it("guarda o cabeçalho selado no serviço, a chave só no link; os de mais de 31 dias saem", async () => {
    const sv = servico();
    const area: AreaColega = {
      ...vazia(),
      convites: {
        velho: { k: "x", nome: "A", tel: "", em: "", ts: agora - 32 * DIA },
        novo: { k: "y", nome: "B", tel: "", em: "", ts: agora - 30 * DIA },
      },
    };
    const r = await acolConvidar(sv.busca, { conta: true, servidor: "https://n/" }, area, "Clínica Sorriso", { nome: "Beto", tel: "(81) 99999-0000" }, agora);
    if ("erro" in r) throw new Error(r.erro);
    const [id, k] = r.link.replace("https://n/colega#c=", "").split(".");
    expect(Object.keys(r.area.convites).sort()).toEqual([id, "novo"].sort());
    expect(r.area.convites[id!]).toMatchObject({ k, nome: "Beto", tel: "81999990000", ts: agora });
    const cab = sv.convites.get(id!)!;
    expect(cab).not.toContain(k!);
    expect(JSON.parse(py("abrir-convite", "--", id!, k!, cab))).toEqual({ v: 1, clinica: { nome: "Clínica Sorriso" }, colega: { nome: "Beto", cel: "81999990000" } });
  });

  it.each([
    [true, true, 1],
    [false, false, 0],
  ])("aceitar %s: confirma o pedido com ativa %s", async (aceitar, ativa, ligs) => {
    const sv = servico();
    const chave = novaChave();
    const ref = novoId();
    const lig = novoId();
    const s = areaKey();
    sv.ligacoes.push({ id: lig, ativa: false, pedidos: [{ id: 7, origem: "r", ref, pedido: "" }] });
    const aberto = await acolAbrirPedido(chave, "r", ref, lig, pedidoDoColega(chave, "r", ref, lig, { lig, s, nome: "Beto", cel: "5511988887777" }));
    const a = await acolDecidir(sv.busca, vazia(), { lig, pedido: 7, origem: "r", ref, aberto, fonte: { chave, tel: "5581999990000", nome: "Beto", pid: "p1" } }, aceitar, AGORA);
    expect(Object.keys(a.ligs)).toHaveLength(ligs);
    expect(sv.ligacoes.length).toBe(ligs);
    if (aceitar) expect(sv.ligacoes[0]).toMatchObject({ ativa, pedidos: [] });
  });
});
