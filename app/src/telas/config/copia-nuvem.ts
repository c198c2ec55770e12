// What the "Cópia de segurança" section reads and decides, apart from drawing: the program's
// backup status in lines for the screen, the steps of turning the cloud backup on after each
// refusal, the wipe's typed phrase, and the summary of the clinic's security password.

import { pbkdf2 } from "../../casca/bloqueio";
import { ehObjeto, type Obj } from "../../registros/json";
import { paraBase64 } from "../../registros/base64";
import type { Seguranca } from "../../registros/tipos-config";

export interface EstadoNuvem {
  disponivel: boolean;
  conta: boolean;
  estacao: boolean;
  ligada: boolean;
  parada: string;
  erro: string;
  ultima: string;
  conferida: string;
  rodando: boolean;
  progresso: { fase: string; feito: number; total: number };
  atrasada: boolean;
  semSensores: boolean;
  sensores: string[];
  aviso: string;
  reparar: boolean;
}

const txt = (x: unknown): string => (typeof x === "string" ? x : "");
const num = (x: unknown): number => (typeof x === "number" && Number.isFinite(x) ? x : 0);

/** The reply of "/copias/nuvem/estado"; anything missing or of another type reads as empty. */
export function lerEstadoNuvem(j: unknown): EstadoNuvem {
  const o: Obj = ehObjeto(j) ? j : {};
  const p: Obj = ehObjeto(o.progresso) ? o.progresso : {};
  return {
    disponivel: o.disponivel === true,
    conta: o.conta === true,
    estacao: o.estacao === true,
    ligada: o.ligada === true,
    parada: txt(o.parada),
    erro: txt(o.erro),
    ultima: txt(o.ultima),
    conferida: txt(o.conferida),
    rodando: o.rodando === true,
    progresso: { fase: txt(p.fase), feito: num(p.feito), total: num(p.total) },
    atrasada: o.atrasada === true,
    semSensores: o.semSensores === true,
    sensores: Array.isArray(o.sensores) ? o.sensores.filter((s): s is string => typeof s === "string") : [],
    aviso: txt(o.aviso),
    reparar: o.reparar === true,
  };
}

const d2 = (n: number): string => String(n).padStart(2, "0");

/** "15/12/2026 às 04:10" in this computer's time; empty for a text that is not a time. */
export function dataHora(quando: string | number): string {
  const d = new Date(quando);
  if (quando === "" || quando === 0 || Number.isNaN(d.getTime())) return "";
  return `${d2(d.getDate())}/${d2(d.getMonth() + 1)}/${d.getFullYear()} às ${d2(d.getHours())}:${d2(d.getMinutes())}`;
}

export type Tom = "ok" | "andamento" | "aviso" | "erro" | "info";
export interface Linha {
  tom: Tom;
  texto: string;
}

/** What the screen says of the cloud backup, most urgent first. */
export function linhasDoEstado(e: EstadoNuvem): Linha[] {
  if (!e.disponivel) return [{ tom: "info", texto: "A cópia na nuvem não está disponível neste computador." }];
  if (!e.conta) return [{ tom: "info", texto: "Entre na sua conta do Tavik para usar a cópia na nuvem." }];
  if (e.estacao) return [{ tom: "info", texto: "Este computador é uma estação da rede da clínica: a cópia na nuvem é feita pelo computador base." }];
  const r: Linha[] = [];
  if (!e.ligada) r.push({ tom: "info", texto: "A cópia na nuvem está desligada neste computador." });
  if (e.rodando) {
    const { fase, feito, total } = e.progresso;
    const parte = total > 0 ? `: ${Math.min(100, Math.floor((feito * 100) / total))}%` : "";
    r.push({ tom: "andamento", texto: `Fazendo a cópia na nuvem${fase ? ` (${fase.toLowerCase()})` : ""}${parte}` });
  }
  if (e.ligada && e.parada) r.push({ tom: "erro", texto: e.parada });
  if (e.ligada && e.erro) r.push({ tom: "erro", texto: `A última tentativa não deu certo: ${e.erro}` });
  if (e.atrasada)
    r.push({
      tom: "aviso",
      texto: e.ultima || e.conferida ? "A cópia na nuvem está atrasada: a última que deu certo tem mais de dois dias." : "A cópia na nuvem ainda não deu certo nenhuma vez.",
    });
  const ultima = dataHora(e.ultima);
  if (ultima) r.push({ tom: e.ligada && !e.parada && !e.erro && !e.atrasada ? "ok" : "info", texto: `Última cópia na nuvem: ${ultima}` });
  return r;
}

/** One side of the comparison, as the program answers it. */
const lado = (x: unknown): { pacientes: number; mudou: number; tem: boolean } | undefined =>
  ehObjeto(x) ? { pacientes: num(x.pacientes), mudou: num(x.mudou), tem: x.tem === true } : undefined;

