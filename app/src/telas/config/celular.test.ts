import { describe, expect, it } from "vitest";

import { enderecoDoApp } from "./celular";

describe("endereço do aplicativo do celular", () => {
  it.each([
    ["https://nuvem.tavik.com.br", "https://nuvem.tavik.com.br/app/"],
    ["https://nuvem.tavik.com.br/", "https://nuvem.tavik.com.br/app/"],
    ["https://nuvem.tavik.com.br:8443/api", "https://nuvem.tavik.com.br:8443/app/"],
    ["http://127.0.0.1:47680", "http://127.0.0.1:47680/app/"],
    ["", ""],
    ["nuvem", ""],
    ["javascript:alert(1)", ""],
  ])("%j → %j", (servidor, esperado) => {
    expect(enderecoDoApp(servidor)).toBe(esperado);
  });
});
