import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import {
  LIMITE_PDF,
  rlCifrar,
  rlComLink,
  rlEnviar,
  rlEscolherImagens,
  rlFolgaImagens,
  rlLink,
  rlMarcarCancelado,
  rlNovoId,
  rlSubir,
  TEXTO_ANTIGO,
  TEXTO_GRANDE,
  type PaginaImagem,
  type RegistroLink,
  type Selado,
} from "./contrarref";

// The colleague's side is Python's cryptography, written from the formats alone.
const colega = new URL("../../../tests/fakes/colega_area.py", import.meta.url).pathname;
const dir = mkdtempSync(join(tmpdir(), "contrarref-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function abrirNoColega(id: string, chave: string, s: Selado): { cab: Record<string, unknown>; pdf: Buffer } {
  const arq = join(dir, `${id}.bin`);
  const saida = join(dir, `${id}.pdf`);
  writeFileSync(arq, s.selado);
  const cab = execFileSync("python3", [colega, "abrir-relatorio", `--saida=${saida}`, "--", id, chave, arq], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  });
  return { cab: JSON.parse(cab) as Record<string, unknown>, pdf: readFileSync(saida) };
}

const pdf = new Uint8Array(5000).map((_, i) => (i * 7) % 251);
const pag = (n: number, b: number): PaginaImagem => ({ w: 800 + n, h: 1100, bytes: new Uint8Array(b).fill(n) });
const cab = { de: { nome: "Dra. Ana" }, para: "Dr. Beto", paciente: "Carla Dias", titulo: "Relatório", arquivo: "r.pdf", area: true };

describe("o relatório cifrado", () => {
  it.each([
    ["versão 1", undefined, 1],
    ["versão 2 com imagens das páginas", { total: 3, pags: [pag(1, 300), pag(2, 200)] }, 2],
  ] as const)("%s: o colega abre com a chave do fragmento e recebe o PDF byte a byte", async (_n, imagens, versao) => {
    const id = rlNovoId();
    const s = await rlCifrar(id, cab, pdf, imagens);
    expect(s.versao).toBe(versao);
    expect(s.selado[0]).toBe(versao);
    expect(s.chave).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const aberto = abrirNoColega(id, s.chave, s);
    expect(new Uint8Array(aberto.pdf)).toEqual(pdf);
    expect(aberto.cab).toMatchObject({ ...cab, v: versao });
    if (versao === 2) expect(aberto.cab).toMatchObject({ pdf: 5000, total: 3, pags: [{ w: 801, h: 1100, b: 300 }, { w: 802, h: 1100, b: 200 }] });
  });

  it("não abre com outro id nem com outra chave", async () => {
    const id = rlNovoId();
    const s = await rlCifrar(id, cab, pdf);
    const outro = await rlCifrar(id, cab, pdf);
    expect(outro.chave).not.toBe(s.chave);
    expect(() => abrirNoColega(rlNovoId(), s.chave, s)).toThrow();
    expect(() => abrirNoColega(id, outro.chave, s)).toThrow();
  });

  it("o link leva a chave só no fragmento", () => {
    expect(rlLink("https://nuvem.exemplo/", "ID", "K")).toBe("https://nuvem.exemplo/r/ID#K");
  });

  it("o texto de relatório grande diz o tamanho com vírgula", () => {
    expect(TEXTO_GRANDE(LIMITE_PDF + 600_000)).toBe(
      "O relatório ficou com 9,5 MB: o link seguro leva até 9 MB. Tire algumas imagens e tente de novo.",
    );
  });
});

describe("as imagens das páginas", () => {
  it("sem 64 KiB de folga não há imagens", () => {
    expect(rlFolgaImagens(LIMITE_PDF, 500)).toBe(0);
    expect(rlFolgaImagens(1_000_000, 500)).toBeGreaterThan(8_000_000);
  });

  it("tenta 0,82 e, quando nem todas cabem, 0,6; leva as que cabem, no máximo 20", async () => {
    const pedidos: [number, number][] = [];
    const desenhar = async (q: number, n: number) => {
      pedidos.push([q, n]);
      return Array.from({ length: n }, (_, i) => pag(i, q > 0.7 ? 100 : 40));
    };
    expect(await rlEscolherImagens(10_000, 30, desenhar)).toHaveLength(20);
    expect(pedidos).toEqual([[0.82, 20]]);
    pedidos.length = 0;
    expect(await rlEscolherImagens(500, 30, desenhar)).toHaveLength(12);
    expect(pedidos).toEqual([[0.82, 20], [0.6, 20]]);
    expect(await rlEscolherImagens(0, 5, desenhar)).toEqual([]);
  });
});

type Resposta = { status: number; corpo?: unknown };
function servico(respostas: Resposta[]) {
  const pedidos: { url: string; init: RequestInit }[] = [];
  const busca = (async (url: string, init: RequestInit = {}) => {
    pedidos.push({ url, init });
    const r = respostas.shift() ?? { status: 500 };
    return new Response(r.corpo === undefined ? "" : JSON.stringify(r.corpo), { status: r.status });
  }) as unknown as typeof fetch;
  return { busca, pedidos };
}

