import { describe, expect, it } from "vitest";

import type { Paciente } from "../registros/tipos-paciente";
import { aceita, comPreferencia, comSemAuto } from "./preferencias";

const AGORA = new Date(2025, 9, 8, 9, 30).getTime();
const ANA: Paciente = { id: "p1", nome: "Ana", tel: "(11) 98888-7777", nasc: "1990-01-01" };
const MENOR: Paciente = { ...ANA, nasc: "2015-01-01", respNome: "Carla Souza", respTel: "11 97777-6666" };

describe("preferências do WhatsApp", () => {
  it("recusa e volta a aceitar mensagens de consulta", () => {
    const r = comPreferencia(ANA, "cons", false, AGORA, "Recepção");
    expect(r.waPref).toEqual({ cons: { nao: true } });
    expect(aceita(r, "cons", AGORA)).toBe(false);
    expect(aceita(r, "acomp", AGORA)).toBe(true);
    expect(comPreferencia(r, "cons", true, AGORA, "").waPref).toEqual({});
  });

  it("o marketing vale para o número em que foi dado", () => {
    const r = comPreferencia(ANA, "mkt", true, AGORA, "");
    expect(r.waPref).toEqual({ mkt: { sim: true, tel: "1188887777" } });
    expect(aceita(r, "mkt", AGORA)).toBe(true);
    expect(aceita({ ...r, tel: "11 95555-4444" }, "mkt", AGORA)).toBe(false);
  });

  it("o consentimento ao número do Tavik guarda quando, por quem, o número, o responsável e a versão", () => {
    const r = comPreferencia(MENOR, "tavik", true, AGORA, "Recepção");
    expect(r.waPref).toEqual({ tavik: { sim: true, em: "2025-10-08T09:30", por: "recepcao", quem: "Recepção", tel: "1177776666", resp: "Carla Souza", v: 1 } });
    expect(aceita(r, "tavik", AGORA)).toBe(true);
  });
});

describe("sem mensagens automáticas", () => {
  it("marca quando e por quem", () => {
    const r = comSemAuto(ANA, true, AGORA, { nums: {} });
    expect(r).toEqual({ paciente: { ...ANA, waSemAuto: true, waSemAutoEm: "2025-10-08T09:30", waSemAutoPor: "clinica" }, lista: null });
  });

  it("religar tira os números do paciente da lista de quem pediu para parar", () => {
    const p = { ...MENOR, waSemAuto: true, waSemAutoEm: "2025-10-01T10:00", waSemAutoPor: "clinica" };
    const lista = { id: "waSemAuto", nums: { "5511988887777": { em: "x" }, "1177776666": { em: "y" }, "5521955554444": { em: "z" } } };
    const r = comSemAuto(p, false, AGORA, lista);
    expect(r.paciente).toEqual(MENOR);
    expect(r.lista).toEqual({ id: "waSemAuto", nums: { "5521955554444": { em: "z" } } });
    expect(comSemAuto(p, false, AGORA, { nums: { "5521955554444": {} } }).lista).toBeNull();
  });
});