const pacientes = (n: number): string => (n === 1 ? "1 paciente" : `${n} pacientes`);

/** "Aqui: 3 pacientes, salvos em …. Na nuvem: 5 pacientes, salvos em …." */
export function textoComparacao(c: unknown): string {
  const o: Obj = ehObjeto(c) ? c : {};
  const partes: string[] = [];
  for (const [nome, l] of [
    ["Neste computador", lado(o.aqui)],
    ["Na nuvem", lado(o.nuvem)],
  ] as const) {
    if (!l) continue;
    if (!l.tem) {
      partes.push(`${nome}: nenhum dado.`);
      continue;
    }
    const quando = dataHora(l.mudou);
    partes.push(`${nome}: ${pacientes(l.pacientes)}${quando ? `, salvos em ${quando}` : ""}.`);
  }
  return partes.join(" ");
}

/** How many times the older password or recovery key may be tried before the screen stops asking. */
export const TENTATIVAS_ANTIGA = 5;

/** Where turning the backup on stands, for the screen. */
export interface PassoLigar {
  fase: "senha" | "antiga" | "assumir" | "desatualizado" | "esgotado" | "ligada";
  tentativas: number;
  erro: string;
  /** The new recovery key, to show once. */
  recuperacao: string;
  comparacao: string;
  baseNome: string;
}

export const passoInicial = (): PassoLigar => ({ fase: "senha", tentativas: 0, erro: "", recuperacao: "", comparacao: "", baseNome: "" });

/** A reply of "/copias/nuvem/ligar": ok with its body, or the refusal's status and body. */
export type RespostaLigar = { ok: true; corpo: Obj } | { ok: false; status: number; corpo: Obj; texto: string };

/** The next step after a reply; `comAntiga` says whether the request carried an older password. */
export function aposLigar(p: PassoLigar, r: RespostaLigar, comAntiga: boolean): PassoLigar {
  const base = { ...p, erro: "" };
  if (r.ok) return { ...base, fase: "ligada", recuperacao: txt(r.corpo.recuperacao) };
  const codigo = txt(r.corpo.codigo);
  // a refusal that came after the key file was made still hands over its recovery key
  const recuperacao = txt(r.corpo.recuperacao) || p.recuperacao;
  const comparacao = textoComparacao(r.corpo.comparacao);
  if (codigo === "senha-diferente") {
    const tentativas = comAntiga ? p.tentativas + 1 : p.tentativas;
    if (tentativas >= TENTATIVAS_ANTIGA)
      return { ...base, fase: "esgotado", tentativas, recuperacao, erro: "A senha antiga e a chave de recuperação não abriram a cópia na nuvem depois de 5 tentativas. Confira a senha no computador que faz a cópia ou fale com o suporte do Tavik." };
    return {
      ...base,
      fase: "antiga",
      tentativas,
      recuperacao,
      erro: comAntiga ? "Essa senha antiga (ou chave de recuperação) também não abre a cópia na nuvem da clínica." : "",
    };
  }
  if (codigo === "outro-base") return { ...base, fase: "assumir", recuperacao, comparacao, baseNome: txt(r.corpo.baseNome) };
  if (codigo === "desatualizado") return { ...base, fase: "desatualizado", recuperacao, comparacao, erro: r.texto };
  return { ...base, recuperacao, erro: r.texto };
}

export const FRASE_APAGAR = "apagar a cópia da clínica";

/** The wipe's phrase as the program compares it: lower case, blanks collapsed and trimmed. */
export const fraseApagarConfere = (t: string): boolean => t.toLowerCase().replace(/\s+/g, " ").trim() === FRASE_APAGAR;

export const ITERACOES_SENHA = 210_000;
export const ITERACOES_COPIA = 600_000;

const salNovo = (): string => paraBase64(crypto.getRandomValues(new Uint8Array(16)));

/** The "seguranca" record with a new security password: its summary and a new backup-key salt. */
export async function comSenhaNova(seg: Seguranca, senha: string): Promise<Seguranca> {
  const s = salNovo();
  return { ...seg, senha: { s, it: ITERACOES_SENHA, h: await pbkdf2(senha, s, ITERACOES_SENHA) }, copia: { s: salNovo(), it: ITERACOES_COPIA } };
}

/** Whether the text is the clinic's security password, by its summary. */
export async function senhaConfere(seg: Seguranca, senha: string): Promise<boolean> {
  const r = seg.senha;
  if (!r || !r.s || !r.h || !(r.it > 0 && r.it <= 10_000_000)) return false;
  return (await pbkdf2(senha, r.s, r.it)) === r.h;
}
