// What the account screens show, from the program's replies: which account
// screen is up, the texts of a refusal, the question about the data from
// before accounts, the account's computers, the update state and the
// tutorial videos; and how one request of theirs runs. No DOM here.

import { ehObjeto, type Obj } from "../../registros/json";
import { regAgora } from "../../registros/relogio";
import type { Cliente } from "../../servidor/estado";
import { ErroPedido } from "../../servidor/pedidos";
import { quandoBr } from "../formato";
import type { Ctx } from "../tela";

const txt = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export type VistaConta =
  /** The account's folder is being opened (a new window, or the program restarting). */
  | { tipo: "abrindo"; reiniciando: boolean }
  /** The data from before accounts waits for the user's answer. */
  | { tipo: "pergunta"; pacientes: number; oQue: string }
  | { tipo: "entrar"; jaEntrou: boolean; semDono: number };

/**
 * The account screen for the program's account state. `trocando` is the
 * page's own switch; `abrindo` what the program answered when this window
 * asked to open a folder ("janela" or "reiniciar").
 */
export function vistaDaConta(estado: Obj | undefined, trocando: boolean, abrindo = ""): VistaConta {
  const e = estado ?? {};
  if (e.motivo === "reiniciando") return { tipo: "abrindo", reiniciando: true };
  if (trocando) return { tipo: "abrindo", reiniciando: abrindo === "reiniciar" };
  if (e.motivo === "pergunta") return { tipo: "pergunta", pacientes: typeof e.pergunta === "number" ? e.pergunta : -1, oQue: txt(e.perguntaOQue) };
  return { tipo: "entrar", jaEntrou: e.jaEntrou === true, semDono: num(e.semDono) };
}

export const MSG_SEM_REDE = "Sem internet: não consegui falar com o serviço do Tavik. Confira a conexão deste computador e tente de novo.";
export const MSG_SEM_PROGRAMA = "O programa do Tavik não respondeu. Confira se ele está aberto e tente de novo.";

/** A refusal in the service's (or the program's) own words; no connection says so. */
export function textoDoErro(e: unknown): string {
  if (e instanceof ErroPedido) return e.semRede ? MSG_SEM_REDE : e.message;
  return MSG_SEM_PROGRAMA;
}

/** What a part of the account screens keeps of its requests: one runs at a time. */
export interface EstadoPedido {
  ocupado: boolean;
  /** The last refusal, in words for the screen. */
  erro: string;
  /** The last answer's note, where the part shows one. */
  aviso?: string;
}

/**
 * Runs one request of a part of the account screens: nothing while another runs, the part busy
 * while it runs (the last texts cleared), a refusal in the service's or the program's words.
 */
export async function fazerPedido(ctx: Ctx, estado: EstadoPedido, f: (c: Cliente) => Promise<void>): Promise<void> {
  const c = ctx.programa();
  if (!c || estado.ocupado) return;
  estado.ocupado = true;
  estado.erro = "";
  if (estado.aviso !== undefined) estado.aviso = "";
  ctx.desenhar();
  try {
    await f(c);
  } catch (e) {
    estado.erro = textoDoErro(e);
  } finally {
    estado.ocupado = false;
    ctx.desenhar();
  }
}

/** "3 pacientes", or the program's description of the data when it has one. */
export function descreverDados(pacientes: number, oQue: string): string {
  if (oQue) return oQue;
  if (pacientes === 1) return "1 paciente";
  if (pacientes > 1) return `${pacientes} pacientes`;
  return "dados da clínica";
}

/** The confirmation the program asks before the data from before accounts go to the account. */
export interface Confirmacao {
  pacientes: number;
  oQue: string;
  contaNome: string;
  usuario: string;
}

/** The 409 of "/conta/dados-antigos" that asks for the explicit confirmation; undefined for any other refusal. */
export function confirmacaoDe(e: unknown): Confirmacao | undefined {
  if (!(e instanceof ErroPedido) || e.status !== 409 || e.resposta.confirmar !== true) return undefined;
  const r = e.resposta;
  return { pacientes: typeof r.pacientes === "number" ? r.pacientes : -1, oQue: txt(r.oQue), contaNome: txt(r.contaNome), usuario: txt(r.usuario) };
}

/** "14/12/2026 às 13:48" of a time the service wrote (RFC 3339), in this computer's zone. */
function quandoDoServico(t: unknown): string {
  const ms = Date.parse(txt(t));
  return Number.isFinite(ms) ? quandoBr(regAgora(ms)) : "";
}

export interface Aparelho {
  id: string;
  nome: string;
  membro: string;
  versao: string;
  visto: string;
  este: boolean;
}

/** The account's computers as the service lists them, this one first. */
export function aparelhosDe(lista: unknown): Aparelho[] {
  if (!Array.isArray(lista)) return [];
  const r = lista.filter(ehObjeto).map((a) => ({
    id: txt(a.id),
    nome: txt(a.nome) || "Computador sem nome",
    membro: txt(a.membro),
    versao: txt(a.versao),
    visto: quandoDoServico(a.visto) || quandoDoServico(a.entrou),
    este: a.este === true,
  }));
  return r.filter((a) => a.id).sort((a, b) => Number(b.este) - Number(a.este));
}

