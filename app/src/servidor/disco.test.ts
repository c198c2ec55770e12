import { describe, expect, it, vi } from "vitest";
import { json, montar, relogioFalso, semResposta, T0, texto, type Montagem } from "./apoio-teste";
import { discoEnviar, discoGravar, discoMudar } from "./disco";
import { lerFila, type Fila } from "./fila";
import { redeIniciar } from "./rede";
import { FILA as CHAVE_FILA } from "../armazenamento";

const ana = (tel: string) => ({ id: "p1", nome: "Ana Souza", tel });
const recebido = JSON.stringify(ana("0"));

relogioFalso();

/** A page that received p1 from the program at revision 10. */
function pagina(): Montagem {
  const m = montar();
  m.c.db.patients.p1 = ana("0");
  m.c.bases.set("patients/p1", recebido);
  m.c.RD.rev = 10;
  return m;
}

const filaGuardada = (m: Montagem): Fila => lerFila(m.local.getItem(CHAVE_FILA));
const enviados = (m: Montagem) => m.prog.feitos("POST /dados/mudar").map((p) => p.corpo);

describe("sending the queue", () => {
  it("waits 250 ms after the last change and sends the changes together, with their bases", async () => {
    const m = pagina();
    m.prog.ao("POST /dados/mudar", () => json({ rev: 11, juntados: [] }));
    discoMudar(m.c, "patients", "p1", ana("1"));
    await vi.advanceTimersByTimeAsync(200);
    discoMudar(m.c, "appts", "a1", { id: "a1", pid: "p1" });
    await vi.advanceTimersByTimeAsync(200);
    expect(enviados(m)).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect(enviados(m)).toEqual([
      {
        salvo_em: T0 + 450,
        mudancas: [
          { k: "patients", id: "p1", v: ana("1"), v0: ana("0") },
          { k: "appts", id: "a1", v: { id: "a1", pid: "p1" } },
        ],
      },
    ]);
    const p = m.prog.feitos("POST /dados/mudar")[0]!;
    expect(p.cabecalhos["x-tavik"]).toBe(m.c.segredo);
    expect(p.cabecalhos["x-tavik-pasta"]).toBe("c1");
    expect(m.c.RD.rev).toBe(11);
    expect(m.local.getItem(CHAVE_FILA)).toBeNull();
    expect(m.c.bases.get("patients/p1")).toBe(JSON.stringify(ana("1")));
  });

  it("keeps a failed send queued, says so once, and tries again every 5 s", async () => {
    const m = pagina();
    m.prog.ao("POST /dados/mudar", () => texto("não consegui gravar os dados: disco cheio\n", 500));
    discoMudar(m.c, "patients", "p1", ana("1"));
    await vi.advanceTimersByTimeAsync(250);
    expect(m.pagina.avisos).toEqual([
      {
        texto: "Atenção: não consegui gravar os dados no computador (não consegui gravar os dados: disco cheio). Não feche o Tavik; tentando de novo…",
        ms: 8000,
      },
    ]);
    expect(filaGuardada(m)).toEqual({ "patients/p1": { k: "patients", id: "p1", v: ana("1"), v0: recebido } });

    m.prog.ao("POST /dados/mudar", semResposta);
    await vi.advanceTimersByTimeAsync(5000);
    expect(enviados(m)).toHaveLength(2);
    expect(m.pagina.avisos).toHaveLength(1);
    expect(m.c.RD.erro).toBe("Failed to fetch");

    m.prog.ao("POST /dados/mudar", () => json({ rev: 11, juntados: [] }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(enviados(m)).toHaveLength(3);
    expect(m.pagina.avisos.at(-1)).toEqual({ texto: "Dados gravados de novo no computador.", ms: undefined });
    expect(m.c.RD.erro).toBe("");
    expect(m.local.getItem(CHAVE_FILA)).toBeNull();
  });

  it("once the program runs another session, leaves local storage to the window that has it now", async () => {
    const m = pagina();
    m.prog.ao("POST /dados/mudar", () => texto("proibido\n", 403));
    discoMudar(m.c, "patients", "p1", ana("1"));
    await vi.advanceTimersByTimeAsync(250);
    expect(filaGuardada(m)).toEqual({ "patients/p1": { k: "patients", id: "p1", v: ana("1"), v0: recebido } });
    // the program's new window sent that queue and emptied it
    m.local.removeItem(CHAVE_FILA);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(enviados(m)).toHaveLength(4);
    expect(m.local.getItem(CHAVE_FILA)).toBeNull();
    expect(Object.keys(m.c.RD.fila)).toEqual(["patients/p1"]);
  });

  it("replays an unconfirmed send with its own base before the newer edit made during it", async () => {
    const m = pagina();
    let falhar: (e: Error) => void = () => {};
    m.prog.ao("POST /dados/mudar", () => new Promise<Response>((_, f) => (falhar = f)));
    discoMudar(m.c, "patients", "p1", ana("1"));
    await vi.advanceTimersByTimeAsync(250);
    discoMudar(m.c, "patients", "p1", ana("2"));
    falhar(new TypeError("Failed to fetch"));
    m.prog.ao("POST /dados/mudar", () => json({ rev: m.c.RD.rev + 1, juntados: [] }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(enviados(m).slice(1)).toEqual([
      { salvo_em: expect.any(Number), mudancas: [{ k: "patients", id: "p1", v: ana("1"), v0: ana("0") }] },
      { salvo_em: expect.any(Number), mudancas: [{ k: "patients", id: "p1", v: ana("2"), v0: ana("1") }] },
    ]);
    expect(m.c.RD.rev).toBe(12);
  });

  it("lets an edit made after a failure take the failed change's place, from the same base", async () => {
    const m = pagina();
    m.prog.ao("POST /dados/mudar", semResposta);
    discoMudar(m.c, "patients", "p1", ana("1"));
    await vi.advanceTimersByTimeAsync(250);
    discoMudar(m.c, "patients", "p1", ana("2"));
    m.prog.ao("POST /dados/mudar", () => json({ rev: 11, juntados: [] }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(enviados(m).slice(1)).toEqual([
      { salvo_em: expect.any(Number), mudancas: [{ k: "patients", id: "p1", v: ana("2"), v0: ana("0") }] },
    ]);
  });

  it("keeps a newer edit queued when the answer to the older one arrives, with the in-flight value as base", async () => {
    const m = pagina();
    let responder: (r: Response) => void = () => {};
    m.prog.ao("POST /dados/mudar", () => new Promise<Response>((ok) => (responder = ok)));
    discoMudar(m.c, "patients", "p1", ana("1"));
    await vi.advanceTimersByTimeAsync(250);
    m.c.db.patients.p1 = ana("2");
    discoMudar(m.c, "patients", "p1", ana("2"));
    // the in-flight change survives a reload as the ante of the newer one
    expect(filaGuardada(m)["patients/p1"]).toEqual({
      k: "patients",
      id: "p1",
      v: ana("2"),
      v0: JSON.stringify(ana("1")),
      ante: { k: "patients", id: "p1", v: ana("1"), v0: recebido },
    });
    m.prog.ao("POST /dados/mudar", () => json({ rev: 12, juntados: [] }));
    responder(json({ rev: 11, juntados: [{ k: "patients", id: "p1", v: { ...ana("1"), obs: "de outro lugar" } }] }));
    await vi.advanceTimersByTimeAsync(0);
    // the merged older version did not replace the newer edit on the screen
    expect(m.c.db.patients.p1!.tel).toBe("2");
    await vi.advanceTimersByTimeAsync(250);
    expect(enviados(m)[1]).toEqual({ salvo_em: expect.any(Number), mudancas: [{ k: "patients", id: "p1", v: ana("2"), v0: ana("1") }] });
  });

  it("takes merged records, and tells the user of a patient deleted elsewhere", async () => {
    const m = pagina();
    m.c.db.patients.p2 = { id: "p2", nome: "Bia" };
    m.prog.ao("POST /dados/mudar", () =>
      json({
        rev: 11,
        juntados: [
          { k: "patients", id: "p1", v: null },
          { k: "patients", id: "p2", v: { id: "p2", nome: "Bia", tel: "9" } },
        ],
      }),
    );
    discoMudar(m.c, "patients", "p1", ana("1"));
    discoMudar(m.c, "patients", "p2", { id: "p2", nome: "Bia", obs: "x" });
    await vi.advanceTimersByTimeAsync(250);
    expect(m.c.db.patients.p1).toBeUndefined();
    expect(m.c.db.patients.p2).toMatchObject({ id: "p2", nome: "Bia", tel: "9" });
    expect(m.pagina.avisos).toEqual([{ texto: "Ana Souza foi excluído em outro aparelho. A mudança feita aqui não foi aplicada.", ms: undefined }]);
    expect(m.pagina.mudancas).toBe(1);
  });

  it("on a station, shows itself offline and says so in the station's words", async () => {
    const m = pagina();
    m.c.RD.papel = "estacao";
    m.prog.ao("POST /dados/mudar", () => texto("proibido\n", 502));
    discoMudar(m.c, "patients", "p1", ana("1"));
    await vi.advanceTimersByTimeAsync(250);
    expect(m.c.RD.online).toBe(false);
    expect(m.pagina.avisos).toEqual([{ texto: "Sem ligação com a base: o que você mudar fica guardado aqui e vai quando ela voltar.", ms: 8000 }]);
    m.prog.ao("POST /dados/mudar", () => json({ rev: 11, juntados: [] }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(m.c.RD.online).toBe(true);
    expect(m.pagina.avisos.at(-1)!.texto).toBe("Ligado de novo à base; o que ficou pendente foi enviado.");
  });

  it.each([
    ["no account is open", { id: "-", trocando: false }],
    ["the account is switching", { id: "c1", trocando: true }],
  ])("sends nothing while %s", async (_, pasta) => {
    const m = pagina();
    Object.assign(m.c.PASTA, pasta);
    m.prog.ao("POST /dados/mudar", () => json({ rev: 11, juntados: [] }));
    discoMudar(m.c, "patients", "p1", ana("1"));
    await vi.advanceTimersByTimeAsync(10_000);
    await discoEnviar(m.c);
    expect(enviados(m)).toEqual([]);
  });
});

describe("sending the whole data set", () => {
  const corpos = (m: Montagem) => m.prog.feitos("POST /dados").map((p) => p.corpo);

  it("posts the seven collections and makes them the merge bases", async () => {
    const m = pagina();
    m.prog.ao("POST /dados", () => json({ ok: true, rev: 20 }));
    discoGravar(m.c);
    await vi.advanceTimersByTimeAsync(0);
    expect(corpos(m)).toEqual([
      {
        formato: "tavik-dados",
        versao: 1,
        salvo_em: T0,
        dados: { patients: { p1: ana("0") }, appts: {}, config: {}, fin: {}, wa: {}, mat: {}, acessos: {} },
      },
    ]);
    expect(m.c.bases.get("patients/p1")).toBe(JSON.stringify(ana("0")));
    // what the page changes after the send is not what the program holds
    m.c.db.patients.p2 = { id: "p2", nome: "Bia" } as never;
    expect(m.c.bases.has("patients/p2")).toBe(false);
  });

  it("shows a refusal for 15 s and does not repeat it", async () => {
    const m = pagina();
    const recusa = "O Tavik não gravou: esta troca dos dados apagaria 5 de 9 registros de uma vez";
    m.prog.ao("POST /dados", () => texto(recusa + "\n", 409));
    discoGravar(m.c);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(corpos(m)).toHaveLength(1);
    expect(m.pagina.avisos).toEqual([{ texto: recusa, ms: 15_000 }]);

    m.prog.ao("POST /dados", () => texto("", 409));
    discoGravar(m.c);
    await vi.advanceTimersByTimeAsync(0);
    expect(m.pagina.avisos.at(-1)).toEqual({ texto: "O Tavik não gravou esta troca dos dados.", ms: 15_000 });
  });

  it("retries other failures after 5 s, saying so once, and the newest data goes", async () => {
    const m = pagina();
    m.prog.ao("POST /dados", semResposta);
    discoGravar(m.c);
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(5000);
    expect(m.pagina.avisos).toHaveLength(1);
    m.c.db.patients.p2 = { id: "p2", nome: "Bia" };
    discoGravar(m.c);
    m.prog.ao("POST /dados", () => json({ ok: true, rev: 30 }));
    await vi.advanceTimersByTimeAsync(5000);
    const ultimo = corpos(m).at(-1) as { dados: { patients: object } };
    expect(Object.keys(ultimo.dados.patients)).toEqual(["p1", "p2"]);
    expect(corpos(m)).toHaveLength(3);
    expect(m.pagina.avisos.map((a) => a.texto)).toEqual([
      "Atenção: não consegui gravar os dados no computador (Failed to fetch). Não feche o Tavik; tentando de novo…",
      "Dados gravados de novo no computador.",
    ]);
  });
});

describe("a window left open across a restart of the program", () => {
  /** The restarted program took a new secret: every guarded route refuses this window's. */
  function reiniciado(m: Montagem): void {
    for (const rota of ["POST /dados/mudar", "POST /dados", "GET /sistema/sessao", "GET /dados/mudancas"])
      m.prog.ao(rota, () => texto("proibido\n", 403));
  }

  it.each([
    ["a queued change", (m: Montagem) => discoMudar(m.c, "patients", "p1", ana("1")), "POST /dados/mudar"],
    ["the whole data set", (m: Montagem) => discoGravar(m.c), "POST /dados"],
  ])("shows the session overlay after %s is refused, and neither retries nor promises to", async (_, gravar, rota) => {
    const m = pagina();
    m.c.RD.sinc = true;
    redeIniciar(m.c);
    const filaAntes = m.local.getItem(CHAVE_FILA);
    reiniciado(m);
    gravar(m);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(m.prog.feitos(rota)).toHaveLength(1);
    expect(m.c.sobreposicao).toMatchObject({ tipo: "sessao", titulo: "Abra o Tavik pelo atalho" });
    expect(m.pagina.sobreposicoes.at(-1)?.tipo).toBe("sessao");
    expect(m.pagina.avisos).toEqual([]);
    // the change poll stops as well, and the browser copy and queue are left to the new window
    expect(m.prog.feitos("GET /dados/mudancas").length).toBeLessThanOrEqual(1);
    if (rota === "POST /dados") expect(m.local.getItem(CHAVE_FILA)).toBe(filaAntes);
    else expect(filaGuardada(m)).toEqual({ "patients/p1": { k: "patients", id: "p1", v: ana("1"), v0: recebido } });
    discoMudar(m.c, "patients", "p1", ana("2"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(m.prog.feitos(rota)).toHaveLength(1);
    expect(filaGuardada(m)["patients/p1"]?.v ?? null).toEqual(rota === "POST /dados" ? null : ana("1"));
  });

  it("keeps trying a 403 that is not about the session, saying so once", async () => {
    const m = pagina();
    m.prog.ao("POST /dados/mudar", () => json({ erro: "Só o titular da conta muda isto.", codigo: "so-titular" }, 403));
    m.prog.ao("GET /sistema/sessao", () => json({ ok: true }));
    discoMudar(m.c, "patients", "p1", ana("1"));
    await vi.advanceTimersByTimeAsync(10_250);
    expect(enviados(m)).toHaveLength(3);
    expect(m.c.sobreposicao).toBeNull();
    expect(m.pagina.avisos).toHaveLength(1);
  });
});
