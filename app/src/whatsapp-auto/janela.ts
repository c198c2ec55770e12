// The appointments of the automatic messages' days (yesterday to a week and a day ahead), kept
// between rounds: after a save only the changed appointments are looked at again; a new day or a
// data set loaded anew walks the whole agenda once.

import type { Agendamento } from "../registros/tipos-agenda";

export class JanelaAgenda {
  private appts?: Readonly<Record<string, Agendamento>>;
  private versao = 0;
  private de = "";
  private ate = "";
  private readonly porId = new Map<string, Agendamento>();

  /** The appointments dated from `de` to `ate`, both included; `mudados` as idsMudados gives them. */
  lista(
    appts: Readonly<Record<string, Agendamento>>,
    versao: number,
    mudados: (desde: number) => readonly string[] | null,
    de: string,
    ate: string,
  ): Agendamento[] {
    const dentro = (a: Agendamento | undefined): a is Agendamento => !!a && a.date >= de && a.date <= ate;
    const ids = this.appts === appts && this.de === de && this.ate === ate ? mudados(this.versao) : null;
    if (ids === null) {
      this.porId.clear();
      for (const id in appts) if (dentro(appts[id])) this.porId.set(id, appts[id]!);
    } else
      for (const id of ids) {
        const a = appts[id];
        if (dentro(a)) this.porId.set(id, a);
        else this.porId.delete(id);
      }
    this.appts = appts;
    this.versao = versao;
    this.de = de;
    this.ate = ate;
    return [...this.porId.values()];
  }
}