describe("o envio ao serviço", () => {
  const ok = { status: 200, corpo: { id: "x", criado: "2026-03-10T12:00:00Z", expira: "2026-04-09T12:00:00Z", servidor: "https://n" } };
  const selar = (id: string) => {
    const feitos: Selado[] = [];
    const f = async (comImagens: boolean) => {
      const s = await rlCifrar(id, cab, pdf, comImagens ? { total: 1, pags: [pag(1, 100)] } : undefined);
      feitos.push(s);
      return s;
    };
    return { f, feitos };
  };

  it("sobe só os bytes cifrados, com id e 30 dias; a chave não vai no pedido", async () => {
    const id = rlNovoId();
    const { busca, pedidos } = servico([ok]);
    const { f, feitos } = selar(id);
    const r = await rlSubir(busca, id, f);
    expect(r).toMatchObject({ id, versao: 2, criado: ok.corpo.criado, expira: ok.corpo.expira, servidor: "https://n" });
    expect(pedidos).toHaveLength(1);
    expect(pedidos[0]!.url).toBe(`/encaminhar/contrarref/subir?id=${id}&dias=30`);
    expect(pedidos[0]!.init.method).toBe("POST");
    expect(pedidos[0]!.init.body).toBe(feitos[0]!.selado);
    const chave = "chave" in r ? r.chave : "";
    expect(JSON.stringify(pedidos[0]!.init.headers) + pedidos[0]!.url).not.toContain(chave);
    expect(Buffer.from(feitos[0]!.selado).includes(Buffer.from(chave))).toBe(false);
  });

  it.each([
    ["413 recusa a versão 2: sobe de novo a 1", [{ status: 413, corpo: { erro: "o relatório passou de 9 MB" } }, ok], 2, null],
    ["400 por tamanho: sobe de novo a 1", [{ status: 400, corpo: { erro: "grande demais" } }, ok], 2, null],
    ["400 de cifra inválida não tenta de novo", [{ status: 400, corpo: { erro: "relatório cifrado inválido" } }], 1, "relatório cifrado inválido"],
    ["404 do programa: não foi atualizado", [{ status: 404 }], 1, TEXTO_ANTIGO],
    ["405 do programa: não foi atualizado", [{ status: 405 }], 1, TEXTO_ANTIGO],
    ["503 leva o texto do programa", [{ status: 503, corpo: { erro: "sem conexão com a nuvem do Tavik; o Tavik tenta de novo sozinho" } }], 1, "sem conexão com a nuvem do Tavik; o Tavik tenta de novo sozinho"],
  ] as const)("%s", async (_n, respostas, subidas, erro) => {
    const id = rlNovoId();
    const { busca, pedidos } = servico([...respostas]);
    const { f, feitos } = selar(id);
    const r = await rlSubir(busca, id, f);
    expect(pedidos).toHaveLength(subidas);
    if (erro) {
      expect(r).toEqual({ erro });
      return;
    }
    // the second upload: version 1, same id, a new key that opens it
    expect(feitos.map((s) => s.versao)).toEqual([2, 1]);
    expect(pedidos[1]!.url).toBe(pedidos[0]!.url);
    expect(r).toMatchObject({ versao: 1, chave: feitos[1]!.chave });
    expect(feitos[1]!.chave).not.toBe(feitos[0]!.chave);
    expect(new Uint8Array(abrirNoColega(id, feitos[1]!.chave, feitos[1]!).pdf)).toEqual(pdf);
  });

  it("o paciente mudou durante o envio: apaga o que subiu e avisa", async () => {
    const id = rlNovoId();
    const { busca, pedidos } = servico([ok, { status: 200, corpo: { ok: true } }]);
    const r = await rlEnviar(busca, id, selar(id).f, async () => "Este paciente foi excluído em outra janela durante o envio.");
    expect(r).toEqual({ erro: "Este paciente foi excluído em outra janela durante o envio. O relatório enviado foi apagado do serviço." });
    expect(pedidos[1]!.url).toBe("/encaminhar/contrarref/cancelar");
    expect(JSON.parse(pedidos[1]!.init.body as string)).toEqual({ id });
    expect(pedidos[1]!.init.signal).toBeInstanceOf(AbortSignal);
  });

  it("o apagar falhou: diz que o relatório ficou no serviço", async () => {
    const id = rlNovoId();
    const { busca } = servico([ok, { status: 503, corpo: { erro: "sem conexão" } }]);
    const r = await rlEnviar(busca, id, selar(id).f, async () => "A conta mudou.");
    expect("erro" in r && r.erro).toMatch(/^A conta mudou\. Não consegui apagar o relatório já enviado \(sem conexão\)/);
  });

  it("nada mudou: devolve o link subido", async () => {
    const id = rlNovoId();
    const { busca, pedidos } = servico([ok]);
    expect(await rlEnviar(busca, id, selar(id).f, async () => null)).toMatchObject({ id, versao: 2 });
    expect(pedidos).toHaveLength(1);
  });
});

describe("os links guardados no documento", () => {
  const reg = (i: number): RegistroLink => ({ id: `l${i}`, link: "", em: "", expira: "", para: "", de: "", quem: "" });
  it("guarda os 10 últimos e marca o cancelado uma vez", () => {
    const links = Array.from({ length: 10 }, (_, i) => reg(i)).reduce<RegistroLink[]>((a, l) => rlComLink(a, l), []);
    const mais = rlComLink(links, reg(10));
    expect(mais.map((l) => l.id)).toEqual(Array.from({ length: 10 }, (_, i) => `l${i + 1}`));
    const c = rlMarcarCancelado(mais, "l3", "2026-03-10T10:00");
    expect(c.find((l) => l.id === "l3")!.cancelado).toBe("2026-03-10T10:00");
    expect(rlMarcarCancelado(c, "l3", "depois").find((l) => l.id === "l3")!.cancelado).toBe("2026-03-10T10:00");
    expect(c.filter((l) => l.cancelado)).toHaveLength(1);
  });
});
