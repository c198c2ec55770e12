import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { Avisos, Redesenho } from "./desenho";

/** A page whose user may be typing; counts full draws and draws of the notices. */
function montar() {
  const p = { digitando: false, paginas: 0, avisos: [] as string[][] };
  const desenho = new Redesenho(
    () => p.paginas++,
    () => p.digitando,
  );
  const avisos = new Avisos(() => p.avisos.push(avisos.lista.map((a) => a.texto)), desenho);
  return { p, desenho, avisos };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the redraw rule", () => {
  it("holds a redraw while the user types and draws it once when the field is left", () => {
    const { p, desenho } = montar();
    p.digitando = true;
    desenho.pedir();
    desenho.pedir();
    desenho.liberar();
    expect(p.paginas).toBe(0);
    p.digitando = false;
    desenho.liberar();
    desenho.liberar();
    expect(p.paginas).toBe(1);
  });

  it("draws at once when nobody types, and a direct draw settles a held one", () => {
    const { p, desenho } = montar();
    desenho.pedir();
    expect(p.paginas).toBe(1);
    p.digitando = true;
    desenho.pedir();
    desenho.agora();
    p.digitando = false;
    desenho.liberar();
    expect(p.paginas).toBe(2);
  });
});

describe("notices", () => {
  it("show at once while the user types, but the page is not drawn over the field", () => {
    const { p, desenho, avisos } = montar();
    p.digitando = true;
    avisos.avisar("Atenção: não consegui gravar", 8000);
    expect(p.avisos).toEqual([["Atenção: não consegui gravar"]]);
    expect(p.paginas).toBe(0);
    // going away redraws the notices alone
    vi.advanceTimersByTime(8000);
    expect(p.avisos.at(-1)).toEqual([]);
    expect(p.paginas).toBe(0);
    p.digitando = false;
    desenho.liberar();
    expect(p.paginas).toBe(1);
  });

  it("draw the page when nobody types, and leave after their own time, in order", () => {
    const { p, avisos } = montar();
    avisos.avisar("um", 4000);
    avisos.avisar("dois");
    expect(p.paginas).toBe(2);
    vi.advanceTimersByTime(4000);
    expect(p.avisos.at(-1)).toEqual(["dois"]);
    vi.advanceTimersByTime(4000);
    expect(p.avisos.at(-1)).toEqual([]);
    expect(p.paginas).toBe(2);
  });

  it("run their action once from the button, and the notice goes", () => {
    const { avisos } = montar();
    const f = vi.fn();
    avisos.avisar("Tema escuro escolhido.", 8000, { rotulo: "Desfazer", f });
    const [a] = avisos.lista;
    avisos.acionar(a!.id);
    avisos.acionar(a!.id);
    expect(f).toHaveBeenCalledTimes(1);
    expect(avisos.lista).toEqual([]);
  });
});
