import { describe, expect, it, vi } from "vitest";
import { paraBase64 } from "../registros/base64";
import { abrirProtegido, lerArquivoCopia } from "../registros/restaurar";
import { conferirJSON } from "../testes/conferir-json";
import { json, montar, relogioFalso, semResposta, T0, texto, type Montagem } from "./apoio-teste";
import { backupAoFechar, backupLogo, momentoBackup } from "./backup";
import { guardarChaveCopias } from "./chave-copias";

const S = 1000;
const MIN = 300 * S;

relogioFalso();

function pagina(): Montagem {
  const m = montar();
  m.c.db.patients.p1 = { id: "p1", nome: "Ana" };
  m.prog.ao("POST /backup", () => texto("ok"));
  return m;
}

const postados = (m: Montagem) => m.prog.feitos("POST /backup");

describe("when the backup runs", () => {
  it.each([
    ["the first change, long after the last backup", { desde: 0, ult: -10 * MIN }, 0, 20 * S],
    ["a change 20 s before the deadline of the first", { desde: 0, ult: -10 * MIN }, 300 * S, 320 * S],
    ["a change past that deadline", { desde: 0, ult: -10 * MIN }, 310 * S, 320 * S],
    ["a change right after a backup", { desde: 10 * S, ult: 0 }, 10 * S, MIN],
    ["a change long after the first one, right after a backup", { desde: 10 * S, ult: 0 }, 200 * S, MIN],
    ["first change well before the last backup", { desde: -MIN, ult: -20 * S }, 0, 280 * S],
  ])("%s", (_, b, agora, quando) => {
    expect(momentoBackup({ ...b, MIN }, agora)).toBe(quando);
  });

  /** Changes at the given seconds; answers the seconds at which backups went. */
  async function rodar(mudancas: number[], ate: number): Promise<number[]> {
    const m = pagina();
    const quando: number[] = [];
    m.prog.ao("POST /backup", () => (quando.push((Date.now() - T0) / S), texto("ok")));
    let t = 0;
    for (const s of mudancas) {
      await vi.advanceTimersByTimeAsync(s * S - t);
      t = s * S;
      backupLogo(m.c);
    }
    await vi.advanceTimersByTimeAsync(ate * S - t);
    return quando;
  }

  it.each([
    ["one change", [0], 600, [20]],
    ["a burst of typing", [0, 5, 10, 15], 600, [35]],
    ["steady changes every 10 s", Array.from({ length: 61 }, (_, i) => i * 10), 700, [320, 620]],
    ["a change right after a backup waits for the 5 minutes", [0, 30], 600, [20, 320]],
  ])("%s", async (_, mudancas, ate, esperado) => {
    expect(await rodar(mudancas, ate)).toEqual(esperado);
  });
});

