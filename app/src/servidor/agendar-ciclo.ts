// The booking links' cycle: the colleagues' requests are fetched, opened and imported in order,
// the sealed header of each link is refreshed on the holder's login, and each live link's
// showcase of free times is published again when it changed or is about to expire. Every call
// to the vendor's service goes through the program's relay "/agendar/srv".

import { ehObjeto, type Obj } from "../registros/json";
import { txt } from "../registros/valores";
import { nomeComTratamento, perfilDe, profPorId, type Config } from "../telas/clinica";
import { agAbrirEnvio, agSelar, agTk } from "./agendar-cripto";
import {
  agGestaoImportar, agImportar, descartarSemConsulta, inicioEDuracao, lerEnvios, type EnvioAg, type LinkDoEnvio,
} from "./agendar-importar";
import { agConf, agLivres, porData, type AgConf } from "./agendar-livres";
import type { Cliente } from "./estado";
import { save, type Registro } from "./gravar";
import { POST_JSON, corpoJSON } from "./pedidos";

const H = 3_600_000;
const VALIDADE_MS = 72 * H;
const RENOVAR_ANTES_MS = 48 * H;

/** A link of the page with what the cycle needs of it. */
export interface LinkPagina {
  id: string;
  k: string;
  priv: string;
  pub: string;
  prof: string;
  atual: boolean;
  loc?: string;
  conf: AgConf;
  cfg: Obj;
}

const chaves = (l: unknown): l is Obj => ehObjeto(l) && typeof l.id === "string" && typeof l.priv === "string" && typeof l.k === "string";

/** Every link in "agendaLink": each professional's, each place's under "clin", and the retired ones under "antigos". */
export function linksDaConfig(config: Config): LinkPagina[] {
  const r: LinkPagina[] = [];
  const porProf = ehObjeto(config.agendaLink) && ehObjeto(config.agendaLink.porProf) ? config.agendaLink.porProf : {};
  for (const [prof, l] of Object.entries(porProf)) {
    if (!ehObjeto(l)) continue;
    const um = (x: Obj, atual: boolean, loc?: string): void => {
      const cfg = loc ? { ...l, loc } : l;
      r.push({ id: txt(x.id), k: txt(x.k), priv: txt(x.priv), pub: txt(x.pub), prof, atual, loc, conf: agConf(cfg, config), cfg });
    };
    if (chaves(l)) um(l, true);
    if (ehObjeto(l.clin)) for (const [loc, x] of Object.entries(l.clin)) if (chaves(x)) um(x, true, loc);
    if (Array.isArray(l.antigos)) for (const x of l.antigos) if (chaves(x)) um(x, false, txt(x.loc) || undefined);
  }
  return r;
}

/** One call to the vendor's service through the program's relay: its status and JSON. */
export async function agSrv(c: Cliente, m: string, caminho: string, corpo?: unknown): Promise<{ status: number; j: Obj }> {
  const r = await c.amb.fetch("/agendar/srv", { ...POST_JSON, body: JSON.stringify(corpo === undefined ? { m, c: caminho } : { m, c: caminho, corpo }) });
  return { status: r.status, j: await corpoJSON(r) };
}

interface Publicado {
  chave: string;
  rev: number;
  resRev: number;
  validade: number;
}
interface EstadoAg {
  cabecalhos: Map<string, string>;
  vitrines: Map<string, Publicado>;
  avisos: string[];
}
const estados = new WeakMap<Cliente, EstadoAg>();
function estadoDe(c: Cliente): EstadoAg {
  let e = estados.get(c);
  if (!e) estados.set(c, (e = { cabecalhos: new Map(), vitrines: new Map(), avisos: [] }));
  return e;
}

/** The notices of the imports of this window, newest last, for the home screen. */
export const avisosAgendar = (c: Cliente): readonly string[] => estadoDe(c).avisos;

function locaisDe(config: Config): Map<string, Obj> {
  const l = ehObjeto(config.locais) && Array.isArray(config.locais.lista) ? config.locais.lista : [];
  return new Map(l.filter(ehObjeto).map((x) => [txt(x.id), x]));
}

