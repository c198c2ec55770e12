import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import type { Obj } from "../registros/json";
import { agNovoLink, agTk, type ChavesLink } from "./agendar-cripto";
import { agCiclo, avisosAgendar } from "./agendar-ciclo";
import { json, montar, type Montagem, type Pedido } from "./apoio-teste";

// The colleague is Python's cryptography (tests/fakes/colega_agendar.py); the vendor's service a
// small stand-in behind the program's relay that keeps what it is given.
const colega = new URL("../../../tests/fakes/colega_agendar.py", import.meta.url).pathname;
const dir = mkdtempSync(join(tmpdir(), "agciclo-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));
const py = (...a: string[]): string => execFileSync("python3", [colega, ...a], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
const abrir = (l: ChavesLink, parte: string, selado: string): Obj => JSON.parse(py("abrir", `--k=${l.k}`, `--link=${l.id}`, `--parte=${parte}`, `--selado=${selado}`)) as Obj;
function selar(l: ChavesLink, conteudo: Obj): string {
  const arq = join(dir, "p.json");
  writeFileSync(arq, JSON.stringify(conteudo));
  return py("selar-envio", `--pub=${l.pub}`, `--link=${l.id}`, `--json=${arq}`);
}

class ServicoFalso {
  links = new Map<string, { cabecalho?: string; vitrine?: string; bilhetes?: string[]; rev: number; resRev: number; validade: string; pausado: boolean }>();
  envios: { id: string; link: string; seq: number; criado: string; tipo: string; bilhete: string; codigo: string; gestao: string; envio: string }[] = [];
  chamadas: string[] = [];
  responder(p: Pedido): Response {
    const { m, c, corpo } = p.corpo as { m: string; c: string; corpo?: Obj };
    this.chamadas.push(`${m} ${c}`);
    let x: RegExpExecArray | null;
    if (m === "GET" && c === "/api/agendar") {
      return json({
        links: [...this.links].map(([id, l]) => ({ id, revogado: false, pausado: l.pausado, rev: l.rev, resRev: l.resRev, validade: l.validade })),
        envios: this.envios.map(({ envio: _e, ...resto }) => resto),
      });
    }
    if ((x = /^\/api\/agendar\/envio\/([\w-]+)$/.exec(c))) {
      const e = this.envios.find((y) => y.id === x![1]);
      if (m === "DELETE") {
        this.envios = this.envios.filter((y) => y.id !== x![1]);
        return json({ ok: true });
      }
      return e ? json({ envio: e.envio }) : json({ erro: "Pedido de agendamento não encontrado." }, 404);
    }
    if (m === "PUT" && (x = /^\/api\/agendar\/([\w-]{22})$/.exec(c))) {
      const l = this.links.get(x[1]!) ?? { rev: 0, resRev: 0, validade: "", pausado: false };
      this.links.set(x[1]!, { ...l, cabecalho: String(corpo!.cabecalho) });
      return json({ ok: true });
    }
    if (m === "PUT" && (x = /^\/api\/agendar\/([\w-]{22})\/vitrine$/.exec(c))) {
      const l = this.links.get(x[1]!);
      if (!l) return json({ erro: "Este link de agendamento não existe ou foi desativado." }, 404);
      Object.assign(l, { vitrine: corpo!.vitrine, bilhetes: corpo!.bilhetes, validade: corpo!.validade, rev: l.rev + 1 });
      return json({ rev: l.rev, resRev: l.resRev });
    }
    return json({ erro: "pedido inválido" }, 400);
  }
}

const agora = Date.parse("2026-03-09T10:00:00-03:00");
let m: Montagem;
let srv: ServicoFalso;
let link: ChavesLink;

function comLink(l: ChavesLink, extra: Obj = {}): void {
  m.c.db.config = {
    perfil: { clinica: "Clínica Sorriso", cidade: "Recife - PE", tel: "(81) 3333-4444" },
    equipe: { lista: [{ id: "a", nome: "Ana Lima", trat: "Dra." }] },
    agendaLink: { porProf: { a: { ...l, antec: 0, ate: 1, dias: { "2": [["08:00", "10:00"]] }, ...extra } } },
  };
}
function pedido(tk: string, extra: Obj = {}): Obj {
  return {
    paciente: { nome: "João Souza", tel: "81999990000" }, colega: { nome: "Dra. Rita" }, motivo: "Canal", caso: { dente: "36" },
    ini: "2026-03-10T08:00", dur: 60, tk, gestao: { id: "g".repeat(43), kr: "k" }, ...extra,
  };
}

beforeEach(async () => {
  m = montar();
  m.c.amb.agora = () => agora;
  m.c.DADOS.ok = true;
  srv = new ServicoFalso();
  m.prog.ao("POST /agendar/srv", (p) => srv.responder(p));
  link = await agNovoLink(agora);
  comLink(link);
});

describe("o ciclo dos links de agendamento", () => {
  it("publica o cabeçalho e a vitrine selados, que o colega abre com a chave do link", async () => {
    await agCiclo(m.c);
    const guardado = srv.links.get(link.id)!;
    const cab = abrir(link, "cabecalho", guardado.cabecalho!);
    expect(cab).toMatchObject({ profissional: "Dra. Ana Lima", pub: link.pub, dur: 60, antec: 0, clinica: { nome: "Clínica Sorriso", tel: "(81) 3333-4444" } });
    const vit = abrir(link, "vitrine", guardado.vitrine!);
    const horarios = vit.horarios as Obj[];
    expect(horarios.map((h) => h.ini)).toEqual(["2026-03-10T08:00", "2026-03-10T09:00"]);
    expect(horarios[0]!.tk).toBe(await agTk(link.priv, link.id, "2026-03-10T08:00", 60));
    expect(guardado.bilhetes).toEqual(horarios.map((h) => h.tk));
    // the service holds only sealed texts
    expect(guardado.vitrine).not.toContain("2026-03-10");
    expect(Date.parse(guardado.validade) - agora).toBe(72 * 3_600_000);
  });

  it("importa o agendamento do colega, apaga o pedido e avisa; um bilhete forjado não vira paciente", async () => {
    await agCiclo(m.c);
    const tk = srv.links.get(link.id)!.bilhetes![0]!;
    const base = { link: link.id, criado: "2026-03-09T13:00:00Z", tipo: "", codigo: "K7Q2WX", gestao: "g".repeat(43) };
    srv.envios.push({ ...base, id: "EnvioForjado0000000000", seq: 1, bilhete: "Forjado000000000000000", envio: selar(link, pedido("Forjado000000000000000")) });
    srv.envios.push({ ...base, id: "EnvioBom00000000000000", seq: 2, bilhete: tk, envio: selar(link, pedido(tk)) });
    await agCiclo(m.c);
    expect(m.c.db.patients.pAgEnvioForjado0000000000).toBeUndefined();
    expect(m.c.db.appts.agEnvioBom00000000000000).toMatchObject({ date: "2026-03-10", time: "08:00", prof: "a", origem: "link", linkTk: tk });
    expect(m.c.db.patients.pAgEnvioBom00000000000000).toMatchObject({ nome: "João Souza", origem: "encaminhamento" });
    expect(srv.envios).toEqual([]);
    expect(avisosAgendar(m.c)).toEqual(["Agendado pelo link: João Souza, 10/03 às 08:00 (por Dra. Rita)"]);
    // the slot is now taken: the showcase offers only 09:00
    const vit = abrir(link, "vitrine", srv.links.get(link.id)!.vitrine!);
    expect((vit.horarios as Obj[]).map((h) => h.ini)).toEqual(["2026-03-10T09:00"]);
  });

  it("só publica de novo quando algo mudou ou a validade está perto do fim", async () => {
    await agCiclo(m.c);
    await agCiclo(m.c);
    const vitrines = () => srv.chamadas.filter((x) => x.endsWith("/vitrine")).length;
    const cabecalhos = () => srv.chamadas.filter((x) => x === `PUT /api/agendar/${link.id}`).length;
    expect(vitrines()).toBe(1);
    expect(cabecalhos()).toBe(1);
    srv.links.get(link.id)!.resRev = 4;
    await agCiclo(m.c);
    expect(vitrines()).toBe(2);
    m.c.amb.agora = () => agora + 25 * 3_600_000;
    await agCiclo(m.c);
    expect(vitrines()).toBe(3);
    // a paused link gets no showcase
    srv.links.get(link.id)!.pausado = true;
    comLink(link, { dur: 30 });
    await agCiclo(m.c);
    expect(vitrines()).toBe(3);
    expect(cabecalhos()).toBe(2);
  });

  it("nada na recepção; a dentista não troca o cabeçalho, mas publica a vitrine", async () => {
    m.pagina.login = () => ({ papel: "recepcao", variosProfs: false });
    await agCiclo(m.c);
    expect(srv.chamadas).toEqual([]);
    srv.links.set(link.id, { rev: 0, resRev: 0, validade: "", pausado: false });
    m.pagina.login = () => ({ papel: "dentista", variosProfs: false });
    await agCiclo(m.c);
    expect(srv.chamadas).toEqual(["GET /api/agendar", `PUT /api/agendar/${link.id}/vitrine`, "GET /api/agendar"]);
  });

  it("para quando a pasta da conta muda no meio", async () => {
    await agCiclo(m.c);
    const tk = srv.links.get(link.id)!.bilhetes![0]!;
    srv.envios.push({ id: "EnvioBom00000000000000", link: link.id, seq: 1, criado: "2026-03-09T13:00:00Z", tipo: "", bilhete: tk, codigo: "K", gestao: "g".repeat(43), envio: selar(link, pedido(tk)) });
    m.prog.ao("POST /agendar/srv", (p) => {
      const r = srv.responder(p);
      if ((p.corpo as Obj).c === "/api/agendar") m.c.PASTA.id = "outra";
      return r;
    });
    await agCiclo(m.c);
    expect(m.c.db.appts.agEnvioBom00000000000000).toBeUndefined();
    expect(srv.envios).toHaveLength(1);
  });

  it("solta os links antigos sem pedido pendente", async () => {
    const velho = await agNovoLink(agora);
    const outro = await agNovoLink(agora);
    comLink(link, { antigos: [velho, outro] });
    srv.envios.push({ id: "EnvioPendente000000000", link: outro.id, seq: 1, criado: "2026-03-09T13:00:00Z", tipo: "", bilhete: "x", codigo: "K", gestao: "g".repeat(43), envio: "AAAA" });
    m.prog.ao("POST /agendar/srv", (p) => {
      const { m: met, c } = p.corpo as Obj;
      // the pending request cannot be read now: it stays
      if (met === "GET" && String(c).startsWith("/api/agendar/envio/")) return json({ erro: "fora do ar" }, 503);
      return srv.responder(p);
    });
    await agCiclo(m.c);
    expect(srv.envios).toHaveLength(1);
    const al = m.c.db.config.agendaLink as Obj;
    expect(((al.porProf as Obj).a as Obj).antigos).toEqual([outro]);
  });
});
