// What stops a post and what must be confirmed before it is published or downloaded, and what it
// costs in the monthly quota.

import { idade } from "../registros/relogio";
import { conferirLegenda, legendaTemDadoDoPaciente, limitesLegenda, temDesconto, temForaDaOdontologia, type DadosDoPaciente } from "./legenda";
import { FORMATOS, MAX_TELAS, MODELOS, type Formato, type Tela } from "./modelos";

export const AVISOS = [
  "Imagem do procedimento em andamento",
  "Imagem de paciente no perfil da clínica",
  "Paciente menor de idade",
  "Foto que pode mostrar o rosto",
  "Caso de outro profissional",
  "Texto na foto",
  "Foto sua ou do consultório",
  "Texto gravado nas imagens",
  "Expressões que o CFO não aceita",
  "Procedimento fora da Odontologia",
  "Desconto",
  "Dado do paciente na legenda",
] as const;
export type Aviso = (typeof AVISOS)[number];

export interface Postagem {
  fmt: Formato;
  telas: Tela[];
  legenda: string;
  /** Who builds it and whose case it is: professional ids. */
  aut: string;
  prof: string;
  /** The post's date, YYYY-MM-DD. */
  data: string;
}

export interface Contexto {
  paciente?: DadosDoPaciente;
  /** The image-use consent was given (document or the chart's box). */
  consentimento: boolean;
  /** The registration of the professional who publishes. */
  cro: string;
  confirmados: readonly string[];
}

const imagensDe = (t: Tela) => (t.fundo ? [...t.imagens, t.fundo] : t.imagens);
const todasImagens = (p: Postagem) => p.telas.flatMap(imagensDe);
const textoDasTelas = (p: Postagem) => [p.legenda, ...p.telas.flatMap((t) => [t.titulo ?? "", t.texto ?? ""])].join("\n");

/** The warnings that apply to the post, in their fixed order. */
export function avisos(p: Postagem, ctx: Contexto): Aviso[] {
  const imgs = todasImagens(p);
  const doPaciente = imgs.filter((i) => i.origem !== "propria");
  const textos = textoDasTelas(p);
  const anos = ctx.paciente ? idade(ctx.paciente.nasc, p.data) : undefined;
  const vale: Record<Aviso, boolean> = {
    "Imagem do procedimento em andamento": imgs.some((i) => i.etapa === "durante"),
    "Imagem de paciente no perfil da clínica": doPaciente.length > 0,
    "Paciente menor de idade": doPaciente.length > 0 && anos !== undefined && anos < 18,
    "Foto que pode mostrar o rosto": imgs.some((i) => i.origem !== "rx" && i.rosto),
    "Caso de outro profissional": !!p.prof && !!p.aut && p.prof !== p.aut,
    "Texto na foto": imgs.some((i) => i.origem !== "rx" && i.texto === "texto"),
    "Foto sua ou do consultório": p.telas.some((t) => (t.modelo === "prof" || t.modelo === "time") && t.imagens.some((i) => i.origem === "propria")),
    // the check can miss a name: a radiograph nobody cropped is confirmed by a person
    "Texto gravado nas imagens": imgs.some((i) => i.origem === "rx" && !i.corte),
    "Expressões que o CFO não aceita": conferirLegenda(textos).length > 0,
    "Procedimento fora da Odontologia": temForaDaOdontologia(textos),
    Desconto: temDesconto(textos),
    "Dado do paciente na legenda": !!ctx.paciente && legendaTemDadoDoPaciente(p.legenda, ctx.paciente),
  };
  return AVISOS.filter((a) => vale[a]);
}

/** What stops the post from being published or downloaded; empty when nothing does. */
export function recusas(p: Postagem, ctx: Contexto): string[] {
  const erros: string[] = [];
  if (p.telas.length === 0 || p.telas.length > MAX_TELAS) erros.push(`Uma postagem tem de 1 a ${MAX_TELAS} telas.`);
  p.telas.forEach((t, i) => {
    const n = i + 1;
    const m = MODELOS[t.modelo];
    if (t.imagens.length < m.imagens) erros.push("A tela " + n + " está sem " + "imagem" + ".");
    if (m.texto && !(t.texto ?? "").trim() && !(t.titulo ?? "").trim()) erros.push("A tela " + n + " está sem " + "texto" + ".");
    if (!ctx.consentimento && imagensDe(t).some((x) => x.origem !== "propria"))
      erros.push(`A tela ${n} usa imagens do paciente sem a autorização de uso de imagens.`);
    for (const x of imagensDe(t)) {
      if (x.origem !== "rx") continue;
      if (x.texto === "texto") erros.push(`A radiografia da tela ${n} mostra texto gravado (nome, registro ou datas): recorte a imagem.`);
      else if (x.texto === undefined) erros.push(`A radiografia da tela ${n} ainda não foi conferida.`);
    }
  });
  erros.push(...limitesLegenda(p.legenda));
  if (!ctx.cro.trim()) erros.push("Quem publica precisa do CRO cadastrado em Configurações → Profissionais.");
  const falta = avisos(p, ctx).filter((a) => !ctx.confirmados.includes(a));
  if (falta.length) erros.push(`Confirme os avisos: ${falta.join("; ")}.`);
  return erros;
}

export const tipoDoFormato = (fmt: Formato): "feed" | "story" => FORMATOS[fmt].tipo;

/** A story counts one per screen in the monthly quota, a feed post one. */
export const cotaDoPost = (fmt: Formato, telas: number): number => (tipoDoFormato(fmt) === "story" ? telas : 1);

export const TEXTO_COTA_ACABOU =
  "A cota de publicações deste mês acabou. Baixe as imagens e publique pelo aplicativo do Instagram.";

/** The question before publishing, or the used-up message when the post does not fit in the quota. */
export function confirmacaoPublicar(usuario: string, fmt: Formato, telas: number, usados: number, limite: number): { pergunta: string } | { acabou: string } {
  const custa = cotaDoPost(fmt, telas);
  if (usados + custa > limite) return { acabou: TEXTO_COTA_ACABOU };
  const oQue = tipoDoFormato(fmt) === "story" ? `Este story de ${telas} ${telas === 1 ? "tela" : "telas"}` : "Esta postagem do feed";
  return { pergunta: `Publicar na conta @${usuario}? ${oQue} conta ${custa} na cota do mês (${usados} de ${limite} usadas até agora).` };
}
