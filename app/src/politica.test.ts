import { describe, expect, it } from "vitest";

import { origemDaNuvem, politicaReserva } from "./politica";

describe("origemDaNuvem", () => {
  it.each([
    ["https://nuvem.tavik.com.br", " https://nuvem.tavik.com.br"],
    ["HTTP://127.0.0.1:8080/api/", " http://127.0.0.1:8080"],
    ["https://a b.com", ""],
    ['https://x"y.com', ""],
    ["https://x'y.com", ""],
    ["https://a;b.com", ""],
    ["https://a,b.com", ""],
    ["ftp://nuvem.com", ""],
    ["https://", ""],
    ["nuvem.com", ""],
    ["", ""],
  ])("%s", (endereco, origem) => {
    expect(origemDaNuvem(endereco)).toBe(origem);
  });
});

describe("politicaReserva", () => {
  it("é a política do programa com inline, a CDN e qualquer https", () => {
    expect(politicaReserva("https://nuvem.tavik.com.br/")).toBe(
      "default-src 'self'; frame-ancestors 'self'; script-src 'self' 'unsafe-inline' https://cdn.jsdelivr.net " +
        "blob: 'unsafe-eval' 'wasm-unsafe-eval'; script-src-attr 'none'; object-src 'none'; worker-src 'self' blob:; " +
        "connect-src 'self' blob: data: https:; img-src 'self' data: blob: https://nuvem.tavik.com.br; " +
        "media-src 'self' data: blob: https://nuvem.tavik.com.br; style-src 'self' 'unsafe-inline'; " +
        "font-src 'self' data:; frame-src 'self' blob: data:; base-uri 'none'; form-action 'self'",
    );
  });

  it("sem endereço seguro as listas de imagens e mídia acabam em blob:", () => {
    const p = politicaReserva("https://a b.com");
    expect(p).toContain("img-src 'self' data: blob:; media-src 'self' data: blob:; style-src");
    expect(p).not.toContain("nonce");
  });
});