/** The header the colleague sees: the clinic (or the place), the professional and the booking terms. */
export function agCabecalho(config: Config, l: LinkPagina, fuso: string): Obj {
  const p = perfilDe(config) as Obj;
  const lugar = l.loc ? locaisDe(config).get(l.loc) : undefined;
  const clinica = lugar
    ? { nome: txt(lugar.nome), sub: "", end: txt(lugar.end), tel: txt(p.tel) }
    : { nome: txt(p.clinica), sub: txt(p.cidade), end: [txt(p.endereco), txt(p.cidade)].filter(Boolean).join(" - "), tel: txt(p.tel) };
  return {
    clinica,
    profissional: nomeComTratamento(profPorId(config, l.prof)) || txt(p.clinica),
    pub: l.pub,
    dur: l.conf.dur,
    antec: l.conf.antec,
    fuso,
    perg: Array.isArray(l.cfg.perg) ? l.cfg.perg : [],
  };
}

const fusoDoNavegador = (): string => {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "America/Sao_Paulo";
  } catch {
    return "America/Sao_Paulo";
  }
};

/** Whether the window still works for the folder it started with. */
const mesmaPasta = (c: Cliente, pasta: string): boolean => c.PASTA.id === pasta && !c.PASTA.trocando;

async function importar(c: Cliente, e: EnvioAg, l: LinkPagina, pendentes: readonly EnvioAg[], pasta: string): Promise<void> {
  const db = c.db;
  if (!e.tipo && db.appts[`ag${e.id}`]) {
    await agSrv(c, "DELETE", `/api/agendar/envio/${e.id}`);
    return;
  }
  const r = await agSrv(c, "GET", `/api/agendar/envio/${e.id}`);
  // not readable now (gone, or the service failed): the next round tries again
  if (r.status !== 200) return;
  let aberto: unknown;
  try {
    aberto = await agAbrirEnvio(l.priv, l.id, txt(r.j.envio));
  } catch {
    aberto = undefined;
  }
  const ini = inicioEDuracao(aberto);
  const tk = ini ? await agTk(l.priv, l.id, ini.ini, Number(ini.dur)) : "";
  if (!mesmaPasta(c, pasta)) return;
  const agora = c.amb.agora();
  const link: LinkDoEnvio = { id: l.id, prof: l.prof, atual: l.atual, loc: l.loc, locNome: l.loc ? txt(locaisDe(db.config).get(l.loc)?.nome) : undefined, conf: l.conf };
  if (!e.tipo) {
    const imp = aberto === undefined ? ({ tipo: "descartar" } as const) : agImportar(db, link, e, aberto, tk, agora);
    if (imp.tipo === "importar") {
      if (imp.pac) save(c, "patients", imp.pac);
      save(c, "appts", imp.appt);
      avisar(c, imp.aviso);
    }
  } else {
    const nome = (pid: string): string => txt((db.patients[pid] as Obj | undefined)?.nome) || "paciente";
    const g = agGestaoImportar(db, link, e, aberto ?? {}, tk, agora, nome);
    if (g.tipo === "semConsulta" && !descartarSemConsulta(e, pendentes, agora)) return;
    if (g.tipo === "aplicar") {
      save(c, "appts", g.appt as Registro);
      if (g.aviso) avisar(c, g.aviso);
    }
  }
  await agSrv(c, "DELETE", `/api/agendar/envio/${e.id}`);
}

function avisar(c: Cliente, texto: string): void {
  const e = estadoDe(c);
  e.avisos = [...e.avisos, texto].slice(-20);
  c.pagina.avisar(texto, 8000);
  c.pagina.dadosMudaram();
}

async function publicarCabecalho(c: Cliente, l: LinkPagina): Promise<void> {
  const cab = agCabecalho(c.db.config, l, fusoDoNavegador());
  const texto = JSON.stringify(cab);
  const e = estadoDe(c);
  if (e.cabecalhos.get(l.id) === texto) return;
  const r = await agSrv(c, "PUT", `/api/agendar/${l.id}`, { cabecalho: await agSelar(l.k, l.id, "cabecalho", cab) });
  if (r.status === 200) e.cabecalhos.set(l.id, texto);
}

