// The automatic WhatsApp queue the page posts to the program: which messages exist, for whom,
// with which template and parameters, and from when to when they may go. The program sends each
// key once inside its window; everything here is computed again from the data on every round.

import { semAcentos } from "../algoritmos/documentos-br";
import type { DadosClinica } from "../registros/colecoes";
import { ehObjeto, type Obj } from "../registros/json";
import { ddmm, diaDaSemana, idade, regAgora, somarDias } from "../registros/relogio";
import type { Agendamento } from "../registros/tipos-agenda";
import type { Paciente } from "../registros/tipos-paciente";
import type { MensagemWa } from "../registros/tipos-wa";
import { txt } from "../registros/valores";
import { chaveTel } from "../telas/conversas/regras";
import { nomeComTratamento, perfilDe, profPorId, type Config } from "../telas/clinica";
import { ajusteDe, linkDeAvaliacaoOk } from "./ajustes";
import {
  SEMANA,
  ajustarQuando,
  enderecoDoLocal,
  maisMinutos,
  nomeClinica,
  primeiroNome,
  registros,
  telCompleto,
  telValido,
} from "./comum";

export type TipoWa =
  | "confirmacao"
  | "lembrete"
  | "lembrete_amanha"
  | "aniversario"
  | "retorno"
  | "cobranca"
  | "posoperatorio"
  | "avaliacao"
  | "encaminhamento_agendado"
  | "encaminhamento_concluido"
  | "encaminhamento_recebido";

export interface ItemFila {
  chave: string;
  tipo: TipoWa;
  quando: string;
  ate: string;
  para: string;
  modelo: string;
  params: string[];
  payload?: string[];
  pid?: string;
  appt?: string;
  data?: string;
  hora?: string;
  ref?: string;
}

/** A recall of the recall list, as that list classifies it. */
export interface ItemRetorno {
  pid: string;
  chave: string;
  /** "canal" a stalled root canal, "rp" a return after a procedure, "controle" a check-up. */
  tipo: "canal" | "rp" | "controle" | "orcamento" | "semVolta" | "outro";
  prof?: string;
  /** A check-up that is due. */
  vencido?: boolean;
  /** Return after a procedure: its cycles. */
  ciclos?: { chave: string; venc: string; enviado?: boolean; limpeza?: boolean }[];
}

/** An instalment of a patient's plan with its status. */
export interface ParcelaSituacao {
  pid: string;
  n: number;
  total: number;
  venc: string;
  /** What is still owed, in reais. */
  devido: number;
  status: string;
}

/** A notice to a referring colleague, as the colleague notices prepare it. */
export interface AvisoColega {
  tipo: "encaminhamento_agendado" | "encaminhamento_concluido" | "encaminhamento_recebido";
  chave: string;
  para: string;
  params: string[];
  pid?: string;
  ref?: string;
  /** The booked appointment's local date-time (agendado). */
  consulta?: string;
}

export interface EntradasFila {
  dados: DadosClinica;
  agora: number;
  /** Templates with the status APPROVED at the clinic. */
  aprovados: ReadonlySet<string>;
  /** No number of its own, only the vendor's shared number. */
  compartilhado: boolean;
  retornos?: readonly ItemRetorno[];
  parcelas?: readonly ParcelaSituacao[];
  avisosColega?: readonly AvisoColega[];
  /** The appointments from yesterday to 8 days ahead when the caller keeps them (JanelaAgenda); else the whole agenda is walked. */
  janela?: readonly Agendamento[];
}

export interface CorpoFila {
  on: boolean;
  itens: ItemFila[];
  encRec: { on: boolean; de: string };
}

const VARIANTES = new Set<TipoWa>(["confirmacao", "lembrete", "lembrete_amanha", "aniversario", "retorno", "posoperatorio"]);

export const modeloUsavel = (nome: string, aprovados: ReadonlySet<string>): boolean =>
  nome === "tavik_cobranca" || aprovados.has(nome);

