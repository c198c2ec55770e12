// The audit trail of a patient's chart ("registro"), built on every save
// of a patient except a restore.

import { comoTexto, regDif } from "./auditoria-dif";
import type { Obj } from "./json";
import { msDeRegAgora, regAgora } from "./relogio";
import type { Paciente, RegEntrada } from "./tipos-paciente";

const DEZ_MINUTOS = 10 * 60 * 1000;

export interface Login {
  papel: "titular" | "dentista" | "recepcao";
  /** The reception user's name, on a reception login. */
  usuario?: string;
  /** The professional chosen in this window. */
  profAtual?: string;
  /** The clinic has more than one professional. */
  variosProfs: boolean;
  /** The member's name, on a member's login. */
  membro?: string;
}

/** Who the trail names for an edit; undefined names nobody. */
export function quemRegistra(l: Login): string | undefined {
  if (l.papel === "recepcao") return l.usuario || "Recepção";
  if (l.variosProfs && l.profAtual) return l.profAtual;
  return l.membro || undefined;
}

export interface CtxAuditoria {
  agora: number;
  login: Login;
}

const comQuem = (e: RegEntrada, quem: string | undefined): RegEntrada => {
  const { t, ...resto } = e;
  return quem ? { t, quem, ...resto } : e;
};

/** The new record with its trail brought up to date. */
export function auditar(antes: Paciente | undefined, depois: Paciente, ctx: CtxAuditoria): Paciente {
  const velho = antes?.registro ?? [];
  const novo = depois.registro ?? [];
  const registro = (velho.length > novo.length ? velho : novo).map((e) => ({ ...e }));
  const t = regAgora(ctx.agora);
  const quem = quemRegistra(ctx.login);

  if (!antes) {
    registro.push(comQuem({ t, c: "Prontuário", acao: "criado" }, quem));
    return { ...depois, registro };
  }

  const juntar = ctx.login.papel !== "recepcao";
  for (const d of regDif(antes as Obj, depois as Obj)) {
    if (d.acao) {
      registro.push(comQuem(d.acao === "incluido" ? { t, c: d.c, acao: d.acao, para: d.para } : { t, c: d.c, acao: d.acao, de: d.de }, quem));
      continue;
    }
    if (juntar && d.juntavel && juntarNaUltima(registro, d.c, d.para, quem, t)) continue;
    registro.push(comQuem({ t, c: d.c, de: d.de, para: d.para }, quem));
  }
  return { ...depois, registro };
}

/**
 * A second change of the same field by the same person within 10 minutes
 * updates the entry of the first; back at the old value, the entry goes.
 */
function juntarNaUltima(registro: RegEntrada[], c: string, para: unknown, quem: string | undefined, t: string): boolean {
  let i = registro.length - 1;
  while (i >= 0 && registro[i]!.c !== c) i--;
  const e = registro[i];
  if (!e || e.acao || (e.quem || undefined) !== quem) return false;
  const desde = msDeRegAgora(t) - msDeRegAgora(e.t2 ?? e.t);
  if (!(desde >= 0 && desde <= DEZ_MINUTOS)) return false;
  if (comoTexto(e.de) === comoTexto(para)) registro.splice(i, 1);
  else registro[i] = { ...e, para, t2: t };
  return true;
}
