import { describe, expect, it, vi } from "vitest";
import { json, montar, relogioFalso, T0, texto } from "./apoio-teste";
import { postSeMudou, repetirPor, ROTINAS, Rotinas, type NomeRotina } from "./rotinas";

const S = 1000;

relogioFalso();

/** Every routine of the table, each noting the seconds at which it ran. */
function todas(): { r: Rotinas; vezes: Record<string, number[]> } {
  const { amb } = montar();
  const r = new Rotinas(amb);
  const vezes: Record<string, number[]> = {};
  for (const nome of Object.keys(ROTINAS) as NomeRotina[]) {
    vezes[nome] = [];
    r.definir(nome, () => vezes[nome]!.push((Date.now() - T0) / S));
  }
  return { r, vezes };
}

describe("the table of polls", () => {
  it("runs each routine on its own timings", async () => {
    const { r, vezes } = todas();
    r.iniciar();
    await vi.advanceTimersByTimeAsync(400 * S);
    expect(vezes).toEqual({
      contaEstado: [300],
      atualizacao: [3, 63, 123, 183, 243, 303, 363],
      atualizacaoAviso: Array.from({ length: 40 }, (_, i) => (i + 1) * 10),
      sincPedidos: [45, 90, 135, 180, 225, 270, 315, 360],
      notif: [12, 72, 132, 192, 252, 312, 372],
      envio: [4, 184, 364],
      formularios: [6, 36, 66, 96, 126, 156, 186, 216, 246, 276, 306, 336, 366, 396],
      encaminhar: [7, 67, 127, 187, 247, 307, 367],
      agendar: [9, 69, 129, 189, 249, 309, 369],
      areaColega: [15, 195, 375],
      waFila: [9],
      waResumos: [],
      waEstado: [5],
      imagens: [60, 120, 180, 240, 300, 360],
      imagensAntigas: [61, 122, 183, 244, 305, 366],
      govbrConferir: [60, 120, 180, 240, 300, 360],
    });
  });

  it("skips an online-booking run within 55 s of the last one unless forced", async () => {
    const { r, vezes } = todas();
    r.iniciar();
    await vi.advanceTimersByTimeAsync(20 * S);
    await r.agora("agendar");
    await r.agora("agendar", true);
    await vi.advanceTimersByTimeAsync(50 * S);
    // forced at 20 s, so the tick at 69 s is too close
    expect(vezes.agendar).toEqual([9, 20]);
    await vi.advanceTimersByTimeAsync(60 * S);
    expect(vezes.agendar).toEqual([9, 20, 129]);
  });

  it("reads the account state on focus at most once a minute", async () => {
    const { r, vezes } = todas();
    r.iniciar();
    r.aoFocar();
    await vi.advanceTimersByTimeAsync(30 * S);
    r.aoFocar();
    await vi.advanceTimersByTimeAsync(31 * S);
    r.aoFocar();
    expect(vezes.contaEstado).toEqual([0, 61]);
  });

  it("pushes the WhatsApp queue 3 s and the digest 2.5 s after the last change", async () => {
    const { r, vezes } = todas();
    r.iniciar();
    await vi.advanceTimersByTimeAsync(20 * S);
    r.aposMudanca();
    await vi.advanceTimersByTimeAsync(2 * S);
    r.aposMudanca();
    await vi.advanceTimersByTimeAsync(5 * S);
    expect([vezes.waFila, vezes.waResumos]).toEqual([
      [9, 25],
      [24.5],
    ]);
  });

  it("skips a tick while the last run has not finished", async () => {
    const { amb } = montar();
    const r = new Rotinas(amb);
    let rodadas = 0;
    let terminar: () => void = () => {};
    r.definir("formularios", () => {
      rodadas++;
      return new Promise<void>((ok) => (terminar = ok));
    });
    r.iniciar();
    await vi.advanceTimersByTimeAsync(100 * S);
    expect(rodadas).toBe(1);
    terminar();
    await vi.advanceTimersByTimeAsync(30 * S);
    expect(rodadas).toBe(2);
  });

  it("runs once more after the run in progress when forced meanwhile, however often forced", async () => {
    const { amb } = montar();
    const r = new Rotinas(amb);
    const fins: (() => void)[] = [];
    r.definir("agendar", () => new Promise<void>((ok) => fins.push(ok)));
    const primeira = r.agora("agendar");
    const forcadas = [r.agora("agendar", true), r.agora("agendar", true)];
    void r.agora("agendar");
    expect(fins).toHaveLength(1);
    let feitas = 0;
    for (const f of forcadas) void f.then(() => feitas++);
    fins[0]!();
    await primeira;
    await vi.advanceTimersByTimeAsync(0);
    // the forced ones wait for a run that started after them
    expect(fins).toHaveLength(2);
    expect(feitas).toBe(0);
    fins[1]!();
    await Promise.all(forcadas);
    expect(fins).toHaveLength(2);
  });

  it("keeps going after a failed run, and stops when told", async () => {
    const { amb } = montar();
    const r = new Rotinas(amb);
    let rodadas = 0;
    r.definir("formularios", () => {
      rodadas++;
      throw new Error("falhou");
    });
    r.iniciar();
    await vi.advanceTimersByTimeAsync(66 * S);
    expect(rodadas).toBe(3);
    r.parar();
    await vi.advanceTimersByTimeAsync(600 * S);
    expect(rodadas).toBe(3);
  });
});

describe("pushes sent only when they differ", () => {
  it("sends again only after a change, or after a refusal", async () => {
    const m = montar();
    const enviar = postSeMudou(m.amb, "/whatsapp/fila");
    m.prog.ao("POST /whatsapp/fila", () => json({ ok: true }));
    const fila = { on: true, itens: [{ id: "a1" }], encRec: false };
    expect(await enviar(fila)).toBe(true);
    expect(await enviar({ ...fila })).toBe(false);
    m.prog.ao("POST /whatsapp/fila", () => texto("erro", 500));
    expect(await enviar({ ...fila, itens: [] })).toBe(false);
    m.prog.ao("POST /whatsapp/fila", () => json({ ok: true }));
    expect(await enviar({ ...fila, itens: [] })).toBe(true);
    expect(m.prog.feitos("POST /whatsapp/fila")).toHaveLength(3);
  });
});

describe("repeating until done", () => {
  it("stops at the first success, or gives up after the time given", async () => {
    const { amb } = montar();
    let n = 0;
    const feito = repetirPor(amb, 700, 60_000, () => ++n === 3);
    await vi.advanceTimersByTimeAsync(2100);
    expect(await feito).toBe(true);
    const nunca = repetirPor(amb, 700, 60_000, () => false);
    await vi.advanceTimersByTimeAsync(61_000);
    expect(await nunca).toBe(false);
  });
});
