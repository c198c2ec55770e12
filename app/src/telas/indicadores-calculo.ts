// The referral figures: the colleagues who refer patients (how many, how recently, how many
// started treatment and what they produced) and the referred patients still waiting for a
// first appointment.

import { soDigitos } from "../algoritmos/documentos-br";
import type { DadosClinica } from "../registros/colecoes";
import { ehObjeto } from "../registros/json";
import { dataLocal, diasEntre } from "../registros/relogio";
import type { Agendamento } from "../registros/tipos-agenda";
import type { Paciente } from "../registros/tipos-paciente";
import { porPaciente } from "./agenda/indice";
import { aparado, centavos } from "./formato";
import { normalizarBusca } from "./pacientes/busca";

interface Indicacao {
  nome: string;
  tel: string;
  data: string;
}

export interface Encaminhador {
  chave: string;
  nome: string;
  tel: string;
  total: number;
  /** Referrals of the last 12 months. */
  ano: number;
  /** Referred patients who were attended or had a plan item done after the referral. */
  comecaram: number;
  /** What the referred patients' concluded items were worth after their referral, in cents. */
  producao: number;
  ultima: string;
}

export interface Aguardando {
  paciente: Paciente;
  /** Date of the referral. */
  desde: string;
  dias: number;
  colega: string;
}

/** A phone as its national digits (the country code 55 dropped). */
function chaveTel(tel: string): string {
  const d = soDigitos(tel);
  const nac = d.length > 11 && d.startsWith("55") ? d.slice(2) : d;
  return nac.length >= 10 ? nac : "";
}

/** A name without accents, case, punctuation and a leading "Dr."/"Dra.". */
export const chaveNome = (nome: string): string => normalizarBusca(nome).replace(/^(dra|dr)\s+/, "");

/** The referrals a patient received from colleagues: by secure link (current and earlier) or typed. */
function indicacoesDe(p: Paciente): Indicacao[] {
  const r: Indicacao[] = [];
  const qr = (o: unknown) => {
    if (!ehObjeto(o)) return;
    const nome = aparado(o.colega);
    if (nome || aparado(o.colegaTel)) r.push({ nome, tel: aparado(o.colegaTel), data: aparado(o.recebido).slice(0, 10) });
  };
  for (const e of Array.isArray(p.encAnt) ? p.encAnt : []) qr(e);
  qr(p.encQR);
  const nome = aparado(p.encaminhado);
  const tel = aparado(p.encTel);
  const criado = typeof p.created === "number" ? dataLocal(p.created) : "";
  if ((nome.length >= 2 || chaveTel(tel)) && !r.some((i) => chaveNome(i.nome) === chaveNome(nome) || (chaveTel(tel) && chaveTel(i.tel) === chaveTel(tel))))
    r.push({ nome, tel, data: criado });
  return r.filter((i) => /^\d{4}-\d\d-\d\d$/.test(i.data)).sort((a, b) => a.data.localeCompare(b.data));
}

const comecou = (p: Paciente, ags: readonly Agendamento[], desde: string): boolean =>
  ags.some((a) => a.status === "atendido" && a.date >= desde) ||
  (p.plano?.itens ?? []).some((i) => i.status === "concluido" && (i.feito ?? "") >= desde);

export function encaminhadores(db: DadosClinica, hoje: string): Encaminhador[] {
  const umAno = `${Number(hoje.slice(0, 4)) - 1}${hoje.slice(4)}`;
  const pacientes = Object.values(db.patients);
  const todas = pacientes.map((p) => ({ p, ind: indicacoesDe(p) }));
  // a colleague known by name and phone in one referral keeps the phone's key in the others
  const telDoNome = new Map<string, string>();
  for (const { ind } of todas) for (const i of ind) if (chaveTel(i.tel) && chaveNome(i.nome)) telDoNome.set(chaveNome(i.nome), chaveTel(i.tel));
  const chaveDe = (i: Indicacao) => {
    const t = chaveTel(i.tel) || telDoNome.get(chaveNome(i.nome));
    return t ? `t:${t}` : `n:${chaveNome(i.nome)}`;
  };

  const ags = porPaciente(db.appts);
  const porChave = new Map<string, Encaminhador & { pacientes: Set<string> }>();
  for (const { p, ind } of todas)
    for (const i of ind) {
      const chave = chaveDe(i);
      let e = porChave.get(chave);
      if (!e) porChave.set(chave, (e = { chave, nome: "", tel: "", total: 0, ano: 0, comecaram: 0, producao: 0, ultima: "", pacientes: new Set() }));
      e.total++;
      if (i.data > umAno) e.ano++;
      if (i.data >= e.ultima) {
        e.ultima = i.data;
        if (i.nome) e.nome = i.nome;
        if (i.tel) e.tel = i.tel;
      }
      if (!e.pacientes.has(p.id)) {
        e.pacientes.add(p.id);
        if (comecou(p, ags.get(p.id) ?? [], i.data)) e.comecaram++;
        e.producao += (p.plano?.itens ?? [])
          .filter((it) => it.status === "concluido" && (it.feito ?? "") >= i.data)
          .reduce((t, it) => t + centavos(it.valor), 0);
      }
    }
  return [...porChave.values()]
    .map(({ pacientes: _p, ...e }) => ({ ...e, nome: e.nome || e.tel || "Colega sem nome" }))
    .sort((a, b) => b.ano - a.ano || b.total - a.total || b.ultima.localeCompare(a.ultima) || a.nome.localeCompare(b.nome, "pt-BR"));
}

/** How long a referral stays on the waiting list. */
const PRAZO_ESPERA = 180;
const VIVOS = new Set(["agendado", "confirmado", "aguardando", "atendimento", "atendido"]);

/** Referred patients with no appointment since their last referral, oldest referral first. */
export function aguardando(db: DadosClinica, hoje: string): Aguardando[] {
  const ags = porPaciente(db.appts);
  const r: Aguardando[] = [];
  for (const p of Object.values(db.patients)) {
    const ultima = indicacoesDe(p).at(-1);
    if (!ultima) continue;
    const dias = diasEntre(ultima.data, hoje);
    if (dias < 0 || dias > PRAZO_ESPERA) continue;
    const nao = p.indNao as { d?: string } | undefined;
    if (nao?.d === ultima.data) continue;
    if ((ags.get(p.id) ?? []).some((a) => VIVOS.has(a.status) && a.date >= ultima.data)) continue;
    r.push({ paciente: p, desde: ultima.data, dias, colega: ultima.nome || ultima.tel });
  }
  return r.sort((a, b) => b.dias - a.dias || a.paciente.nome.localeCompare(b.paciente.nome, "pt-BR"));
}

export const MOTIVOS_NAO_VEM: Readonly<Record<string, string>> = {
  nresp: "Não respondeu",
  outro_prof: "Foi para outro profissional",
  adiou: "Adiou",
  atendido: "Já foi atendido",
  outro: "Outro",
};
