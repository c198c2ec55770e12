import { createHash } from "node:crypto";

import { describe, expect, it } from "vitest";

import { hashesDosScripts, manifesto, trabalhador } from "./celular";

describe("variante do celular", () => {
  it("dá o hash de cada script inline, o que o navegador compara", () => {
    const html = '<meta name="tavik-celular" content="1"><script>a()</script><script defer src="x.js"></script>\n<script>b("é")</script>';
    const h = (t: string) => `'sha256-${createHash("sha256").update(Buffer.from(t, "utf8")).digest("base64")}'`;
    expect(hashesDosScripts(html)).toEqual([h("a()"), h('b("é")')]);
  });

  it("o manifesto instala o app sob /app/", () => {
    const m = JSON.parse(manifesto([192, 256])) as Record<string, unknown>;
    expect(m).toMatchObject({ start_url: "/app/", scope: "/app/", display: "standalone", name: "Tavik" });
    expect(m["icons"]).toEqual([
      { src: "icone-192.png", sizes: "192x192", type: "image/png" },
      { src: "icone-256.png", sizes: "256x256", type: "image/png" },
    ]);
  });

  it("o service worker nunca guarda uma resposta da API", async () => {
    const ouvintes: Record<string, (e: unknown) => void> = {};
    const respondidos: string[] = [];
    const escopo = {
      location: { href: "https://nuvem.exemplo/app/sw.js" },
      addEventListener: (t: string, f: (e: unknown) => void) => (ouvintes[t] = f),
    };
    new Function("self", "caches", "fetch", trabalhador("1", ["index.html", "sw.js"], ["bibliotecas/a-1/a.js"]))(
      escopo,
      { match: async () => undefined, open: async () => ({ put: async () => {}, match: async () => undefined }) },
      async () => new Response(""),
    );
    for (const url of [
      "https://nuvem.exemplo/api/conta/aparelhos",
      "https://nuvem.exemplo/app/../api/sinc/estado",
      "https://outro.exemplo/app/index.html",
      "https://nuvem.exemplo/app/dados.json",
      "https://nuvem.exemplo/app/",
      "https://nuvem.exemplo/app/bibliotecas/a-1/a.js",
    ]) {
      ouvintes["fetch"]!({ request: { url, method: "GET" }, respondWith: () => respondidos.push(new URL(url).pathname) });
    }
    ouvintes["fetch"]!({ request: { url: "https://nuvem.exemplo/app/", method: "POST" }, respondWith: () => respondidos.push("POST") });
    expect(respondidos).toEqual(["/app/", "/app/bibliotecas/a-1/a.js"]);
  });
});
