import { describe, expect, it } from "vitest";

import { conferirPin, PIN_FORA, resumoPin } from "../../casca/bloqueio";
import { logoDoDocumento } from "../documentos/logo";
import { erroDoPin } from "./seguranca";

describe("erroDoPin", () => {
  const acessos = { pr1: { s: "", it: 1, h: "", usuario: "Julia" } };
  it.each([
    ["a new user and PIN", "pr2", "marcos", "1234", ""],
    ["the same professional keeps their user", "pr1", " JULIA ", "123456", ""],
    ["a user of another professional, in any case", "pr2", "julia", "1234", "Esse usuário já é de outra pessoa da equipe."],
    ["no user", "pr2", "  ", "1234", "Escreva o usuário."],
    ["three digits", "pr2", "marcos", "123", PIN_FORA],
    ["seven digits", "pr2", "marcos", "1234567", PIN_FORA],
    ["letters", "pr2", "marcos", "12a4", PIN_FORA],
  ])("%s", (_caso, id, usuario, pin, erro) => expect(erroDoPin(acessos, id, usuario, pin)).toBe(erro));
});

describe("resumoPin", () => {
  it("is what the lock screen checks, with a salt of its own each time", async () => {
    const a = await resumoPin("4821");
    const b = await resumoPin("4821");
    expect(a.it).toBe(150_000);
    expect(a.s).not.toBe(b.s);
    const seg = { senha: { s: "x", it: 1, h: "y" }, acessos: { pr1: { ...a, usuario: "Julia" } } };
    expect(await conferirPin(seg, "julia", "4821")).toMatchObject({ id: "pr1", papel: "dentista" });
    expect(await conferirPin(seg, "julia", "4822")).toBeNull();
  });
});

describe("logoDoDocumento", () => {
  const png = (n: number) => ({ img: `data:image/png;base64,${"A".repeat(n)}==`, w: 300, h: 120 });
  it.each([
    ["the professional's own logo first", { clinica: png(4), prof: { pr1: png(8) } }, "pr1", png(8)],
    ["else the clinic's", { clinica: png(4), prof: { pr1: png(8) } }, "pr2", png(4)],
    ["none set", {}, "pr1", undefined],
    ["a picture that is not PNG or JPEG is not printed", { clinica: { img: "data:image/svg+xml;base64,AAAA", w: 1, h: 1 } }, "pr1", undefined],
    ["a logo without its size is not printed", { clinica: { img: png(4).img, w: 0, h: 10 } }, "pr1", undefined],
    ["no record", undefined, "pr1", undefined],
  ])("%s", (_caso, logos, prof, esperado) => expect(logoDoDocumento(logos, prof)).toEqual(esperado));
});
