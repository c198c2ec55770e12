import { describe, expect, it, vi } from "vitest";

import { criarCelApi, ErroCelular, MSG_SAIU, MSG_SEM_INTERNET, nomeDoCabecalho, type ContaCelular } from "./api";

interface Visto {
  url: string;
  init: RequestInit;
}

function montar(resposta: (v: Visto) => Response | Promise<Response>, conta: ContaCelular = { comp: "ap-1", nomeAp: "Celular da Ana", token: "tvk_x" }) {
  const vistos: Visto[] = [];
  const saiu = vi.fn(async (_revogado: boolean) => {});
  const api = criarCelApi({
    fetch: (async (url: string, init: RequestInit) => {
      const v = { url, init };
      vistos.push(v);
      return resposta(v);
    }) as unknown as typeof fetch,
    origem: "https://nuvem.exemplo",
    conta: () => conta,
    saiu,
  });
  return { api, vistos, saiu };
}

const json = (status: number, corpo: unknown) => new Response(JSON.stringify(corpo), { status, headers: { "Content-Type": "application/json" } });

async function erroDe(p: Promise<unknown>): Promise<ErroCelular> {
  try {
    await p;
  } catch (e) {
    if (e instanceof ErroCelular) return e;
    throw e;
  }
  throw new Error("não falhou");
}

describe("nome no cabeçalho", () => {
  it.each([
    ["Celular da Conceição", "Celular da Conceicao"],
    ["  ", "Celular"],
    ["", "Celular"],
    ["📱 Recepção ☎", "Recepcao"],
    ["Çãõ\u0000\u007f\n x", "Cao x"],
    ["a".repeat(80), "a".repeat(60)],
  ])("%j → %j", (nome, esperado) => {
    const h = nomeDoCabecalho(nome);
    expect(h).toBe(esperado);
    expect(h).toMatch(/^[\x20-\x7e]{1,60}$/);
  });
});

describe("celApi", () => {
  it("manda os cabeçalhos do aparelho, sem cookies e sem cache", async () => {
    const { api, vistos } = montar(() => json(200, { ok: 1 }));
    expect(await api("POST", "/api/celular/pin", { auth: "x" })).toEqual({ ok: 1 });
    const v = vistos[0]!;
    expect(v.url).toBe("https://nuvem.exemplo/api/celular/pin");
    expect(v.init).toMatchObject({ method: "POST", credentials: "omit", cache: "no-store", body: '{"auth":"x"}' });
    expect(v.init.headers).toEqual({
      "X-Tavik-Computador": "ap-1",
      "X-Tavik-Nome": "Celular da Ana",
      Authorization: "Bearer tvk_x",
      "Content-Type": "application/json",
    });
  });

  it("antes de entrar não manda Authorization; bytes vão e voltam como bytes", async () => {
    const { api, vistos } = montar(() => new Response(new Uint8Array([1, 2, 3])), { comp: "ap-1", nomeAp: "" });
    const r = await api<Uint8Array>("PUT", "/api/nuvem/bloco/x", new Uint8Array([9]), {}, true);
    expect(Array.from(r)).toEqual([1, 2, 3]);
    const h = vistos[0]!.init.headers as Record<string, string>;
    expect(h["Authorization"]).toBeUndefined();
    expect(h["X-Tavik-Nome"]).toBe("Celular");
    expect(h["Content-Type"]).toBe("application/octet-stream");
  });

  it("uma resposta 200 que não é JSON (a página de login de um Wi-Fi) conta como sem rede", async () => {
    const { api } = montar(() => new Response("<html>portal do wi-fi</html>", { status: 200 }));
    const e = await erroDe(api("GET", "/api/celular/pin/estado"));
    expect(e).toMatchObject({ message: "o serviço do Tavik mandou uma resposta que não se lê", status: 200, rede: true });
  });

  it("sem resposta: Sem internet, marcado como erro de rede", async () => {
    const { api } = montar(() => Promise.reject(new TypeError("Failed to fetch")));
    const e = await erroDe(api("GET", "/api/conta/aparelhos"));
    expect(e.message).toBe(MSG_SEM_INTERNET);
    expect(e.rede).toBe(true);
  });

  it("o tempo esgotado diz quantos segundos esperou", async () => {
    const { api } = montar(
      (v) =>
        new Promise((_, falha) => {
          v.init.signal!.addEventListener("abort", () => falha(new DOMException("abortado", "AbortError")));
        }),
    );
    const e = await erroDe(api("POST", "/api/celular/pin/abrir", {}, {}, false, 30));
    expect(e.message).toBe("O serviço do Tavik não respondeu em 0 s.");
    const e2 = await erroDe(api("POST", "/api/celular/pin/abrir", {}, {}, false, 1500));
    expect(e2.message).toBe("O serviço do Tavik não respondeu em 2 s.");
    expect(e2.rede).toBe(true);
  });

  it.each([
    [true, "/api/conta/aparelhos", { erro: "Este aparelho foi tirado da conta do Tavik.", revogado: true }, [true]],
    [true, "/api/sinc/estado", { erro: "Sua entrada não vale mais." }, [false]],
    [true, "/api/conta/entrar", { erro: "Usuário ou senha incorretos." }, null],
    [false, "/api/conta/aparelhos", { erro: "Entre na sua conta do Tavik para continuar." }, null],
  ])("401 com token %s em %s", async (comToken, caminho, corpo, saida) => {
    const conta: ContaCelular = comToken ? { comp: "ap-1", nomeAp: "x", token: "tvk_x" } : { comp: "ap-1", nomeAp: "x" };
    const { api, saiu } = montar(() => json(401, corpo), conta);
    const e = await erroDe(api("GET", caminho));
    expect(e.status).toBe(401);
    if (saida) {
      expect(saiu.mock.calls).toEqual([saida]);
      expect(e.message).toBe(MSG_SAIU);
    } else {
      expect(saiu).not.toHaveBeenCalled();
      expect(e.message).toBe(corpo.erro);
    }
  });

  it.each([
    [409, json(409, { erro: "Outro computador mudou.", motivo: "conflito", codigo: "C1" }), "Outro computador mudou.", "conflito", "C1"],
    [403, json(403, { erro: "" }), "o serviço do Tavik respondeu 403", undefined, undefined],
    [502, new Response("<html>bad gateway</html>", { status: 502 }), "o serviço do Tavik respondeu 502", undefined, undefined],
    [400, json(400, ["lista"]), "o serviço do Tavik respondeu 400", undefined, undefined],
  ])("recusa %i", async (status, resp, msg, motivo, codigo) => {
    const { api, saiu } = montar(() => resp);
    const e = await erroDe(api("GET", "/api/sinc/estado"));
    expect(e).toMatchObject({ message: msg, status, motivo, codigo, rede: false });
    expect(saiu).not.toHaveBeenCalled();
  });
});