async function publicarVitrine(c: Cliente, l: LinkPagina, srv: Obj): Promise<void> {
  const agora = c.amb.agora();
  const config = c.db.config;
  const livres = agLivres(l.conf, config, porData(c.db.appts, config), l.prof, agora);
  const lugares = locaisDe(config);
  const locais: Obj = {};
  for (const h of livres.horarios) if (h.l && !locais[h.l]) locais[h.l] = { nome: txt(lugares.get(h.l)?.nome), end: txt(lugares.get(h.l)?.end) };
  const rev = typeof srv.rev === "number" ? srv.rev : 0;
  const resRev = typeof srv.resRev === "number" ? srv.resRev : 0;
  const chave = JSON.stringify([livres.horarios, locais, l.conf.dur, livres.motivo ?? ""]);
  const antes = estadoDe(c).vitrines.get(l.id);
  const validade = Date.parse(txt(srv.validade));
  const expira = !Number.isFinite(validade) || validade - agora < RENOVAR_ANTES_MS;
  if (antes && antes.chave === chave && antes.rev === rev && antes.resRev === resRev && !expira) return;
  const horarios = await Promise.all(livres.horarios.map(async (h) => ({ tk: await agTk(l.priv, l.id, h.ini, l.conf.dur), ...h })));
  const vitrine: Obj = { em: new Date(agora).toISOString(), dur: l.conf.dur, fuso: fusoDoNavegador(), horarios, locais };
  if (livres.motivo) vitrine.motivo = livres.motivo;
  const corpo = {
    vitrine: await agSelar(l.k, l.id, "vitrine", vitrine),
    bilhetes: horarios.map((h) => h.tk),
    rev,
    resRev,
    validade: new Date(agora + VALIDADE_MS).toISOString(),
  };
  const r = await agSrv(c, "PUT", `/api/agendar/${l.id}/vitrine`, corpo);
  if (r.status === 200) estadoDe(c).vitrines.set(l.id, { chave, rev: typeof r.j.rev === "number" ? r.j.rev : rev + 1, resRev, validade: agora + VALIDADE_MS });
}

/** Retired links without pending requests leave "antigos". */
function soltarAntigos(c: Cliente, pendentes: readonly EnvioAg[]): void {
  const al = c.db.config.agendaLink;
  if (!ehObjeto(al) || !ehObjeto(al.porProf)) return;
  const usados = new Set(pendentes.map((e) => e.link));
  let mudou = false;
  const porProf: Obj = {};
  for (const [prof, l] of Object.entries(al.porProf)) {
    if (ehObjeto(l) && Array.isArray(l.antigos)) {
      const ficam = l.antigos.filter((x) => ehObjeto(x) && usados.has(txt(x.id)));
      if (ficam.length !== l.antigos.length) {
        mudou = true;
        porProf[prof] = { ...l, antigos: ficam };
        continue;
      }
    }
    porProf[prof] = l;
  }
  if (mudou) save(c, "config", { ...al, id: "agendaLink", porProf } as Registro);
}

/** One round of the cycle; nothing on a reception login or without links, and it stops when the folder changes under it. */
export async function agCiclo(c: Cliente): Promise<void> {
  const login = c.pagina.login();
  if (login.papel === "recepcao" || !c.DADOS.ok || c.DADOS.copia) return;
  const pasta = c.PASTA.id;
  if (!pasta || pasta === "-") return;
  const links = linksDaConfig(c.db.config);
  if (!links.length) return;

  const lista = await agSrv(c, "GET", "/api/agendar");
  if (lista.status !== 200 || !mesmaPasta(c, pasta)) return;
  const envios = lerEnvios(lista.j.envios);
  const porId = new Map(links.map((l) => [l.id, l]));
  const feitos = new Set<string>();
  for (const e of envios) {
    const l = porId.get(e.link);
    if (!l) continue;
    await importar(c, e, l, envios.filter((x) => x.id !== e.id && !feitos.has(x.id)), pasta);
    feitos.add(e.id);
    if (!mesmaPasta(c, pasta)) return;
  }

  const doServico = new Map((Array.isArray(lista.j.links) ? lista.j.links.filter(ehObjeto) : []).map((x) => [txt(x.id), x]));
  const lugares = locaisDe(c.db.config);
  for (const l of links.filter((x) => x.atual)) {
    if (login.papel === "titular" && (!l.loc || lugares.has(l.loc))) await publicarCabecalho(c, l);
    if (!mesmaPasta(c, pasta)) return;
    const srv = doServico.get(l.id) ?? (estadoDe(c).cabecalhos.has(l.id) ? {} : undefined);
    if (!srv || srv.revogado === true || srv.pausado === true) continue;
    await publicarVitrine(c, l, srv);
    if (!mesmaPasta(c, pasta)) return;
  }
  const restantes = await agSrv(c, "GET", "/api/agendar");
  if (restantes.status === 200 && mesmaPasta(c, pasta)) soltarAntigos(c, lerEnvios(restantes.j.envios));
}