interface Destino {
  para: string;
  nome: string;
  resp: boolean;
}

/** Who receives for a patient: the guardian for a minor (or one without a phone), else the patient. */
export function destinoDe(p: Paciente, hoje: string): Destino | null {
  if (p.waSemAuto === true) return null;
  const proprio = telCompleto(p.tel);
  // the age only matters when there is a guardian who could receive
  const nomeResp = primeiroNome(p.respNome);
  const resp = nomeResp ? telCompleto(p.respTel) : "";
  if (telValido(resp)) {
    const anos = idade(txt(p.nasc) || undefined, hoje);
    if (anos !== undefined ? anos < 18 : !telValido(proprio)) return { para: resp, nome: nomeResp, resp: true };
  }
  if (telValido(proprio)) return { para: proprio, nome: primeiroNome(p.nome), resp: false };
  return null;
}


/** "quinta-feira (09/10), às 14:30". */
const diaHora = (data: string, h: string): string => `${SEMANA[diaDaSemana(data)]} (${ddmm(data)}), às ${h}`;

/** The business day before (Saturday and Sunday skipped). */
function diaUtilAntes(data: string): string {
  let d = somarDias(data, -1);
  while (diaDaSemana(d) === 0 || diaDaSemana(d) === 6) d = somarDias(d, -1);
  return d;
}


/** The place as the confirmation says it: the appointment's place or the clinic's name, and a known address. */
function lugar(config: Config, a: Agendamento): string {
  const local = txt(a.local).trim();
  const end = enderecoDoLocal(config, local);
  return (local || nomeClinica(config)) + (end ? ` (${end})` : "");
}

/** The reminder's address: the place's address, the place as written, the clinic's address or name. */
function endereco(config: Config, a: Agendamento): string {
  const local = txt(a.local).trim();
  return enderecoDoLocal(config, local) || local || txt(perfilDe(config).endereco).trim() || nomeClinica(config);
}

/** Applies the guardian form to an item made for the patient. */
function comDestino(base: Omit<ItemFila, "para" | "modelo">, d: Destino, p: Paciente, usaveis: ReadonlySet<string>): ItemFila {
  const modelo = `tavik_${base.tipo}`;
  const variante = `${modelo}_resp`;
  const item: ItemFila = { ...base, para: d.para, modelo };
  if (!d.resp) return item;
  const paciente = primeiroNome(p.nome);
  const params = [d.nome, ...base.params.slice(1)];
  if (VARIANTES.has(base.tipo) && modeloUsavel(variante, usaveis)) {
    item.modelo = variante;
    if (base.tipo === "aniversario" || base.tipo === "posoperatorio") params.push(paciente);
    else params[1] = `${paciente} com ${params[1]}`;
  } else if (base.tipo === "cobranca") {
    params[1] = params[1]!.replace(" do seu tratamento", ` do tratamento de ${paciente}`);
  }
  item.params = params;
  return item;
}

