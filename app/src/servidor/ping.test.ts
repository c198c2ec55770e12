import { describe, expect, it, vi } from "vitest";
import { montar, relogioFalso, semResposta, texto, type Montagem } from "./apoio-teste";
import { iniciarPing, pingAgora } from "./ping";

relogioFalso();

function pagina(): Montagem {
  const m = montar();
  m.prog.ao("GET /tavik-ping", () => texto("tavik"));
  return m;
}
const pings = (m: Montagem) => m.prog.feitos("GET /tavik-ping").length;

describe("the liveness ping", () => {
  it("asks at start and every 15 s, without the cache", async () => {
    const m = pagina();
    iniciarPing(m.c);
    await vi.advanceTimersByTimeAsync(45_000);
    expect(pings(m)).toBe(4);
    expect(m.prog.pedidos[0]!.init!.cache).toBe("no-store");
    expect(m.c.sobreposicao).toBeNull();
  });

  it.each([
    ["no answer", semResposta],
    ["another program's answer", () => texto("nginx")],
    ["an error status", () => texto("tavik", 500)],
  ])("shows the closed overlay after two failures in a row, 2 s apart: %s", async (_, resposta) => {
    const m = pagina();
    m.prog.ao("GET /tavik-ping", resposta);
    await pingAgora(m.c);
    expect(m.c.sobreposicao).toBeNull();
    await vi.advanceTimersByTimeAsync(1999);
    expect(pings(m)).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(pings(m)).toBe(2);
    expect(m.c.sobreposicao).toMatchObject({ tipo: "fechado", titulo: "O Tavik foi fechado", botao: "Fechar esta janela" });
    expect(m.pagina.desenhos).toBe(1);
  });

  it("forgives one failure when the next ping answers", async () => {
    const m = pagina();
    m.prog.ao("GET /tavik-ping", semResposta);
    await pingAgora(m.c);
    m.prog.ao("GET /tavik-ping", () => texto("tavik"));
    await vi.advanceTimersByTimeAsync(2000);
    m.prog.ao("GET /tavik-ping", semResposta);
    await pingAgora(m.c);
    expect(m.c.sobreposicao).toBeNull();
  });

  it("closes the window and reloads the page 800 ms after the program answers again", async () => {
    const m = pagina();
    m.prog.ao("GET /tavik-ping", semResposta);
    iniciarPing(m.c);
    await vi.advanceTimersByTimeAsync(2000);
    expect(m.c.sobreposicao?.tipo).toBe("fechado");
    m.prog.ao("GET /tavik-ping", () => texto("tavik"));
    await pingAgora(m.c);
    expect(m.pagina.fechou).toBe(1);
    await vi.advanceTimersByTimeAsync(799);
    expect(m.pagina.recarregou).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(m.pagina.recarregou).toBe(1);
    // later pings do not start another reload
    await vi.advanceTimersByTimeAsync(30_000);
    expect([m.pagina.fechou, m.pagina.recarregou]).toEqual([1, 1]);
  });
});
