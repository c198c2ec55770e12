import { describe, expect, it, vi } from "vitest";
import { COPIA, FILA } from "../armazenamento";
import { json, montar, relogioFalso, semResposta, texto, type Montagem } from "./apoio-teste";
import { MSG_FILA_PRESA, sairDaConta, sairEApagar } from "./conta-saida";
import { discoMudar } from "./disco";
import { ErroPedido } from "./pedidos";

const NOVO = "cd".repeat(32);

relogioFalso();

/** A page of folder c1 with one edit still to send, kept in local storage. */
function comEdicao(mudar: (m: Montagem) => void = (m) => m.prog.ao("POST /dados/mudar", () => json({ rev: 2, juntados: [] }))): Montagem {
  const m = montar();
  m.local.setItem("tavik-pasta", "c1");
  m.local.setItem(COPIA, JSON.stringify({ patients: {}, _salvo: 1 }));
  mudar(m);
  discoMudar(m.c, "patients", "p1", { id: "p1", nome: "Ana" });
  return m;
}

describe("signing out from the page", () => {
  it("sends the queue first, takes the new session secret and reloads on the folder of no account", async () => {
    const m = comEdicao();
    let trocandoNoPedido = false;
    m.prog.ao("POST /conta/sair", () => {
      // the program switches the folder before it answers: the window's rounds stop first
      trocandoNoPedido = m.c.PASTA.trocando;
      return json({ ok: true, k: NOVO });
    });
    const fim = sairDaConta(m.c);
    await vi.advanceTimersByTimeAsync(300);
    await fim;
    expect(m.prog.pedidos.map((p) => `${p.metodo} ${p.rota}`)).toEqual(["POST /dados/mudar", "POST /conta/sair"]);
    expect(m.sessao.getItem("tavik-sessao")).toBe(NOVO);
    expect(m.amb.fragmento()).toBe(`#k=${NOVO}`);
    expect([trocandoNoPedido, m.c.PASTA.trocando]).toEqual([true, true]);
    expect(m.pagina.recarregou).toBe(1);
  });

  it("keeps the account when the program refuses, with its sentence", async () => {
    const m = montar();
    m.prog.ao("POST /conta/sair", () => json({ erro: "Não consegui sair da conta neste computador (disco cheio). Nada foi mudado; tente de novo." }, 500));
    await expect(sairDaConta(m.c)).rejects.toThrow(/disco cheio/);
    expect(m.c.PASTA.trocando).toBe(false);
    expect(m.pagina.recarregou).toBe(0);
  });
});

describe("signing out with the data deleted from this computer", () => {
  const soAqui = {
    codigo: "so-aqui",
    motivo: "sem-copia",
    erro: "Esta conta não tem cópia na nuvem nem sincronização: os dados dela só existem neste computador (e nas cópias que você guardou). Ligue a cópia na nuvem em Configurações antes de apagar, ou use Sair sem apagar.",
  };

  it("gives the program's refusal when the data exist only here, then deletes with the user's second choice", async () => {
    const m = comEdicao();
    m.prog.ao("POST /conta/sair-apagar", (p) =>
      (p.corpo as { semCopia?: boolean }).semCopia ? json({ ok: true, k: NOVO, resta: true }) : json(soAqui, 409),
    );
    const primeiro = sairEApagar(m.c, false);
    await vi.advanceTimersByTimeAsync(300);
    expect(await primeiro).toEqual({ ok: false, ...soAqui });
    expect(m.c.PASTA.trocando).toBe(false);
    expect(m.local.getItem(COPIA)).not.toBeNull();

    expect(await sairEApagar(m.c, true)).toEqual({ ok: true, resta: true });
    expect(m.prog.feitos("POST /conta/sair-apagar").map((p) => p.corpo)).toEqual([{ confirmo: true }, { confirmo: true, semCopia: true }]);
    expect(m.c.PASTA.trocando).toBe(true);
    expect(m.sessao.getItem("tavik-sessao")).toBe(NOVO);
    // the browser's copy of the deleted data goes too
    expect([m.local.getItem(COPIA), m.local.getItem(FILA), m.local.getItem("tavik-pasta")]).toEqual([null, null, null]);
  });

  it("passes on the program's other refusals", async () => {
    const m = montar();
    m.prog.ao("POST /conta/sair-apagar", () => json({ codigo: "pendentes", n: 3, erro: "Ainda há mudanças deste computador para subir à nuvem." }, 409));
    expect(await sairEApagar(m.c, false)).toEqual({ ok: false, codigo: "pendentes", motivo: "", erro: "Ainda há mudanças deste computador para subir à nuvem." });
    m.prog.ao("POST /conta/sair-apagar", () => texto("erro interno do Tavik", 500));
    await expect(sairEApagar(m.c, false)).rejects.toBeInstanceOf(ErroPedido);
  });

  it("asks nothing of the program while this window's edits have not reached it", async () => {
    const m = comEdicao((m) => m.prog.ao("POST /dados/mudar", semResposta));
    const r = sairEApagar(m.c, true);
    await vi.advanceTimersByTimeAsync(10_500);
    expect(await r).toEqual({ ok: false, codigo: "fila", motivo: "", erro: MSG_FILA_PRESA });
    expect(m.prog.feitos("POST /conta/sair-apagar")).toEqual([]);
    expect(m.local.getItem(FILA)).not.toBeNull();
  });
});