const REAIS = new Intl.NumberFormat("pt-BR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const real = (v: number): string => `R$ ${REAIS.format(v)}`.replace(/\u00a0/g, " ");

/** The whole body posted to "/whatsapp/fila". */
export function montarFila(e: EntradasFila): CorpoFila {
  const { dados, aprovados } = e;
  const config = dados.config as Config;
  const perfil = perfilDe(config) as Obj;
  const clinica = nomeClinica(config);
  const agora = regAgora(e.agora);
  // the same few dates come up for every patient and appointment
  const memo = new Map<string, string>();
  const mais = (data: string, n: number): string => {
    const k = `${data}|${n}`;
    let r = memo.get(k);
    if (r === undefined) memo.set(k, (r = somarDias(data, n)));
    return r;
  };
  const hoje = agora.slice(0, 10);
  const ontem = mais(hoje, -1);
  const pacs = dados.patients;
  const pacientes = registros(pacs);
  const destinos = new Map<string, Destino | null>();
  const destino = (pid: unknown): Destino | null => {
    const id = txt(pid);
    if (!destinos.has(id)) destinos.set(id, pacs[id] ? destinoDe(pacs[id]!, hoje) : null);
    return destinos.get(id)!;
  };
  // the professionals' names, looked up once each
  const nomes = new Map<string, string>();
  const nomeProf = (id: unknown): string => {
    const k = txt(id);
    let r = nomes.get(k);
    if (r === undefined) nomes.set(k, (r = nomeComTratamento(profPorId(config, k || undefined))));
    return r;
  };
  const itens: ItemFila[] = [];
  const por = (base: Omit<ItemFila, "para" | "modelo">, p: Paciente, d: Destino) => itens.push(comDestino(base, d, p, aprovados));
  const entre = (ini: string, fim: string) => ini < fim;

  const conf = ajusteDe(perfil, "conf");
  const lemb = ajusteDe(perfil, "lemb");
  const limite = mais(hoje, 8);
  // one walk of the agenda: the coming days' appointments, and yesterday's and today's attended ones by patient
  const consultas: Agendamento[] = [];
  const atendidas = new Map<string, Agendamento[]>();
  for (const a of e.janela ?? Object.values(dados.appts)) {
    if (a.date < ontem || a.date > limite) continue;
    if (a.date >= hoje && a.tipo !== "bloqueio" && a.semAuto !== true && /^\d{4}-\d\d-\d\d$/.test(a.date)) consultas.push(a);
    if (a.date <= hoje && a.status === "atendido" && a.pid) {
      const l = atendidas.get(a.pid);
      if (l) l.push(a);
      else atendidas.set(a.pid, [a]);
    }
  }
  // confirmations planned per appointment, so the early reminder of the day before can give way
  const confDia = new Map<string, string>();
  const enviadas = confirmacoesPorConsulta(dados);
  for (const a of consultas) {
    const p = pacs[txt(a.pid)];
    const d = destino(a.pid);
    if (!p || !d) continue;
    if (conf.on && a.status === "agendado" && /^\d\d:\d\d$/.test(a.time)) {
      const modo = conf.quando;
      const dia = modo === "vespera" ? mais(a.date, -1) : modo === "2dias" ? mais(a.date, -2) : diaUtilAntes(a.date);
      const quando = ajustarQuando(`${dia}T${conf.hora}`, agora);
      const ate = maisMinutos(`${a.date}T${a.time}`, -120);
      if (entre(quando, ate)) {
        const envio = quando.slice(0, 10);
        const rel = a.date === envio ? "hoje, " : a.date === mais(envio, 1) ? "amanhã, " : "";
        confDia.set(a.id, envio);
        por(
          {
            chave: `conf|${a.id}|${a.date}|${a.time}`,
            tipo: "confirmacao",
            quando,
            ate,
            params: [d.nome, nomeProf(a.prof), `${rel}${diaHora(a.date, a.time)}, em ${lugar(config, a)}`],
            payload: [`tavik:conf:${a.id}:sim`, `tavik:conf:${a.id}:remarcar`],
            pid: a.pid,
            appt: a.id,
            data: a.date,
            hora: a.time,
          },
          p,
          d,
        );
      }
    }
    if (lemb.on && (a.status === "agendado" || a.status === "confirmado") && /^\d\d:\d\d$/.test(a.time)) {
      const base = { pid: a.pid, appt: a.id, data: a.date, hora: a.time };
      const prof = nomeProf(a.prof);
      if (a.time >= "09:00") {
        const horas = lemb.horas;
        let quando = maisMinutos(`${a.date}T${a.time}`, -horas * 60);
        if (quando < `${a.date}T08:00`) quando = `${a.date}T08:00`;
        quando = ajustarQuando(quando, agora);
        const ate = maisMinutos(`${a.date}T${a.time}`, -30);
        if (entre(quando, ate))
          por({ ...base, chave: `lemb|${a.id}|${a.date}|${a.time}`, tipo: "lembrete", quando, ate, params: [d.nome, prof, a.time, endereco(config, a)] }, p, d);
      } else {
        const vespera = mais(a.date, -1);
        if (vespera >= hoje && confDia.get(a.id) !== vespera && !confirmacaoEnviada(enviadas, a, vespera)) {
          const quando = ajustarQuando(`${vespera}T19:00`, agora);
          const ate = `${vespera}T20:00`;
          if (entre(quando, ate))
            por(
              {
                ...base,
                chave: `lembv|${a.id}|${a.date}|${a.time}`,
                tipo: "lembrete_amanha",
                quando,
                ate,
                params: [d.nome, prof, diaHora(a.date, a.time), endereco(config, a)],
              },
              p,
              d,
            );
        }
      }
    }
  }

  const aniv = ajusteDe(perfil, "aniv");
  if (aniv.on) {
    const dias = Array.from({ length: 9 }, (_, i) => mais(hoje, i));
    // the month-days that can be birthdays in these days (29 February included), before anything per patient
    const mesDias = new Set(dias.map((d) => d.slice(5)));
    if (mesDias.has("02-28")) mesDias.add("02-29");
    for (const p of pacientes) {
      const nasc = txt(p.nasc);
      if (!mesDias.has(nasc.slice(5)) || !/^\d{4}-\d\d-\d\d$/.test(nasc)) continue;
      const d = destino(p.id);
      if (!d) continue;
      for (const dia of dias) {
        if (!fazAnos(nasc, dia)) continue;
        const quando = ajustarQuando(`${dia}T${aniv.hora}`, agora);
        const ate = `${dia}T20:00`;
        if (entre(quando, ate))
          por({ chave: `aniv|${p.id}|${dia.slice(0, 4)}`, tipo: "aniversario", quando, ate, params: [d.nome, clinica], pid: p.id }, p, d);
        break;
      }
    }
  }

  const ret = ajusteDe(perfil, "ret");
  if (ret.on) {
    const quando = ajustarQuando(`${hoje}T${ret.hora}`, agora);
    const ate = `${mais(hoje, 3)}T20:00`;
    for (const r of e.retornos ?? []) {
      const p = pacs[r.pid];
      const d = destino(r.pid);
      if (!p || !d || r.tipo === "orcamento" || r.tipo === "semVolta" || (r.tipo === "controle" && !r.vencido)) continue;
      let ref = r.chave;
      let motivo = r.tipo === "canal" ? "continuação do tratamento" : "revisão";
      if (r.tipo === "rp") {
        if (!ret.rp) continue;
        const devidos = (r.ciclos ?? []).filter((c) => !c.enviado && c.venc <= hoje && c.venc >= mais(hoje, -60));
        if (!devidos.length) continue;
        ref = devidos.map((c) => c.chave).join(",");
        const palavras = [...new Set(devidos.map((c) => (c.limpeza ? "limpeza" : "revisão")))];
        motivo = palavras.join(" e ");
      }
      const prof = nomeProf(r.prof) || clinica;
      if (entre(quando, ate))
        por({ chave: `ret|${r.pid}|${ref}`, tipo: "retorno", quando, ate, params: [d.nome, prof, motivo], payload: [`tavik:ret:${r.pid}`], pid: r.pid, ref }, p, d);
    }
  }

  const cob = ajusteDe(perfil, "cob");
  if (cob.on) {
    const desde = mais(hoje, -30);
    for (const q of e.parcelas ?? []) {
      // the dates first: most instalments are not due for a notice, and finding the recipient costs more
      if (q.status !== "vencida" || q.venc >= hoje || q.venc < desde) continue;
      const p = pacs[q.pid];
      const d = destino(q.pid);
      if (!p || !d) continue;
      const quando = ajustarQuando(`${mais(q.venc, 1)}T${cob.hora}`, agora);
      const ate = `${mais(q.venc, 10)}T20:00`;
      const texto = `da parcela ${q.n}/${q.total} do seu tratamento, de ${real(q.devido)}, que venceu em ${ddmm(q.venc)}`;
      if (entre(quando, ate))
        por({ chave: `cob|${q.pid}|${q.n}|${q.venc}`, tipo: "cobranca", quando, ate, params: [d.nome, texto], pid: q.pid }, p, d);
    }
  }

  const pos = ajusteDe(perfil, "pos");
  if (pos.on) {
    for (const p of pacientes) {
      if (!atendidas.has(p.id) && !algoDesde(p, ontem)) continue;
      for (const dia of [ontem, hoje]) {
        const prof = profDoPosOperatorio(p, atendidas.get(p.id) ?? [], dia);
        if (prof === undefined) continue;
        const d = destino(p.id);
        if (!d) break;
        const quando = ajustarQuando(`${mais(dia, 1)}T${pos.hora}`, agora);
        const ate = `${mais(dia, 1)}T20:00`;
        if (entre(quando, ate))
          por(
            {
              chave: `pos|${p.id}|${dia}`,
              tipo: "posoperatorio",
              quando,
              ate,
              params: [d.nome, nomeProf(prof) || clinica],
              payload: [`tavik:pos:${p.id}:bem`, `tavik:pos:${p.id}:dor`],
              pid: p.id,
            },
            p,
            d,
          );
      }
    }
  }

  const aval = ajusteDe(perfil, "aval");
  const link = txt(perfil.reviewLink).trim();
  if (aval.on && linkDeAvaliacaoOk(perfil)) {
    const limite = mais(hoje, -365);
    const pedidos = pedidosDeAvaliacao(dados, pacientes, limite);
    // a discharge older than this cannot bring a request inside its window
    const altaMin = mais(hoje, -aval.dias - 4);
    for (const p of pacientes) {
      if (!feitoDesde(p, altaMin)) continue;
      const d = destino(p.id);
      const alta = d ? dataDeAlta(p) : "";
      if (!d || !alta) continue;
      const ped = ehObjeto(p.avalPed) ? p.avalPed : {};
      if (ped.acao === "nao" && ped.alta === alta) continue;
      if (pedidos.pids.has(p.id) || pedidos.tels.has(chaveTel(d.para))) continue;
      const dia = mais(alta, aval.dias);
      const quando = ajustarQuando(`${dia}T${aval.hora}`, agora);
      const ate = `${mais(dia, 4)}T20:00`;
      if (dia <= mais(hoje, 8) && entre(quando, ate))
        por({ chave: `aval|${p.id}|${alta}`, tipo: "avaliacao", quando, ate, params: [d.nome, clinica, link], pid: p.id }, p, d);
    }
  }

  const avisos = (e.avisosColega ?? []).filter((a) => modeloUsavel(`tavik_${a.tipo}`, aprovados));
  for (const a of avisos) {
    const ate =
      a.tipo === "encaminhamento_agendado"
        ? txt(a.consulta)
        : a.tipo === "encaminhamento_recebido"
          ? `${mais(hoje, 1)}T20:00`
          : `${mais(hoje, 3)}T20:00`;
    const quando = ajustarQuando(agora, agora);
    const para = telCompleto(a.para);
    if (entre(quando, ate)) itens.push({ chave: a.chave, tipo: a.tipo, quando, ate, para, modelo: `tavik_${a.tipo}`, params: a.params, pid: a.pid, ref: a.ref });
  }

  const finais = filtrar(itens, dados, pacientes, e.compartilhado);
  const kinds = ["conf", "lemb", "aniv", "ret", "cob", "pos", "aval"] as const;
  const on = e.compartilhado ? conf.on || lemb.on : kinds.some((k) => ajusteDe(perfil, k).on) || avisos.length > 0;
  return { on, itens: finais, encRec: { on: ajusteDe(perfil, "rec").on, de: clinica } };
}

const SESSOES_POS = new Set(["Acesso e preparo", "Troca de medicação", "Obturação", "Sessão única (preparo e obturação)", "Retratamento: desobturação", "Urgência"]);
const CANAL = /\b(canal|endodont|pulp|urgencia|retratamento)/;
const CIRURGIA =
  /\b(extracao|exodontia|siso|cirurgi|enxerto|biopsia|apicectomia|frenectomia|frenotomia|gengivectomia|levantamento de seio|sinus lift|instalacao de implante|implante|reabertura|tratamento periodontal|raspagem subgengival|alisamento radicular|aplainamento radicular)/;
const PROTESE = /\b(protese|coroa|munhao|moldagem|componente)\b/;

const ehCirurgia = (proc: unknown): boolean => {
  const t = semAcentos(txt(proc)).toLowerCase();
  return CIRURGIA.test(t) && !PROTESE.test(t);
};
const ehCanalOuCirurgia = (proc: unknown): boolean => CANAL.test(semAcentos(txt(proc)).toLowerCase()) || ehCirurgia(proc);

/**
 * The professional of a procedure that day that calls for a post-operative question (an
 * endodontic session, an attended root-canal, urgency or surgery appointment, a concluded
 * surgery of the plan); undefined when there was none, "" when it names no professional.
 */
function profDoPosOperatorio(p: Paciente, appts: Agendamento[], dia: string): string | undefined {
  for (const dente of Object.values(p.teeth ?? {}))
    for (const s of dente.sessoes ?? []) if (s.data === dia && SESSOES_POS.has(s.proc)) return txt(s.prof);
  for (const a of appts)
    if (a.pid === p.id && a.date === dia && a.status === "atendido" && a.tipo !== "bloqueio" && ehCanalOuCirurgia(a.proc)) return txt(a.prof);
  for (const i of p.plano?.itens ?? []) if (i.status === "concluido" && i.feito === dia && ehCirurgia(i.proc)) return txt(i.prof);
  return undefined;
}

/** An endodontic session or a concluded plan item on or after the date: a cheap test before the post-operative one. */
function algoDesde(p: Paciente, desde: string): boolean {
  // runs for every patient: no list of the teeth is made
  const dentes = p.teeth ?? {};
  for (const n in dentes) for (const s of dentes[n]!.sessoes ?? []) if (txt(s.data) >= desde) return true;
  return feitoDesde(p, desde);
}

/** The discharge date: nothing in progress and the latest concluded treatment that is not a consultation. */
function dataDeAlta(p: Paciente): string {
  if (Object.values(p.teeth ?? {}).some((d) => d.status === "andamento")) return "";
  const itens = p.plano?.itens ?? [];
  if (itens.some((i) => i.status === "aprovado")) return "";
  let alta = "";
  for (const i of itens) {
    const f = txt(i.feito);
    if (i.status === "concluido" && /^\d{4}-\d\d-\d\d$/.test(f) && !/consulta|avaliac/.test(semAcentos(txt(i.proc)).toLowerCase()) && f > alta) alta = f;
  }
  return alta;
}

/** Something of the plan concluded on or after the date: a cheap test before the discharge date. */
const feitoDesde = (p: Paciente, desde: string): boolean => (p.plano?.itens ?? []).some((i) => i.status === "concluido" && txt(i.feito) >= desde);

/** Patients and phones that got a review request since the date. */
function pedidosDeAvaliacao(dados: DadosClinica, pacientes: readonly Paciente[], desde: string): { pids: Set<string>; tels: Set<string> } {
  const pids = new Set<string>();
  const tels = new Set<string>();
  for (const p of pacientes) {
    const ped = ehObjeto(p.avalPed) ? p.avalPed : {};
    if (ped.acao === "enviado" && txt(ped.em).slice(0, 10) >= desde) {
      pids.add(p.id);
      if (txt(ped.tel)) tels.add(chaveTel(ped.tel));
    }
  }
  for (const m of registros(dados.wa))
    if (m.tipo === "avaliacao" && m.dir === "out" && m.st !== "falhou" && txt(m.em).slice(0, 10) >= desde) {
      if (txt(m.pid)) pids.add(txt(m.pid));
      if (txt(m.tel)) tels.add(chaveTel(m.tel));
    }
  return { pids, tels };
}

/** The birthday counts that day; a 29 February one on 28 February of a common year. */
export function fazAnos(nasc: string, dia: string): boolean {
  const md = nasc.slice(5);
  if (md === dia.slice(5)) return true;
  const ano = +dia.slice(0, 4);
  const bissexto = (ano % 4 === 0 && ano % 100 !== 0) || ano % 400 === 0;
  return md === "02-29" && !bissexto && dia.slice(5) === "02-28";
}

/** The confirmations that went out, by appointment. */
function confirmacoesPorConsulta(dados: DadosClinica): Map<string, MensagemWa[]> {
  const r = new Map<string, MensagemWa[]>();
  for (const m of registros(dados.wa)) {
    if (m.tipo !== "confirmacao" || m.dir !== "out" || !txt(m.appt)) continue;
    const l = r.get(txt(m.appt));
    if (l) l.push(m);
    else r.set(txt(m.appt), [m]);
  }
  return r;
}

/** A confirmation of this appointment, with its date and time in the text, went out that day. */
function confirmacaoEnviada(enviadas: ReadonlyMap<string, MensagemWa[]>, a: Agendamento, dia: string): boolean {
  return (enviadas.get(a.id) ?? []).some(
    (m) =>
      txt(m.em).startsWith(dia) &&
      txt(m.texto).includes(ddmm(a.date)) &&
      txt(m.texto).includes(a.time),
  );
}

const CLASSE: Partial<Record<TipoWa, "cons" | "acomp" | "mkt">> = {
  confirmacao: "cons",
  lembrete: "cons",
  lembrete_amanha: "cons",
  cobranca: "cons",
  posoperatorio: "acomp",
  retorno: "acomp",
  aniversario: "mkt",
  avaliacao: "mkt",
};

/** The final filters, in order: short numbers, opted-out numbers, refusals per class, the shared number. */
function filtrar(itens: ItemFila[], dados: DadosClinica, pacientes: readonly Paciente[], compartilhado: boolean): ItemFila[] {
  const cfgSem = dados.config.waSemAuto;
  const fora = new Set<string>(ehObjeto(cfgSem) && ehObjeto(cfgSem.nums) ? Object.keys(cfgSem.nums).map(chaveTel) : []);
  for (const p of pacientes) if (p.waSemAuto === true) for (const t of [p.tel, p.respTel]) if (txt(t)) fora.add(chaveTel(t));
  return itens
    .filter((i) => telValido(i.para))
    .filter((i) => !fora.has(chaveTel(i.para)))
    .filter((i) => {
      const p = i.pid ? dados.patients[i.pid] : undefined;
      const classe = CLASSE[i.tipo];
      if (!p || !classe) return true;
      const pref = ehObjeto(p.waPref) ? p.waPref : {};
      const o = ehObjeto(pref[classe]) ? pref[classe] : {};
      if (classe === "mkt") return o.sim === true && chaveTel(o.tel) === chaveTel(i.para);
      return o.nao !== true;
    })
    .filter((i) => {
      if (!compartilhado) return true;
      if (i.tipo !== "confirmacao" && i.tipo !== "lembrete" && i.tipo !== "lembrete_amanha") return false;
      const p = i.pid ? dados.patients[i.pid] : undefined;
      const pref = p && ehObjeto(p.waPref) && ehObjeto(p.waPref.tavik) ? p.waPref.tavik : undefined;
      return !!pref && pref.sim === true && chaveTel(pref.tel) === chaveTel(i.para);
    });
}
