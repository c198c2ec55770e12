import { describe, expect, it } from "vitest";
import { ArmazemMemoria, json, montar, ORIGEM, ProgramaFalso, SEGREDO } from "./apoio-teste";
import { instalarBusca } from "./busca";
import { contaPost, encPost, ErroPedido, nvPost, redePost } from "./pedidos";
import { SESSAO as CHAVE_SESSAO } from "../armazenamento";
import { cabecalhosDaSessao, fragmentoCom, tomarSegredo } from "./sessao";

const OUTRO = "cd".repeat(32);

describe("taking the session secret", () => {
  it.each([
    ["from the fragment", `#k=${SEGREDO}`, null, SEGREDO, SEGREDO],
    ["from the fragment among other values", `#x=1&k=${SEGREDO}`, OUTRO, SEGREDO, SEGREDO],
    ["from the tab after a reload without the fragment", "", SEGREDO, SEGREDO, SEGREDO],
    ["none at all", "", null, "", null],
    ["not from upper-case digits", `#k=${SEGREDO.toUpperCase()}`, null, "", null],
    ["not from a short value", `#k=${SEGREDO.slice(1)}`, null, "", null],
    ["not from a damaged stored value", "", "1", "", "1"],
  ])("%s", (_, fragmento, guardado, esperado, fica) => {
    const sessao = new ArmazemMemoria();
    if (guardado !== null) sessao.setItem(CHAVE_SESSAO, guardado);
    expect(tomarSegredo(fragmento, sessao)).toBe(esperado);
    expect(sessao.getItem(CHAVE_SESSAO)).toBe(fica);
  });

  it("uses the fragment alone when session storage fails", () => {
    const sessao = new ArmazemMemoria();
    sessao.recusar = true;
    expect(tomarSegredo(`#k=${SEGREDO}`, sessao)).toBe(SEGREDO);
    expect(tomarSegredo(`#k=${SEGREDO}`, undefined)).toBe(SEGREDO);
  });

  it("sends \"1\" without a secret, which the program refuses", () => {
    expect(cabecalhosDaSessao("")).toEqual({ "X-Tavik": "1" });
  });

  it.each([
    [`#k=${OUTRO}`, `#k=${SEGREDO}`],
    [`#a=1&k=${OUTRO}&b=2`, `#a=1&k=${SEGREDO}&b=2`],
    ["", `#k=${SEGREDO}`],
    ["#a=1", `#a=1&k=${SEGREDO}`],
  ])("rewrites the fragment %j", (antes, depois) => {
    expect(fragmentoCom(antes, SEGREDO)).toBe(depois);
  });
});

describe("the fetch wrapper", () => {
  const pegar = async (entrada: string | URL, init?: RequestInit) => {
    const prog = new ProgramaFalso();
    const busca = instalarBusca(prog.fetch, ORIGEM, () => ({ "X-Tavik": SEGREDO, "X-Tavik-Pasta": "c1" }));
    await busca(entrada, init);
    return prog.pedidos[0]!.cabecalhos;
  };

  it.each([
    ["a path of the page's origin", "/dados", undefined],
    ["a full address of the same origin", `${ORIGEM}/conta/estado`, undefined],
    ["a call with its own headers", "/dados/mudar", { headers: { "content-type": "application/json" } }],
    ["a call with a list of headers", "/dados/mudar", { headers: [["content-type", "application/json"]] as [string, string][] }],
  ])("adds the secret and the folder to %s", async (_, url, init) => {
    expect(await pegar(url, init)).toMatchObject({ "x-tavik": SEGREDO, "x-tavik-pasta": "c1" });
  });

  it.each([
    ["another origin", "https://exemplo.com.br/api", undefined],
    ["another port", "http://127.0.0.1:8080/dados", undefined],
    ["a URL object", new URL("/dados", ORIGEM), undefined],
    ["a headers object", "/dados", { headers: new Headers({ a: "b" }) }],
  ])("leaves %s alone", async (_, url, init) => {
    expect(await pegar(url as string, init)).not.toHaveProperty("x-tavik");
  });

  it("sends the folder only once it is known", async () => {
    const m = montar({ pasta: "" });
    m.prog.ao("GET /dados", () => json({}));
    await m.amb.fetch("/dados");
    m.c.PASTA.id = "-";
    await m.amb.fetch("/dados");
    expect(m.prog.pedidos.map((p) => p.cabecalhos["x-tavik-pasta"])).toEqual([undefined, "-"]);
  });
});

describe("JSON requests", () => {
  it.each([
    ["the program's sentence", nvPost, json({ erro: "Senha errada.", semRede: true }, 400), "Senha errada.", true],
    ["the status for contaPost", contaPost, json({}, 503), "erro 503", false],
    ["the status for nvPost", nvPost, new Response("não é JSON", { status: 500 }), "erro 500", false],
    ["encPost's words", encPost, json({ erro: "" }, 502), "o Tavik não respondeu", false],
    ["redePost's words", redePost, json({}, 404), "não deu certo (404)", false],
  ])("a failure carries %s", async (_, post, resposta, mensagem, semRede) => {
    const m = montar();
    m.prog.ao("POST /x", () => resposta.clone());
    const erro = await post(m.c, "/x", { a: 1 }).catch((e: unknown) => e);
    expect(erro).toBeInstanceOf(ErroPedido);
    expect(erro).toMatchObject({ message: mensagem, semRede, status: resposta.status });
    expect(m.prog.pedidos[0]).toMatchObject({ corpo: { a: 1 }, cabecalhos: { "content-type": "application/json", "x-tavik": SEGREDO } });
  });

  it("reads an unreadable success as {}", async () => {
    const m = montar();
    m.prog.ao("POST /x", () => new Response("ok"));
    expect(await nvPost(m.c, "/x")).toEqual({});
  });

  it("takes the renewed secret the program answers after leaving the account", async () => {
    const m = montar();
    m.amb.trocarFragmento(`#k=${SEGREDO}`);
    m.prog.ao("POST /conta/sair", () => json({ ok: true, k: OUTRO }));
    m.prog.ao("GET /conta/estado", () => json({}));
    await contaPost(m.c, "/conta/sair");
    expect(m.sessao.getItem(CHAVE_SESSAO)).toBe(OUTRO);
    expect(m.amb.fragmento()).toBe(`#k=${OUTRO}`);
    await m.amb.fetch("/conta/estado");
    expect(m.prog.pedidos[1]!.cabecalhos["x-tavik"]).toBe(OUTRO);
  });

  it.each([["not hexadecimal", "zz".repeat(32)], ["short", "ab"], ["not text", 7]])("ignores a \"k\" that is %s", async (_, k) => {
    const m = montar();
    m.prog.ao("POST /conta/sair", () => json({ ok: true, k }));
    await contaPost(m.c, "/conta/sair");
    expect(m.c.segredo).toBe(SEGREDO);
  });
});
