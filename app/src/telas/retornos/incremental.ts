// The recall list kept between draws: after a save only the patients whose own record or
// appointments changed are computed again; a settings change, a new day or a data set loaded
// anew computes everything.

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
    const inteira =
      !b || b.hoje !== e.hoje || b.config !== e.config || b.versoes.config !== e.versoes.config || b.dinheiro !== e.dinheiro ||
      b.pacientes !== e.pacientes || b.appts !== e.appts;
    const pacs = inteira ? null : e.mudados("patients", b.versoes.patients);
    const ags = inteira ? null : e.mudados("appts", b.versoes.appts);
    if (!pacs || !ags) this.tudo(e);
    else if (pacs.length || ags.length) this.parte(e, pacs, ags);
    else this.recalculados = 0;
    this.base = { hoje: e.hoje, pacientes: e.pacientes, appts: e.appts, config: e.config, dinheiro: e.dinheiro, versoes: { ...e.versoes } };
    return this.lista;
  }

  private tudo(e: EntradaLista): void {
    this.fonte = fonteDe(e.config, e.hoje, e.dinheiro);
    this.agenda.clear();
    this.pidDe.clear();
    for (const a of Object.values(e.appts)) this.porNaAgenda(a);
    this.porPaciente.clear();
    for (const p of Object.values(e.pacientes)) this.calcular(p);
    this.recalculados = Object.keys(e.pacientes).length;
    this.juntar();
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
    if (!a.pid) return;
    const l = this.agenda.get(a.pid);
    if (l) l.push(a);
    else this.agenda.set(a.pid, [a]);
    this.pidDe.set(a.id, a.pid);
  }

  private calcular(p: Paciente): void {
    const itens = itensDoPaciente(p, this.agenda.get(p.id) ?? [], this.fonte!);
    if (itens.length) this.porPaciente.set(p.id, itens);
    else this.porPaciente.delete(p.id);
  }

  private juntar(): void {
    this.lista = ordenar([...this.porPaciente.values()].flat());
  }
}
