import { describe, expect, it, vi } from "vitest";
import type { Obj } from "../registros/json";
import { json, montar, relogioFalso, T0, texto, type Montagem } from "./apoio-teste";
import { loadDesktop } from "./carregar";
import { concluirEncaminhamento, guardarEncaminhamento, lerRecebidos, recebidosAgora, rodadaEncaminhar, registrarNoPaciente, SEM_NOME, type RecebidoEnc } from "./encaminhar-receber";

relogioFalso();

const recebidoCru = (id: string, extra: Obj = {}): Obj => ({
  id,
  codigo: "K7Q2",
  recebido: "2025-03-10T11:00:00-03:00",
  colega: "Dra. Rita",
  link: "L1",
  dados: {
    paciente: { nome: "João Souza", tel: "81999990000", nasc: "1980-05-02" },
    colega: { nome: "Dra. Rita", tel: "5581988887777" },
    motivo: "Canal",
    dente: "36",
    obs: "dor à noite",
    avisar: true,
  },
  imagens: [
    { arq: "img0.jpg", nome: "a.jpg" },
    { arq: "img1.png", nome: "b.png" },
  ],
  ...extra,
});
const rec = (extra: Obj = {}): RecebidoEnc => lerRecebidos({ recebidos: [recebidoCru("e1", extra)] })[0]!;

describe("registering a referral into a patient", () => {
  it("makes a pre-registration with the referral, the colleague and the chief complaint", () => {
    const r = registrarNoPaciente(undefined, rec(), "p9", T0);
    expect(r).toEqual({
      pac: {
        id: "p9",
        nome: "João Souza",
        tel: "81999990000",
        nasc: "1980-05-02",
        created: T0,
        origem: "encaminhamento",
        encaminhado: "Dra. Rita",
        encTel: "5581988887777",
        encQR: {
          codigo: "K7Q2", recebido: "2025-03-10T11:00:00-03:00", motivo: "Canal", dente: "36", obs: "dor à noite",
          colega: "Dra. Rita", colegaTel: "5581988887777", avisar: true, eid: "e1", link: "L1",
        },
        anamnese: { queixa: "Encaminhado por Dra. Rita: Canal, dente 36, dor à noite" },
      },
    });
  });

  it("gives an existing patient only what it lacks and keeps a chief complaint already written", () => {
    const pac = { id: "p1", nome: "João S.", tel: "", origem: "indicacao", anamnese: { queixa: "Sensibilidade", alergia: "não" } };
    const r = registrarNoPaciente(pac, rec(), "x", T0);
    if (!("pac" in r)) throw new Error(r.erro);
    expect(r.pac).toMatchObject({ id: "p1", nome: "João S.", tel: "81999990000", origem: "indicacao", anamnese: { queixa: "Sensibilidade", alergia: "não" } });
  });

  it("moves an earlier referral of another reception to the list of earlier ones, the last 20", () => {
    const antigos = Array.from({ length: 20 }, (_, i) => ({ recebido: `r${i}`, colegaTel: "1" }));
    const pac = { id: "p1", nome: "João", encQR: { recebido: "velho", colegaTel: "2" }, encAnt: antigos };
    const r = registrarNoPaciente(pac, rec(), "x", T0);
    if (!("pac" in r)) throw new Error(r.erro);
    const ant = r.pac.encAnt as Obj[];
    expect(ant).toHaveLength(20);
    expect(ant[0]!.recebido).toBe("r1");
    expect(ant.at(-1)).toEqual({ recebido: "velho", colegaTel: "2" });
    // the same referral registered again does not duplicate itself
    const deNovo = registrarNoPaciente(r.pac, rec(), "x", T0);
    if (!("pac" in deNovo)) throw new Error(deNovo.erro);
    expect(deNovo.pac.encAnt).toEqual(ant);
  });

  it.each([{ nome: "" }, { nome: "   " }])("refuses a referral without the patient's name (%j)", (p) => {
    const r = rec({ dados: { paciente: p, colega: { nome: "Rita" } } });
    expect(registrarNoPaciente(undefined, r, "x", T0)).toEqual({ erro: SEM_NOME });
  });

  it("keeps a birth date only when it is a date", () => {
    const r = rec({ colega: "", dados: { paciente: { nome: "Ana", nasc: "ontem" } } });
    const f = registrarNoPaciente(undefined, r, "p2", T0);
    if (!("pac" in f)) throw new Error(f.erro);
    expect(f.pac.nasc).toBeUndefined();
    expect(f.pac.encaminhado).toBe("colega");
  });
});

function programa(m: Montagem, imagem: (arq: string) => Response): void {
  m.prog
    .ao("GET /encaminhar/imagem", (p) => imagem(p.consulta.get("arq")!))
    .ao("POST /tomografias/arquivo", () => texto("ok\n"))
    .ao("POST /encaminhar/concluir", () => json({ ok: true }))
    .ao("POST /dados/mudar", () => json({ rev: 2, juntados: [] }));
}

