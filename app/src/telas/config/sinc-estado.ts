// What "Mesmos dados em todos os computadores" reads and decides, apart from drawing: the
// program's sync status ("/sinc/estado") in lines for the screen, the conflict notices and the
// changes set aside in words, and the step after a reply of turning sync on.

import { ehObjeto, type Obj } from "../../registros/json";
import { dataHora, type Linha, type RespostaLigar } from "./copia-nuvem";

export interface AvisoConflito {
  k: string;
  id: string;
  conf: string;
  campo: string;
  valor: unknown;
  em: string;
  excluido: boolean;
}

export interface Grande {
  k: string;
  id: string;
  em: string;
  tam: number;
}

export interface ComputadorConta {
  id: string;
  nome: string;
  este: boolean;
}

export interface EstadoSinc {
  ligada: boolean;
  pendentes: number;
  baixando: number;
  enviada: string;
  recebida: string;
  conferida: string;
  erro: string;
  preparando: string;
  copiaLigada: boolean;
  estacao: boolean;
  grandes: Grande[];
  conflitos: AvisoConflito[];
  lacuna: string;
  /** Files from other computers whose copy in the cloud was lost or damaged: they cannot come. */
  perdidos: string[];
  /** The clock's offset in whole minutes; absent within five minutes. */
  relogio: number | undefined;
  /** The account's computers as the service last listed them; absent until it answered once. */
  computadores: ComputadorConta[] | undefined;
}

const txt = (x: unknown): string => (typeof x === "string" ? x : "");
const num = (x: unknown): number => (typeof x === "number" && Number.isFinite(x) ? x : 0);
const lista = (x: unknown): Obj[] => (Array.isArray(x) ? x.filter(ehObjeto) : []);

/** The reply of "/sinc/estado"; anything missing or of another type reads as empty. */
export function lerEstadoSinc(j: unknown): EstadoSinc {
  const o: Obj = ehObjeto(j) ? j : {};
  return {
    ligada: o.ligada === true,
    pendentes: num(o.pendentes),
    baixando: num(o.baixando),
    enviada: txt(o.enviada),
    recebida: txt(o.recebida),
    conferida: txt(o.conferida),
    erro: txt(o.erro),
    preparando: txt(o.preparando),
    copiaLigada: o.copiaLigada === true,
    estacao: o.estacao === true,
    grandes: lista(o.grandes).map((g) => ({ k: txt(g.k), id: txt(g.id), em: txt(g.em), tam: num(g.tam) })),
    conflitos: lista(o.conflitos).map((c) => ({
      k: txt(c.k),
      id: txt(c.id),
      conf: txt(c.conf),
      campo: txt(c.campo),
      valor: c.valor ?? null,
      em: txt(c.em),
      excluido: c.excluido === true,
    })),
    lacuna: txt(o.lacuna),
    perdidos: Array.isArray(o.perdidos) ? o.perdidos.filter((p): p is string => typeof p === "string") : [],
    relogio: typeof o.relogio === "number" && Number.isInteger(o.relogio) ? o.relogio : undefined,
    computadores: Array.isArray(o.computadores)
      ? lista(o.computadores).map((c) => ({ id: txt(c.id), nome: txt(c.nome), este: c.este === true }))
      : undefined,
  };
}

const mudancas = (n: number): string => (n === 1 ? "1 mudança" : `${n} mudanças`);
const arquivos = (n: number): string => (n === 1 ? "1 arquivo" : `${n} arquivos`);
const minutos = (n: number): string => (n === 1 ? "1 minuto" : `${n} minutos`);

/** What the screen says of sync on this computer, most urgent first. */
export function linhasDaSinc(e: EstadoSinc): Linha[] {
  if (e.estacao)
    return [{ tom: "info", texto: "Este computador é uma estação da rede da clínica: ele usa os dados do computador base, que sincroniza com os outros." }];
  if (!e.ligada) return [{ tom: "info", texto: "A sincronização está desligada neste computador." }];
  const r: Linha[] = [];
  if (e.preparando) r.push({ tom: "andamento", texto: e.preparando });
  if (e.erro) r.push({ tom: "erro", texto: `A última sincronização não deu certo: ${e.erro}` });
  if (e.relogio !== undefined) {
    const quanto = minutos(Math.abs(e.relogio));
    r.push({
      tom: "aviso",
      texto: `O relógio deste computador está ${quanto} ${e.relogio > 0 ? "adiantado" : "atrasado"}. Acerte a data e a hora do computador para as mudanças ficarem na ordem certa.`,
    });
  }
  if (e.lacuna) r.push({ tom: "aviso", texto: e.lacuna });
  if (e.perdidos.length)
    r.push({
      tom: "aviso",
      texto:
        e.perdidos.length === 1
          ? `Este arquivo de outro computador não veio, porque a cópia dele na nuvem se perdeu ou estragou: ${e.perdidos[0]}.`
          : `Estes ${e.perdidos.length} arquivos de outros computadores não vieram, porque a cópia deles na nuvem se perdeu ou estragou: ${e.perdidos.join(", ")}.`,
    });
  if (e.pendentes > 0) r.push({ tom: "andamento", texto: `${mudancas(e.pendentes)} deste computador esperando para ir aos outros.` });
  if (e.baixando > 0) r.push({ tom: "andamento", texto: `${arquivos(e.baixando)} vindo dos outros computadores.` });
  const conferida = dataHora(e.conferida);
  if (conferida) r.push({ tom: e.erro ? "info" : "ok", texto: `Última sincronização: ${conferida}` });
  else if (!e.preparando && !e.erro) r.push({ tom: "info", texto: "A sincronização está ligada; a primeira volta ainda não terminou." });
  return r;
}

const NOMES: Record<string, string> = {
  patients: "Paciente",
  appointments: "Consulta",
  config: "Configuração",
};

/** "Paciente p1, campo telefone: o valor que perdeu" in words for the notices list. */
export function textoAviso(a: AvisoConflito): string {
  const onde = `${NOMES[a.k] ?? a.k} ${a.id}`;
  if (a.excluido) return `${onde}: uma mudança feita neste computador se perdeu porque o registro foi excluído em outro computador.`;
  const valor = a.valor === null ? "(vazio)" : typeof a.valor === "string" ? a.valor : JSON.stringify(a.valor);
  const campo = a.campo ? `, campo ${a.campo}` : "";
  return `${onde}${campo}: ficou a versão de outro computador; a que perdeu era ${valor}`;
}

/** "Paciente p1 (2,5 MB), desde 15/12/2026 às 04:10": a change too large to send. */
export function textoGrande(g: Grande): string {
  const mb = (g.tam / 1_048_576).toLocaleString("pt-BR", { maximumFractionDigits: 1 });
  const desde = dataHora(g.em);
  return `${NOMES[g.k] ?? g.k} ${g.id} (${mb} MB)${desde ? `, desde ${desde}` : ""}`;
}

/** Where turning sync on stands: the first try, or the security password asked for. */
export interface PassoSinc {
  fase: "ligar" | "senha";
  erro: string;
}

export const passoSincInicial = (): PassoSinc => ({ fase: "ligar", erro: "" });

/** The next step after a reply of "/sinc/ligar". */
export function aposLigarSinc(p: PassoSinc, r: RespostaLigar): PassoSinc {
  if (r.ok) return passoSincInicial();
  if (r.status === 428 && r.corpo.senha === true) return { fase: "senha", erro: p.fase === "senha" ? r.texto : "" };
  return { ...p, erro: r.texto };
}
