import { describe, expect, it } from "vitest";

import type { Colecao } from "../../registros/colecoes";
import type { Agendamento, StatusAgenda } from "../../registros/tipos-agenda";
import type { Paciente, PlanoItem } from "../../registros/tipos-paciente";
import { idsMudados, marcarMudanca, type Cliente } from "../../servidor/estado";
import { ListaRetornos } from "./incremental";
import { fonteDe, listaCompleta } from "./lista";
import { somarDias } from "../../registros/relogio";

const HOJE = "2026-03-15";

function aleatorio(semente: number): () => number {
  let a = semente >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PROCS = ["Raspagem/profilaxia", "Implante", "Avaliação", "Restauração", "Tratamento endodôntico", "Manutenção periodontal", "Retorno", "Urgência"];
const STATUS: StatusAgenda[] = ["atendido", "atendido", "agendado", "confirmado", "faltou", "cancelado"];
const DENTES = ["16", "26", "36", "46", "11"];

/** A small clinic with years of visits, plans and root canals, and the page's change log. */
function clinica(r: () => number) {
  const pick = <T,>(xs: readonly T[]): T => xs[Math.floor(r() * xs.length)]!;
  const dia = (min: number, max: number) => somarDias(HOJE, Math.floor(min + r() * (max - min)));
  const pacientes: Record<string, Paciente> = {};
  const appts: Record<string, Agendamento> = {};
  for (let i = 0; i < 60; i++) {
    const id = `p${i}`;
    const itens: PlanoItem[] = [];
    for (let j = 0; j < Math.floor(r() * 3); j++) {
      const concl = r() < 0.5;
      const it: PlanoItem = { id: `i${i}x${j}`, proc: pick(PROCS), dente: pick(DENTES), valor: 100 + Math.floor(r() * 900), status: concl ? "concluido" : "proposto", criado: dia(-400, 0) };
      if (concl) {
        it.feito = dia(-500, 0);
        if (r() < 0.6) it.pros = r() < 0.5 ? { n: pick([3, 6, 12]), u: "m" } : { n: pick([7, 30, 90]), u: "d" };
      }
      itens.push(it);
    }
    const teeth: Paciente["teeth"] = {};
    if (r() < 0.4) teeth[pick(DENTES)] = { status: pick(["concluido", "andamento", "proservacao"] as const), sessoes: [{ data: dia(-900, 0), proc: pick(["Obturação", "Acesso e preparo", "Proservação"]) }] };
    pacientes[id] = { id, nome: `Paciente ${i}`, tel: "11987654321", plano: { itens }, teeth, ...(r() < 0.1 ? { indicacao: "dentista" } : {}) };
  }
  for (let i = 0; i < 200; i++) {
    const id = `a${i}`;
    appts[id] = { id, tipo: "consulta", pid: `p${Math.floor(r() * 60)}`, date: dia(-1200, 40), time: "09:00", dur: 30, status: pick(STATUS), prof: pick(["pr1", "pr2"]), proc: pick(PROCS) };
  }
  const log = { versoes: { patients: 0, appts: 0, config: 0 }, mudancas: { patients: { desde: 0, ids: [] }, appts: { desde: 0, ids: [] }, config: { desde: 0, ids: [] } } };
  return { pacientes, appts, config: { equipe: { lista: [{ id: "pr1", nome: "A" }, { id: "pr2", nome: "B" }] } } as Record<string, unknown>, log: log as unknown as Cliente, pick, dia };
}

describe("the recall list kept between saves", () => {
  it("equals a full build after each of 300 random edits, recomputing only the edited patients", () => {
    const r = aleatorio(20260315);
    const c = clinica(r);
    const lista = new ListaRetornos();
    const entrada = () => ({
      hoje: HOJE, pacientes: c.pacientes, appts: c.appts, config: c.config, dinheiro: true,
      versoes: { patients: c.log.versoes.patients, appts: c.log.versoes.appts, config: c.log.versoes.config },
      mudados: (k: Colecao, v: number) => idsMudados(c.log, k, v),
    });
    expect(lista.atualizar(entrada()).length).toBeGreaterThan(0);
    expect(lista.recalculados).toBe(60);
    const tipos = new Set<string>();
    let tiradas = 0;
    for (let passo = 0; passo < 300; passo++) {
      const escolha = r();
      let tocados: number | undefined;
      if (escolha < 0.2) {
        const a = c.appts[c.pick(Object.keys(c.appts))]!;
        c.appts[a.id] = { ...a, status: "atendido" };
        marcarMudanca(c.log, "appts", a.id);
        tocados = 1;
      } else if (escolha < 0.4) {
        const a = c.appts[c.pick(Object.keys(c.appts))]!;
        c.appts[a.id] = { ...a, date: c.dia(-200, 30), status: c.pick(STATUS) };
        marcarMudanca(c.log, "appts", a.id);
        tocados = 1;
      } else if (escolha < 0.5) {
        const id = `n${passo}`;
        c.appts[id] = { id, tipo: "consulta", pid: c.pick(Object.keys(c.pacientes)), date: c.dia(-300, 20), time: "10:00", dur: 30, status: c.pick(STATUS), proc: c.pick(PROCS) };
        marcarMudanca(c.log, "appts", id);
        tocados = 1;
      } else if (escolha < 0.65) {
        const p = c.pacientes[c.pick(Object.keys(c.pacientes))]!;
        const d = c.pick(DENTES);
        const dente = p.teeth?.[d] ?? { status: c.pick(["concluido", "andamento"] as const) };
        c.pacientes[p.id] = { ...p, teeth: { ...p.teeth, [d]: { ...dente, sessoes: [...(dente.sessoes ?? []), { data: c.dia(-400, 0), proc: c.pick(["Obturação", "Proservação", "Troca de medicação"]) }] } } };
        marcarMudanca(c.log, "patients", p.id);
        tocados = 1;
      } else if (escolha < 0.85) {
        const p = c.pacientes[c.pick(Object.keys(c.pacientes))]!;
        const itens = (p.plano?.itens ?? []).map((i) => (i.status === "proposto" && r() < 0.7 ? { ...i, status: "concluido" as const, feito: c.dia(-300, 0), pros: { n: 6, u: "m" as const } } : i));
        c.pacientes[p.id] = { ...p, plano: { ...p.plano, itens } };
        marcarMudanca(c.log, "patients", p.id);
        tocados = 1;
      } else {
        const atual = lista.atualizar(entrada());
        const i = atual[Math.floor(r() * atual.length)];
        if (!i) continue;
        const ret = (c.config.retornos ?? { disp: {} }) as { disp: Record<string, string> };
        c.config = { ...c.config, retornos: { ...ret, disp: { ...ret.disp, [`${i.pid}|${i.k}`]: HOJE } } };
        c.log.versoes.config++;
        tiradas++;
      }
      const inc = lista.atualizar(entrada());
      inc.forEach((i) => tipos.add(i.tipo));
      expect(inc).toEqual(listaCompleta(c.pacientes, c.appts, fonteDe(c.config, HOJE, true)));
      expect(lista.recalculados).toBe(tocados ?? 60);
    }
    // the generated clinic exercises every kind and the taking off
    expect([...tipos].sort()).toEqual(["orc", "par", "pro", "rp", "sv"]);
    expect(tiradas).toBeGreaterThan(10);
  });

  it("reads the changed ids back from the page's change log while it reaches", () => {
    const c = clinica(aleatorio(3)).log;
    for (let i = 0; i < 5000; i++) marcarMudanca(c, "patients", `p${i % 60}`);
    expect(idsMudados(c, "patients", 4998)).toEqual(["p18", "p19"]);
    expect(idsMudados(c, "patients", 5000)).toEqual([]);
    // the oldest half went when the log grew past its bound, and a version from the future is unknown too
    expect(idsMudados(c, "patients", 100)).toBeNull();
    expect(idsMudados(c, "patients", 5001)).toBeNull();
    expect(idsMudados(c, "appts", 0)).toEqual([]);
  });

  it("computes everything again when the change log no longer reaches back, or on a new day", () => {
    const c = clinica(aleatorio(7));
    const lista = new ListaRetornos();
    const e = { hoje: HOJE, pacientes: c.pacientes, appts: c.appts, config: c.config, dinheiro: true, versoes: { patients: 0, appts: 0, config: 0 }, mudados: () => null };
    lista.atualizar(e);
    lista.atualizar({ ...e, versoes: { ...e.versoes, patients: 1 } });
    expect(lista.recalculados).toBe(60);
    lista.atualizar({ ...e, mudados: () => [] });
    expect(lista.recalculados).toBe(0);
    const amanha = lista.atualizar({ ...e, hoje: "2026-03-16", mudados: () => [] });
    expect(lista.recalculados).toBe(60);
    expect(amanha).toEqual(listaCompleta(c.pacientes, c.appts, fonteDe(c.config, "2026-03-16", true)));
  });

  it("computes the whole clinic between frames to the same list, then goes on from it; a change meanwhile keeps nothing", async () => {
    const c = clinica(aleatorio(11));
    const e = { hoje: HOJE, pacientes: c.pacientes, appts: c.appts, config: c.config, dinheiro: true, versoes: { patients: 0, appts: 0, config: 0 }, mudados: () => [] };
    // a clock that moves 1 ms per reading and tasks run by hand: the 260 steps take many slices
    let t = 0;
    const tarefas: (() => void)[] = [];
    const f = { agora: () => t++, depois: (g: () => void) => void tarefas.push(g) };
    const rodar = (): number => {
      let n = 0;
      for (let g; (g = tarefas.shift()); n++) g();
      return n;
    };

    const lista = new ListaRetornos();
    expect([lista.feita, lista.inteira(e)]).toEqual([false, true]);
    const fim = lista.inteiraEmFatias(e, f, () => true);
    expect(rodar()).toBeGreaterThan(10);
    expect(await fim).toBe(true);
    expect([lista.feita, lista.inteira(e)]).toEqual([true, false]);
    expect(lista.recalculados).toBe(60);
    const completa = listaCompleta(c.pacientes, c.appts, fonteDe(c.config, HOJE, true));
    expect(completa.length).toBeGreaterThan(0);
    expect(lista.atualizar(e)).toEqual(completa);
    expect(lista.recalculados).toBe(0);

    // stopped half-way: the list kept is the one before, and the next update still computes everything
    const outra = new ListaRetornos();
    let passos = 0;
    const parada = outra.inteiraEmFatias(e, f, () => ++passos < 3);
    rodar();
    expect(await parada).toBe(false);
    expect([outra.feita, outra.inteira(e)]).toEqual([false, true]);
    expect(outra.atualizar(e)).toEqual(completa);
    expect(outra.recalculados).toBe(60);
  });
});
