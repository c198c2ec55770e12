// The recall list kept between draws: after a save only the patients whose own record or
// appointments changed are computed again; a settings change, a new day or a data set loaded
// anew computes everything.

import { emFatias, type Fatiador } from "../../casca/fatias";
import type { Agendamento } from "../../registros/tipos-agenda";
import type { Paciente } from "../../registros/tipos-paciente";
import type { Config } from "../clinica";
import { antes, fonteDe, itensDoPaciente, ordenar, type Fonte, type ItemRetorno } from "./lista";

/** Where the item goes in a list in the list's order. */
function posicao(lista: readonly ItemRetorno[], i: ItemRetorno): number {
  let a = 0;
  let b = lista.length;
  while (a < b) {
    const m = (a + b) >> 1;
    if (antes(lista[m]!, i) < 0) a = m + 1;
    else b = m;
  }
  return a;
}

export interface EntradaLista {
  hoje: string;
  pacientes: Readonly<Record<string, Paciente>>;
  appts: Readonly<Record<string, Agendamento>>;
  config: Config;
  dinheiro: boolean;
  versoes: { patients: number; appts: number; config: number };
  /** The ids changed in the collection since that version; null when they are not known. */
  mudados(k: "patients" | "appts", desde: number): readonly string[] | null;
}

type Chave = Omit<EntradaLista, "mudados">;

export class ListaRetornos {
  /** Patients computed by the last update (the whole clinic after a full build). */
  recalculados = 0;
  private base?: Chave;
  private fonte?: Fonte;
  private porPaciente = new Map<string, ItemRetorno[]>();
  private agenda = new Map<string, Agendamento[]>();
  private pidDe = new Map<string, string>();
  private lista: ItemRetorno[] = [];

  atualizar(e: EntradaLista): ItemRetorno[] {
    const b = this.base;
    const pacs = this.inteira(e) ? null : e.mudados("patients", b!.versoes.patients);
    const ags = this.inteira(e) ? null : e.mudados("appts", b!.versoes.appts);
    if (!pacs || !ags) this.tudo(e);
    else if (pacs.length || ags.length) this.parte(e, pacs, ags);
    else this.recalculados = 0;
    this.tomarBase(e);
    return this.lista;
  }

  /** Whether a list was computed already (the first one waits for nobody: see the home screen's panel). */
  get feita(): boolean {
    return this.base !== undefined;
  }

  /** Whether the next update computes the whole clinic (the first one, a new day, new settings, a data set loaded anew). */
  inteira(e: EntradaLista): boolean {
    const b = this.base;
    return (
      !b || b.hoje !== e.hoje || b.config !== e.config || b.versoes.config !== e.versoes.config || b.dinheiro !== e.dinheiro ||
      b.pacientes !== e.pacientes || b.appts !== e.appts
    );
  }

  /**
   * The whole clinic computed a few patients at a time between frames, kept only when `vale`
   * still holds at the end (nothing changed meanwhile). Answers whether it was kept.
   */
  async inteiraEmFatias(e: EntradaLista, f: Fatiador, vale: () => boolean): Promise<boolean> {
    const t = new Construcao(e);
    if (!(await emFatias(() => t.passo(), f, vale)) || !vale()) return false;
    this.tomar(t, e);
    return true;
  }

  private tudo(e: EntradaLista): void {
    const t = new Construcao(e);
    while (t.passo());
    this.tomar(t, e);
  }

  private tomar(t: Construcao, e: EntradaLista): void {
    this.fonte = t.fonte;
    this.agenda = t.agenda;
    this.pidDe = t.pidDe;
    this.porPaciente = t.porPaciente;
    this.recalculados = t.calculados;
    this.lista = ordenar([...t.porPaciente.values()].flat());
    this.tomarBase(e);
  }

  private tomarBase(e: EntradaLista): void {
    this.base = { hoje: e.hoje, pacientes: e.pacientes, appts: e.appts, config: e.config, dinheiro: e.dinheiro, versoes: { ...e.versoes } };
  }

  private parte(e: EntradaLista, pacs: readonly string[], ags: readonly string[]): void {
    const tocados = new Set(pacs);
    for (const id of new Set(ags)) {
      const antes = this.pidDe.get(id);
      if (antes !== undefined) {
        const l = this.agenda.get(antes);
        if (l) this.agenda.set(antes, l.filter((a) => a.id !== id));
        this.pidDe.delete(id);
        tocados.add(antes);
      }
      const a = e.appts[id];
      if (a?.pid) {
        this.porNaAgenda(a);
        tocados.add(a.pid);
      }
    }
    // the other patients' rows keep their order; the new rows go in by binary search
    const lista = this.lista.filter((i) => !tocados.has(i.pid));
    for (const pid of tocados) {
      const p = e.pacientes[pid];
      if (p) this.calcular(p);
      else this.porPaciente.delete(pid);
      for (const i of this.porPaciente.get(pid) ?? []) lista.splice(posicao(lista, i), 0, i);
    }
    this.recalculados = tocados.size;
    this.lista = lista;
  }

  private porNaAgenda(a: Agendamento): void {
    porNaAgenda(this.agenda, this.pidDe, a);
  }

  private calcular(p: Paciente): void {
    calcular(this.porPaciente, this.agenda, this.fonte!, p);
  }
}

function porNaAgenda(agenda: Map<string, Agendamento[]>, pidDe: Map<string, string>, a: Agendamento): void {
  if (!a.pid) return;
  const l = agenda.get(a.pid);
  if (l) l.push(a);
  else agenda.set(a.pid, [a]);
  pidDe.set(a.id, a.pid);
}

function calcular(porPaciente: Map<string, ItemRetorno[]>, agenda: Map<string, Agendamento[]>, f: Fonte, p: Paciente): void {
  const itens = itensDoPaciente(p, agenda.get(p.id) ?? [], f);
  if (itens.length) porPaciente.set(p.id, itens);
  else porPaciente.delete(p.id);
}

/**
 * A whole build one step at a time, into maps of its own: taking the ids of the appointments,
 * then one appointment per step, the ids of the patients, then one patient per step (for a
 * large clinic even listing the ids is a step worth its own slice).
 */
class Construcao {
  readonly fonte: Fonte;
  readonly agenda = new Map<string, Agendamento[]>();
  readonly pidDe = new Map<string, string>();
  readonly porPaciente = new Map<string, ItemRetorno[]>();
  calculados = 0;
  private appts?: string[];
  private pacientes?: string[];
  private a = 0;

  constructor(private readonly e: EntradaLista) {
    this.fonte = fonteDe(e.config, e.hoje, e.dinheiro);
  }

  /** Answers whether steps are left. */
  passo(): boolean {
    if (!this.appts) {
      this.appts = Object.keys(this.e.appts);
      return true;
    }
    if (this.a < this.appts.length) {
      porNaAgenda(this.agenda, this.pidDe, this.e.appts[this.appts[this.a++]!]!);
      return true;
    }
    if (!this.pacientes) this.pacientes = Object.keys(this.e.pacientes);
    else if (this.calculados < this.pacientes.length)
      calcular(this.porPaciente, this.agenda, this.fonte, this.e.pacientes[this.pacientes[this.calculados++]!]!);
    return this.calculados < this.pacientes.length;
  }
}
