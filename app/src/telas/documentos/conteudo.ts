// What a document's PDF says, built from the document, the patient, the professional and
// the clinic's profile, without drawing anything: the letterhead, title, patient lines,
// body blocks, the budget's table, the closing, the signatures and the footer.

import { formatarCpf } from "../../algoritmos/documentos-br";
import { dataBr, idade, somarDias } from "../../registros/relogio";
import { funcaoProfissional, nomeComTratamento, registroCro } from "../clinica";
import { aparado, dataExtenso, moeda, textoIdade } from "../formato";
import type { Perfil, Profissional } from "../../registros/tipos-config";
import type { Documento, Paciente } from "../../registros/tipos-paciente";
import type { Logo } from "./logo";
import { descontoDe, totaisOrcamento, type ItemOrcamento, type ModeloOrcamento } from "./orcamento";

export type Bloco =
  | { t: "titulo"; texto: string }
  | { t: "par"; texto: string }
  | { t: "item"; texto: string }
  | { t: "espaco" }
  | { t: "tabela"; tabela: Tabela };

export interface Coluna {
  titulo: string;
  /** Share of the text width. */
  largura: number;
  direita?: boolean;
}

export interface Tabela {
  colunas: Coluna[];
  linhas: string[][];
  /** Label and value lines under the table; the last "forte" one is the total. */
  totais: { rotulo: string; valor: string; forte?: boolean }[];
}

export interface Assinatura {
  nome: string;
  linha: string;
}

export interface ConteudoPdf {
  arquivo: string;
  meta: { titulo: string; assunto: string; autor: string };
  cabecalho: { nome: string; linhas: string[]; clinica: string[] };
  titulo: string;
  subtitulo?: string;
  paciente: string[];
  blocos: Bloco[];
  fecho: string;
  assinaturas: Assinatura[];
  rodape: string[];
  /** Labels of the copies printed one after the other (a prescription kept by the pharmacy). */
  vias?: string[];
  /** The prescriber's lines of a prescription kept by the pharmacy, boxed above the patient. */
  emitente?: string[];
  logo?: Logo;
}

export const ROTULO_TIPO: Record<Documento["tipo"], string> = {
  receita: "Receita",
  atestado: "Atestado",
  termo: "Termo de consentimento",
  relatorio: "Relatório",
  exame: "Pedido de exames",
  orcamento: "Orçamento",
};

/** The short name on the chart's list. */
export const ROTULO_CURTO: Record<Documento["tipo"], string> = {
  receita: "Receita",
  atestado: "Atestado",
  termo: "Termo",
  relatorio: "Relatório",
  exame: "Exames",
  orcamento: "Orçamento",
};

const TITULO_PDF: Record<Documento["tipo"], string> = {
  receita: "RECEITUÁRIO",
  atestado: "ATESTADO",
  termo: "TERMO DE CONSENTIMENTO LIVRE E ESCLARECIDO",
  relatorio: "RELATÓRIO ODONTOLÓGICO",
  exame: "SOLICITAÇÃO DE EXAMES",
  orcamento: "ORÇAMENTO ODONTOLÓGICO",
};

/** Terms that are not consents carry their own title. */
const TERMOS_COM_TITULO = new Set(["uso-de-imagens", "recusa-de-tratamento"]);

export interface Contexto {
  paciente: Paciente;
  prof: Profissional | undefined;
  perfil: Perfil | undefined;
  modeloOrc: ModeloOrcamento;
  logo?: Logo | undefined;
}

/** A line the pharmacy's form asks for and the profile lacks is left blank to be written by hand. */
const LINHA_EM_BRANCO = "______________________________";
const ouBranco = (v: string): string => v || LINHA_EM_BRANCO;

/** A line in capitals (no digits) is a heading, "- " or "• " starts a list item, a blank line is a space. */
export function blocosDoTexto(texto: string): Bloco[] {
  const r: Bloco[] = [];
  for (const bruta of texto.replace(/\r\n?/g, "\n").split("\n")) {
    const linha = bruta.trimEnd();
    if (!linha.trim()) {
      if (r.length && r.at(-1)!.t !== "espaco") r.push({ t: "espaco" });
      continue;
    }
    const item = /^\s*[-•]\s+(.*)$/.exec(linha);
    if (item) r.push({ t: "item", texto: item[1]! });
    else if (/\p{Lu}{3}/u.test(linha) && !/[\p{Ll}\d]/u.test(linha)) r.push({ t: "titulo", texto: linha.trim() });
    else r.push({ t: "par", texto: linha.trim() });
  }
  while (r.at(-1)?.t === "espaco") r.pop();
  return r;
}

