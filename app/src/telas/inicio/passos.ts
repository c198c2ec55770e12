// The first steps of a new clinic and the summary of a day of the agenda.

import type { DadosClinica } from "../../registros/colecoes";
import { ehObjeto } from "../../registros/json";
import { ativo, type Agendamento, type StatusAgenda } from "../../registros/tipos-agenda";
import { txt } from "../../registros/valores";
import { equipeGravada, perfilDe } from "../clinica";

export type IdPasso = "prof" | "horario" | "paciente" | "consulta";

export interface Passo {
  id: IdPasso;
  titulo: string;
  feito: boolean;
}

const algum = <T>(col: Record<string, T>, f: (x: T) => boolean): boolean => {
  for (const k in col) if (f(col[k]!)) return true;
  return false;
};

export function primeirosPassos(db: DadosClinica): Passo[] {
  const equipe = equipeGravada(db.config);
  const perfil = perfilDe(db.config);
  return [
    { id: "prof", titulo: "Cadastre quem atende", feito: equipe.some((p) => ehObjeto(p) && txt(p.nome).trim() !== "") },
    { id: "horario", titulo: "Diga o horário de atendimento", feito: !!perfil.hIni && !!perfil.hFim },
    { id: "paciente", titulo: "Cadastre o primeiro paciente", feito: Object.keys(db.patients).length > 0 },
    { id: "consulta", titulo: "Marque a primeira consulta", feito: algum(db.appts, (a) => a.tipo === "consulta") },
  ];
}

/** The first steps stay on the home screen until all are done or the user puts them away. */
export function mostrarPassos(db: DadosClinica): boolean {
  const inicio = db.config.inicio;
  if (ehObjeto(inicio) && inicio.passos) return false;
  return primeirosPassos(db).some((p) => !p.feito);
}

export interface ResumoDia {
  consultas: Agendamento[];
  /** Live consultations by status. */
  porStatus: Partial<Record<StatusAgenda, number>>;
  /** The next live consultation from the given minute on. */
  proxima?: Agendamento;
}

/** A day's consultations (not blocks) for everyone, or for one professional. */
export function resumoDoDia(doDia: readonly Agendamento[], prof: string, agoraHora: string): ResumoDia {
  const consultas = doDia.filter((a) => a.tipo !== "bloqueio" && (!prof || a.prof === prof));
  const porStatus: ResumoDia["porStatus"] = {};
  for (const a of consultas) if (ativo(a.status)) porStatus[a.status] = (porStatus[a.status] ?? 0) + 1;
  const proxima = consultas.find((a) => ativo(a.status) && a.time >= agoraHora && a.status !== "atendido" && a.status !== "faltou");
  return { consultas, porStatus, proxima };
}