const mb = (bytes: number): string => `${(bytes / 1e6).toFixed(1).replace(".", ",")} MB`;

/** "2 h", "15 min", "40 s": how long until a deferral ends, rounded up. */
export function duracaoCurta(s: number): string {
  if (s >= 3600) return `${Math.ceil(s / 3600)} h`;
  if (s >= 60) return `${Math.ceil(s / 60)} min`;
  return `${Math.max(0, Math.ceil(s))} s`;
}

export interface ResumoAtualizacao {
  tipo: "ok" | "info" | "erro";
  texto: string;
  /** Share of the package downloaded, while it downloads. */
  progresso?: number;
  detalhes: string[];
  instalar: boolean;
  adiar: boolean;
  notas: boolean;
  verificar: boolean;
}

/** What the settings say of the program's update state ("/atualizacao/estado"). */
export function resumoAtualizacao(a: Obj | undefined): ResumoAtualizacao {
  const r: ResumoAtualizacao = { tipo: "ok", texto: "", detalhes: [], instalar: false, adiar: false, notas: false, verificar: false };
  if (!a) return { ...r, texto: "Lendo o estado das atualizações…" };
  if (a.usar !== true)
    return { ...r, texto: "Este Tavik não procura atualizações sozinho: ele não está ligado a uma conta do Tavik.", detalhes: [`Versão instalada: ${txt(a.atual)}`] };
  const versao = txt(a.versao);
  r.verificar = true;
  r.detalhes.push(`Versão instalada: ${txt(a.atual)}`);
  const visto = txt(a.verificado);
  r.detalhes.push(visto ? `Última verificação: ${quandoBr(visto.replace(" ", "T"))}` : "O Tavik ainda não procurou atualizações desde que abriu.");
  if (a.recusada === true) {
    r.tipo = "erro";
    r.texto = txt(a.erro) || "A atualização baixada não tem a assinatura do Tavik; não foi instalada. Avise o suporte.";
  } else if (a.pausada === true) {
    r.tipo = "info";
    r.texto = `A versão ${versao} foi suspensa pelo Tavik por enquanto. Você continua na versão instalada, com os dados como estão.`;
  } else if (a.pronto === true) {
    r.tipo = "info";
    r.texto = `A versão ${versao} está pronta para instalar.`;
    r.instalar = true;
    r.notas = a.notas === true;
    const adiou = num(a.adiou);
    const max = num(a.adiarMax);
    const falta = num(a.adiarFalta);
    if (falta > 0) r.detalhes.push(`Adiada: o Tavik lembra de novo em ${duracaoCurta(falta)}.`);
    if (adiou >= max) r.detalhes.push(`Esta versão já foi adiada ${adiou === 1 ? "1 vez" : `${adiou} vezes`}, o máximo. Instale quando puder.`);
    r.adiar = adiou < max && falta === 0;
  } else if (a.baixando === true) {
    r.tipo = "info";
    const tamanho = num(a.tamanho);
    const baixado = Math.min(num(a.baixado), tamanho);
    r.progresso = tamanho > 0 ? baixado / tamanho : 0;
    r.texto = `Baixando a versão ${versao}: ${Math.floor(r.progresso * 100)}% (${mb(baixado)} de ${mb(tamanho)}).`;
  } else if (txt(a.erro)) {
    r.tipo = "erro";
    r.texto = `A versão ${versao} ainda não baixou: ${txt(a.erro)}. O Tavik tenta de novo sozinho.`;
  } else r.texto = "Você está com a versão mais nova do Tavik.";
  return r;
}

export interface Video {
  nome: string;
  titulo: string;
  descricao: string;
  duracao: string;
  legenda: boolean;
  video: string;
  poster: string;
}

const NOME_VIDEO = /^[a-z0-9-]{1,40}$/;

/** "4 min 05 s", "45 s", "1 h 02 min". */
export function duracaoVideo(s: number): string {
  const t = Math.max(0, Math.round(s));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const ss = t % 60;
  if (h) return `${h} h ${String(m).padStart(2, "0")} min`;
  if (m) return ss ? `${m} min ${String(ss).padStart(2, "0")} s` : `${m} min`;
  return `${ss} s`;
}

/**
 * The tutorial videos of "/videos/lista": each video and its poster lie at
 * the service's base followed by "/videos/" and the video's name. A base
 * that is not an http(s) address gives no videos.
 */
export function videosDe(r: Obj | undefined): Video[] {
  if (!r || !Array.isArray(r.videos)) return [];
  let base: string;
  try {
    const u = new URL(txt(r.base));
    if (u.protocol !== "https:" && u.protocol !== "http:") return [];
    base = u.href.replace(/\/+$/, "");
  } catch {
    return [];
  }
  return r.videos
    .filter(ehObjeto)
    .filter((v) => NOME_VIDEO.test(txt(v.nome)) && txt(v.titulo))
    .map((v) => {
      const nome = txt(v.nome);
      return {
        nome,
        titulo: txt(v.titulo),
        descricao: txt(v.descricao),
        duracao: num(v.dur) > 0 ? duracaoVideo(num(v.dur)) : "",
        legenda: v.legenda === true,
        video: `${base}/videos/${nome}.mp4`,
        poster: `${base}/videos/${nome}.jpg`,
      };
    });
}