/** File names lose the characters Windows refuses. */
export const nomeDeArquivo = (nome: string): string => nome.replace(/[\\/:*?"<>|]/g, "").replace(/\s+/g, " ").trim();

function linhasPaciente(doc: Documento, p: Paciente): string[] {
  const cpf = aparado(p.cpf) ? `CPF: ${formatarCpf(aparado(p.cpf))}` : "";
  const nasc = p.nasc ? `Nascimento: ${dataBr(p.nasc)}` : "";
  const linhas = [[`Paciente: ${p.nome}`, cpf].filter(Boolean).join("     ")];
  if (doc.tipo === "receita") {
    const end = [aparado(p.endereco), aparado(p.bairro), aparado(p.cidadeP)].filter(Boolean).join(", ");
    if (end) linhas.push(`Endereço: ${end}`);
    // the retained prescription of an antimicrobial names the patient's age and sex
    if (doc.vias === 2) {
      const anos = idade(p.nasc, doc.data);
      linhas.push(`Idade: ${anos === undefined ? LINHA_EM_BRANCO : textoIdade(anos)}     Sexo: ${ouBranco(aparado(p.sexo))}`);
    }
  } else if (doc.tipo === "relatorio" || doc.tipo === "exame") {
    if (nasc) linhas.push(nasc);
  }
  return linhas;
}

function tabelaOrcamento(itens: readonly ItemOrcamento[], ctx: Contexto, desconto: unknown): { tabela: Tabela; extras: string[] } {
  const d = descontoDe(desconto);
  const t = totaisOrcamento(itens, ctx.modeloOrc, d);
  const totais: Tabela["totais"] = [];
  if (t.desconto) {
    totais.push({ rotulo: "Subtotal", valor: moeda(t.subtotal) });
    const pct = d?.tipo === "pct" ? ` (${String(d.v).replace(".", ",")}%)` : "";
    totais.push({ rotulo: `Desconto${pct}`, valor: `-${moeda(t.desconto)}` });
  }
  totais.push({ rotulo: "Total", valor: moeda(t.total), forte: true });
  const extras: string[] = [];
  if (t.vista !== undefined)
    extras.push(`À vista: ${moeda(t.vista)} (${String(ctx.modeloOrc.vista).replace(".", ",")}% de desconto).`);
  if (t.parcelas) {
    const [primeira] = t.parcelas;
    const ultima = t.parcelas.at(-1)!;
    const n = t.parcelas.length;
    extras.push(
      primeira === ultima
        ? `Parcelado: até ${n}x de ${moeda(primeira!)}.`
        : `Parcelado: até ${n}x (${n - 1}x de ${moeda(primeira!)} e 1x de ${moeda(ultima)}).`,
    );
  }
  return {
    tabela: {
      colunas: [
        { titulo: "Procedimento", largura: 0.44 },
        { titulo: "Dente(s)", largura: 0.16 },
        { titulo: "Qtd.", largura: 0.08, direita: true },
        { titulo: "Valor unit.", largura: 0.16, direita: true },
        { titulo: "Total", largura: 0.16, direita: true },
      ],
      linhas: t.linhas.map((l) => [l.proc, l.dentes.join(", "), String(l.qtd), moeda(l.unitario), moeda(l.total)]),
      totais,
    },
    extras,
  };
}

function validade(data: string, dias: number): string {
  if (Number.isNaN(Date.parse(`${data}T12:00:00Z`))) return "";
  return `Orçamento válido por ${dias} dias, até ${dataBr(somarDias(data, dias))}.`;
}

export function conteudoDoc(doc: Documento, ctx: Contexto): ConteudoPdf {
  const { paciente: p, prof, perfil } = ctx;
  const nomeProf = nomeComTratamento(prof) || "Cirurgião-dentista";
  const cro = registroCro(prof);
  const clinica = aparado(perfil?.clinica);
  const rotulo = ROTULO_TIPO[doc.tipo];
  const tituloDoc = aparado(doc.titulo) || rotulo;

  let titulo = TITULO_PDF[doc.tipo];
  let subtitulo: string | undefined = tituloDoc !== rotulo ? tituloDoc : undefined;
  if (doc.tipo === "termo" && TERMOS_COM_TITULO.has(aparado(doc.termo))) {
    titulo = tituloDoc.toLocaleUpperCase("pt-BR");
    subtitulo = undefined;
  }

  const blocos: Bloco[] = [];
  if (doc.tipo === "orcamento") {
    const { tabela, extras } = tabelaOrcamento((doc.itens as ItemOrcamento[] | undefined) ?? [], ctx, doc.desconto);
    blocos.push({ t: "tabela", tabela });
    const condicoes = [...extras, validade(doc.data, ctx.modeloOrc.validade)].filter(Boolean);
    if (condicoes.length) blocos.push({ t: "espaco" }, ...condicoes.map((c): Bloco => ({ t: "par", texto: c })));
    if (aparado(doc.corpo)) blocos.push({ t: "espaco" });
  }
  blocos.push(...blocosDoTexto(doc.corpo ?? ""));

  const assinaProf: Assinatura = { nome: nomeProf, linha: cro || funcaoProfissional(prof) };
  const resp = aparado(p.respNome);
  const assinaPac: Assinatura = resp
    ? { nome: resp, linha: `Responsável por ${p.nome}` }
    : { nome: p.nome, linha: doc.tipo === "orcamento" ? "Paciente (de acordo)" : "Paciente" };
  const assinaturas = doc.tipo === "termo" || doc.tipo === "orcamento" ? [assinaPac, assinaProf] : [assinaProf];

  const cidade = aparado(perfil?.cidade);
  const contato = [aparado(perfil?.tel), aparado(perfil?.email)].filter(Boolean).join(" · ");
  const rodape = [[clinica, aparado(perfil?.endereco), cidade].filter(Boolean).join(" · "), contato].filter(Boolean);

  const arquivo = nomeDeArquivo(`${doc.tipo === "termo" ? tituloDoc : rotulo} - ${p.nome} - ${dataBr(doc.data).replace(/\//g, "-")}.pdf`);
  const r: ConteudoPdf = {
    arquivo,
    meta: { titulo: `${tituloDoc} - ${p.nome}`, assunto: rotulo, autor: [nomeProf, cro].filter(Boolean).join(" - ") },
    cabecalho: { nome: nomeProf, linhas: [[funcaoProfissional(prof), cro].filter(Boolean).join(" · ")], clinica: [clinica, aparado(perfil?.endereco), aparado(perfil?.tel)].filter(Boolean) },
    titulo,
    paciente: linhasPaciente(doc, p),
    blocos,
    fecho: `${cidade ? `${cidade}, ` : ""}${dataExtenso(doc.data)}.`,
    assinaturas,
    rodape,
  };
  if (subtitulo) r.subtitulo = subtitulo;
  if (ctx.logo) r.logo = ctx.logo;
  if (doc.tipo === "receita" && doc.vias === 2) {
    r.vias = ["1ª via: retenção da farmácia", "2ª via: orientação ao paciente"];
    r.titulo = "RECEITUÁRIO DE CONTROLE ESPECIAL";
    r.emitente = [
      "IDENTIFICAÇÃO DO EMITENTE",
      `Nome: ${nomeProf}`,
      `Inscrição no conselho: ${ouBranco(cro)}`,
      `Endereço: ${ouBranco(aparado(perfil?.endereco))}`,
      `Cidade: ${ouBranco(cidade)}     Telefone: ${ouBranco(aparado(perfil?.tel))}`,
    ];
    r.blocos.push(
      { t: "espaco" },
      { t: "titulo", texto: "IDENTIFICAÇÃO DO COMPRADOR" },
      { t: "par", texto: `Nome: ${LINHA_EM_BRANCO}     Identidade: ${LINHA_EM_BRANCO}` },
      { t: "par", texto: `Endereço: ${LINHA_EM_BRANCO}     Telefone: ${LINHA_EM_BRANCO}` },
      { t: "titulo", texto: "IDENTIFICAÇÃO DO FORNECEDOR" },
      { t: "par", texto: `Assinatura do farmacêutico: ${LINHA_EM_BRANCO}     Data: ____/____/________` },
    );
  }
  return r;
}