describe("what the backup posts", () => {
  it("the plain document without a security password", async () => {
    const m = pagina();
    backupLogo(m.c);
    await vi.advanceTimersByTimeAsync(20 * S);
    const [p] = postados(m);
    expect(p!.corpo).toMatchObject({ formato: "tavik-backup", versao: 1, dados: { patients: { p1: { nome: "Ana" } } } });
    expect(p!.cabecalhos["x-tavik"]).toBe(m.c.segredo);
    expect(m.c.BKP).toMatchObject({ sujo: false, ult: T0 + 20 * S, estado: "" });
  });

  it("with a security password, the protected document, which opens with the password", async () => {
    const m = pagina();
    const sal = paraBase64(new Uint8Array(16).fill(3));
    const seguranca = { senha: { s: "x", it: 210000, h: "y" }, copia: { s: sal, it: 1000 } };
    m.c.db.config.seguranca = seguranca;
    await guardarChaveCopias(m.local, m.cofre, "uma frase bem comprida", seguranca);
    backupLogo(m.c);
    await vi.advanceTimersByTimeAsync(20 * S);
    // the encryption runs outside the timers
    await vi.waitFor(() => expect(postados(m)).toHaveLength(1));
    const corpo = postados(m)[0]!.init!.body as string;
    expect(conferirJSON(new TextEncoder().encode(corpo))).toBeNull();
    expect(corpo.slice(0, 200)).toContain('"tavik-backup-cripto"');
    const arq = lerArquivoCopia(corpo);
    if (!("protegido" in arq)) throw new Error("not protected");
    const aberto = await abrirProtegido(arq.protegido, { pedirSenha: async () => "uma frase bem comprida" });
    expect(aberto).toMatchObject({ patients: { p1: { nome: "Ana" } } });
  });

  it("waits without an error when the password was not typed on this computer", async () => {
    const m = pagina();
    m.c.db.config.seguranca = { senha: { s: "x", it: 210000, h: "y" }, copia: { s: "c2FsdA==", it: 1000 } };
    backupLogo(m.c);
    await vi.advanceTimersByTimeAsync(20 * S);
    expect(postados(m)).toEqual([]);
    expect(m.c.BKP).toMatchObject({ sujo: true, desde: T0, estado: "" });
    // nor may it go out plain by beacon
    backupAoFechar(m.c);
    expect(m.beacons).toEqual([]);
  });

  it.each([
    ["the program's text on a refusal", () => texto("a cópia chegou incompleta e não foi gravada; as cópias anteriores continuam guardadas\n", 400), "a cópia chegou incompleta e não foi gravada; as cópias anteriores continuam guardadas"],
    ["its own words when the program does not answer", semResposta, "a cópia não chegou ao programa do Tavik; as cópias anteriores continuam guardadas"],
  ])("a failure keeps the backup pending and shows %s", async (_, resposta, estado) => {
    const m = pagina();
    m.prog.ao("POST /backup", resposta);
    backupLogo(m.c);
    await vi.advanceTimersByTimeAsync(20 * S);
    expect(m.c.BKP).toMatchObject({ sujo: true, desde: T0, ult: 0, estado });
  });

  it("a change made while the backup is on its way makes the next one due", async () => {
    const m = pagina();
    let responder: (r: Response) => void = () => {};
    m.prog.ao("POST /backup", () => new Promise<Response>((ok) => (responder = ok)));
    backupLogo(m.c);
    await vi.advanceTimersByTimeAsync(20 * S);
    backupLogo(m.c);
    responder(texto("ok"));
    await vi.advanceTimersByTimeAsync(0);
    expect(m.c.BKP).toMatchObject({ sujo: true, desde: T0 + 20 * S, ult: T0 + 20 * S });
    m.prog.ao("POST /backup", () => json({}));
    await vi.advanceTimersByTimeAsync(MIN);
    expect(postados(m)).toHaveLength(2);
  });

  it.each([
    ["no account is open", { id: "-" }],
    ["the account is switching", { trocando: true }],
  ])("does nothing while %s", async (_, pasta) => {
    const m = pagina();
    Object.assign(m.c.PASTA, pasta);
    backupLogo(m.c);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    backupAoFechar(m.c);
    expect(postados(m)).toEqual([]);
    expect(m.beacons).toEqual([]);
  });
});

describe("the beacon on close", () => {
  it("sends unsaved changes with the secret and the folder in the query", () => {
    const m = pagina();
    backupLogo(m.c);
    backupAoFechar(m.c);
    expect(m.beacons).toHaveLength(1);
    const { url, corpo } = m.beacons[0]!;
    expect(url).toBe(`/backup?k=${m.c.segredo}&pasta=c1`);
    expect(JSON.parse(corpo)).toMatchObject({ formato: "tavik-backup", dados: { patients: { p1: { nome: "Ana" } } } });
    expect(m.c.BKP.sujo).toBe(false);
    // nothing left: a second hide sends nothing
    backupAoFechar(m.c);
    expect(m.beacons).toHaveLength(1);
  });

  it("sends nothing without changes or without a session secret", () => {
    const m = pagina();
    backupAoFechar(m.c);
    const sem = montar({ segredo: "" });
    backupLogo(sem.c);
    backupAoFechar(sem.c);
    expect([...m.beacons, ...sem.beacons]).toEqual([]);
  });
});
