import { pbkdf2Sync, randomBytes } from "node:crypto";

import { describe, expect, it } from "vitest";

import type { Seguranca } from "../registros/tipos-config";
import { bloqueioLigado, conferirPin } from "./bloqueio";
import { deOutraOrigem, linkDeConversa } from "./links";
import { Memo } from "./memo";
import { abasVisiveis, dividirNoCelular, secoesVisiveis } from "./navegacao";

describe("linkDeConversa", () => {
  it.each([
    ["https://wa.me/5511987654321?text=Ol%C3%A1%2C%20Ana", { para: "5511987654321", texto: "Olá, Ana" }],
    ["https://api.whatsapp.com/send?phone=+55%2011%2098765-4321&text=Oi", { para: "5511987654321", texto: "Oi" }],
    ["https://wa.me/5511987654321", { para: "5511987654321", texto: "" }],
    ["https://web.whatsapp.com/send?phone=55119", null],
    ["https://exemplo.com/wa.me/55", null],
    ["javascript:alert(1)", null],
  ])("%s", (href, esperado) => expect(linkDeConversa(href)).toEqual(esperado));
});

describe("deOutraOrigem", () => {
  const o = "http://127.0.0.1:47631";
  it.each([
    ["/agenda", false],
    ["http://127.0.0.1:47631/x", false],
    ["http://127.0.0.1:9999/x", true],
    ["https://exemplo.com", true],
    ["mailto:a@b.com", false],
  ])("%s → %s", (href, fora) => expect(deOutraOrigem(href, o)).toBe(fora));
});

describe("navigation by role", () => {
  const ids = (l: { id: string }[]) => l.map((a) => a.id);
  it("puts the last five tabs under Mais on a phone", () => {
    const { barra, mais } = dividirNoCelular(abasVisiveis({ papel: "titular", whatsapp: true, recebimentos: false }));
    expect(ids(barra)).toEqual(["inicio", "agenda", "pacientes", "indicadores", "conversas"]);
    expect(ids(mais)).toEqual(["painel", "fin", "orcamentos", "lab", "mat"]);
  });
  it.each([
    ["a dentist without WhatsApp", { papel: "dentista", whatsapp: false, recebimentos: false }, ["inicio", "agenda", "pacientes", "indicadores", "painel", "fin", "orcamentos", "lab", "mat"]],
    ["the reception", { papel: "recepcao", whatsapp: false, recebimentos: false }, ["inicio", "agenda", "pacientes", "indicadores", "lab"]],
    ["the reception with receipts", { papel: "recepcao", whatsapp: true, recebimentos: true }, ["inicio", "agenda", "pacientes", "indicadores", "conversas", "fin", "lab"]],
  ] as const)("tabs of %s", (_, ctx, esperado) => expect(ids(abasVisiveis(ctx))).toEqual(esperado));
  it("hides the restricted settings from the reception", () => {
    const s = ids(secoesVisiveis("recepcao"));
    expect(s).not.toContain("bkp");
    expect(s).not.toContain("fin");
    expect(s).toContain("tema");
    expect(s).not.toContain("aglink");
    expect(s).not.toContain("acol");
    // the clinical parts the program refuses the reception: the sensor's programs, the patients' posts
    expect(s).not.toContain("rx");
    expect(s).not.toContain("ig");
    // the letterhead and the logos the program keeps as stored on a reception's save
    expect(s).not.toContain("clin");
    expect(s).not.toContain("logo");
    expect(secoesVisiveis("titular")).toHaveLength(26);
  });
});

describe("Memo", () => {
  it("computes again when a collection, or the day, changes", () => {
    let dia = "2026-03-01";
    const m = new Memo(() => dia);
    let n = 0;
    const pacientes = {};
    const calc = () => ++n;
    expect(m.pegar("x", [pacientes], calc)).toBe(1);
    expect(m.pegar("x", [pacientes], calc)).toBe(1);
    expect(m.pegar("x", [{}], calc)).toBe(2);
    dia = "2026-03-02";
    expect(m.pegar("x", [{}], calc)).toBe(3);
  });
  it("is cleared when it holds 300 entries", () => {
    const m = new Memo(() => "d");
    const deps = [{}];
    for (let i = 0; i < 300; i++) m.pegar("k" + i, deps, () => i);
    m.pegar("nova", deps, () => -1);
    expect(m.pegar("k0", deps, () => "de novo")).toBe("de novo");
  });
});

describe("lock screen", () => {
  const resumo = (pin: string) => {
    const sal = randomBytes(16);
    return { s: sal.toString("base64"), it: 1000, h: pbkdf2Sync(pin, sal, 1000, 32, "sha256").toString("base64") };
  };
  const seg: Seguranca = {
    senha: { s: "x", it: 1, h: "y" },
    acessos: {
      pr1: { ...resumo("1234"), usuario: "Julia" },
      "rc-ana": { ...resumo("987654"), usuario: "ana.recepcao", nome: "Ana", papel: "recepcao" },
    },
  };
  it("is on only with a security password and someone with a PIN", () => {
    expect(bloqueioLigado(seg)).toBe(true);
    expect(bloqueioLigado({ ...seg, senha: undefined })).toBe(false);
    expect(bloqueioLigado({ ...seg, acessos: {} })).toBe(false);
  });
  it.each([
    ["the user in another case", "  JULIA ", "1234", { id: "pr1", papel: "dentista" }],
    ["a reception user", "Ana.Recepcao", "987654", { id: "rc-ana", papel: "recepcao", nome: "Ana" }],
    ["a wrong PIN", "julia", "1235", null],
    ["the PIN of someone else", "julia", "987654", null],
    ["an unknown user", "pedro", "1234", null],
    ["a PIN that is not 4 to 6 digits", "julia", "12a4", null],
  ])("%s", async (_, u, pin, esperado) => {
    const r = await conferirPin(seg, u, pin);
    if (esperado === null) expect(r).toBeNull();
    else expect(r).toMatchObject(esperado);
  });
});