describe("storing the referral's images", () => {
  it("uploads each image to one exam, adds periapical radiographs on the tooth and concludes", async () => {
    const m = montar();
    const bytes: Record<string, Uint8Array<ArrayBuffer>> = { "img0.jpg": new Uint8Array([0xff, 0xd8, 0xff, 1]), "img1.png": new Uint8Array([0x89, 0x50, 0x4e, 0x47]) };
    programa(m, (arq) => new Response(bytes[arq]));
    const r = await guardarEncaminhamento(m.c, rec(), undefined);
    if ("erro" in r) throw new Error(r.erro);
    expect(r.faltaram).toBe(0);
    const ups = m.prog.feitos("POST /tomografias/arquivo");
    expect(ups.map((u) => [u.consulta.get("n"), u.consulta.get("nome")])).toEqual([["0", "img0.jpg"], ["1", "img1.png"]]);
    const ex = ups[0]!.consulta.get("ex")!;
    expect(ex).toMatch(/^[a-z0-9][a-z0-9_-]{3,40}$/);
    expect(ups[1]!.consulta.get("ex")).toBe(ex);
    expect(ups.map((u) => [...new Uint8Array(u.init!.body as ArrayBuffer)])).toEqual([[...bytes["img0.jpg"]!], [...bytes["img1.png"]!]]);
    const pac = m.c.db.patients[r.pid] as unknown as Obj;
    expect(pac.rx).toEqual([
      expect.objectContaining({ ex, n: 0, nome: "img0.jpg", desc: "Periapical", dente: "36", data: "2025-03-10" }),
      expect.objectContaining({ ex, n: 1, nome: "img1.png", desc: "Periapical", dente: "36" }),
    ]);
    expect(m.prog.feitos("POST /encaminhar/concluir").map((p) => p.corpo)).toEqual([{ id: "e1" }]);
  });

  it("keeps the program's copy when an image could not be stored, and says how many", async () => {
    const m = montar();
    programa(m, (arq) => (arq === "img1.png" ? texto("não encontrada\n", 404) : new Response(new Uint8Array([1]))));
    const r = await guardarEncaminhamento(m.c, rec({ dados: { paciente: { nome: "Ana" }, dente: "36 e 37" } }), undefined);
    if ("erro" in r) throw new Error(r.erro);
    expect(r.faltaram).toBe(1);
    const rx = (m.c.db.patients[r.pid] as unknown as Obj).rx as Obj[];
    expect(rx).toHaveLength(1);
    expect(rx[0]!.dente).toBeUndefined();
    expect(m.prog.feitos("POST /encaminhar/concluir")).toHaveLength(0);
  });

  it("stores nothing for a referral without the patient's name", async () => {
    const m = montar();
    programa(m, () => new Response(new Uint8Array([1])));
    expect(await guardarEncaminhamento(m.c, rec({ dados: { paciente: {} } }), undefined)).toEqual({ erro: SEM_NOME });
    expect(m.prog.pedidos).toHaveLength(0);
    expect(m.c.db.patients).toEqual({});
  });
});

describe("the referral poll", () => {
  it("asks 7 s after start and then every 60 s, telling each new referral once", async () => {
    const m = montar();
    let recebidos = [recebidoCru("e1")];
    m.prog
      .ao("GET /rede/estado", () => json({ papel: "" }))
      .ao("GET /dados", () => json({ rev: 1, dados: { patients: {} } }, 200, { "X-Tavik-Pasta": "c1" }))
      .ao("GET /conta/estado", () => json({ pasta: "c1", liberado: true }))
      .ao("GET /dados/mudancas", () => json({ rev: 1, tudo: false, mudancas: [] }))
      .ao("GET /encaminhar/estado", () => json({ conta: true, links: [], recebidos, avisos: null }));
    await loadDesktop(m.c);
    const avisos = () => m.pagina.avisos.map((a) => a.texto).filter((t) => t.startsWith("Encaminhamento"));
    await vi.advanceTimersByTimeAsync(6999);
    expect(m.prog.feitos("GET /encaminhar/estado")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(m.prog.feitos("GET /encaminhar/estado")).toHaveLength(1);
    expect(avisos()).toEqual(["Encaminhamento de Dra. Rita: João Souza"]);
    recebidos = [recebidoCru("e1"), recebidoCru("e2", { colega: "Dr. Caio", dados: { paciente: { nome: "Lia" } } })];
    await vi.advanceTimersByTimeAsync(59_999);
    expect(m.prog.feitos("GET /encaminhar/estado")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(m.prog.feitos("GET /encaminhar/estado")).toHaveLength(2);
    expect(avisos()).toEqual(["Encaminhamento de Dra. Rita: João Souza", "Encaminhamento de Dr. Caio: Lia"]);
    m.c.rotinas.parar();
  });
});

describe("the list the home screen shows", () => {
  it("follows the poll, redraws only when it changed, and loses a referral once concluded", async () => {
    const m = montar();
    m.prog.ao("GET /encaminhar/estado", () => json({ recebidos: [recebidoCru("e1"), recebidoCru("e2")] }));
    const vistos = new Set<string>();
    await rodadaEncaminhar(m.c, vistos);
    await rodadaEncaminhar(m.c, vistos);
    expect(recebidosAgora(m.c).map((r) => r.id)).toEqual(["e1", "e2"]);
    expect(m.pagina.mudancas).toBe(1);
    expect(m.pagina.avisos).toHaveLength(2);
    m.prog.ao("POST /encaminhar/concluir", () => json({ ok: true }));
    expect(await concluirEncaminhamento(m.c, "e1")).toEqual({ ok: true });
    expect(recebidosAgora(m.c).map((r) => r.id)).toEqual(["e2"]);
  });

  it("keeps a referral the program refused to conclude, with the program's reason", async () => {
    const m = montar();
    m.prog.ao("GET /encaminhar/estado", () => json({ recebidos: [recebidoCru("e1")] }));
    await rodadaEncaminhar(m.c, new Set());
    const erro = "O encaminhamento tem radiografia: ele fica no Início para o dentista guardar no prontuário.";
    m.prog.ao("POST /encaminhar/concluir", () => json({ erro, codigo: "so-clinica" }, 403));
    expect(await concluirEncaminhamento(m.c, "e1")).toEqual({ erro });
    expect(recebidosAgora(m.c).map((r) => r.id)).toEqual(["e1"]);
  });
});
