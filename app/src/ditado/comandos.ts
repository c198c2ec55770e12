// Dictated commands, recognised by their first words: moving to a screen or a chart tab, booking,
// registering a patient, a payment received and an expense. Each phrasing lives in a table so the
// grammar can grow; a command only fills a form for the user to check.

import { GRUPOS_PROCEDIMENTOS } from "../telas/agenda/procedimentos";
import { dobrar } from "./texto";

/** Lower case without accents or punctuation, single spaces. */
export const normal = (s: string): string =>
  dobrar(s)
    .replace(/[.,;:!?"“”()]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();

// Where "ir para …" can go: the screens, then the chart's tabs.
const TELAS: readonly [string, RegExp][] = [
  ["inicio", /^(inicio|tela inicial|pagina inicial)$/],
  ["agenda", /^agenda$/],
  ["pacientes", /^(pacientes|prontuarios|lista de pacientes)$/],
  ["conversas", /^(conversas|whatsapp)$/],
  ["fin", /^(financeiro|caixa|financas)$/],
  ["orcamentos", /^orcamentos$/],
  ["lab", /^(laboratorio|laboratorios|proteses)$/],
  ["mat", /^(materiais|estoque)$/],
  ["indicadores", /^indicadores$/],
  ["painel", /^(painel|painel do mes)$/],
  ["config", /^(configuracoes|ajustes)$/],
  ["ajuda", /^ajuda$/],
];
const ABAS: readonly [string, RegExp][] = [
  ["dados", /^(dados|dados do paciente|cadastro)$/],
  ["anamnese", /^(anamnese|questionario( de saude)?)$/],
  ["odonto", /^(odontograma|dentes)$/],
  ["plano", /^(plano|plano de tratamento|orcamento)$/],
  ["docs", /^(documentos|receitas|atestados)$/],
  ["rx", /^(radiografias|raio x|rx)$/],
  ["tomo", /^(tomografia|tomografias)$/],
  ["perio", /^(periograma|perio|periodontograma)$/],
  ["midias", /^(midias|fotos)$/],
  ["linha", /^(linha do tempo|historico|evolucao)$/],
];
const PARA = /^(?:(?:ir|vai|va|vamos|voltar|volta) (?:para|pra|pro|ao|a)|abrir|abre|abra|mostrar|mostra|mostre|tela|aba)(?: (?:a|o|as|os|de|do|da|tela|aba))*\s+(.+)$/;

export type Destino = { tipo: "tela"; aba: string } | { tipo: "aba"; aba: string };

/** A screen or (with a chart open) a tab named by the whole sentence. */
export function destinoDe(frase: string, fichaAberta: boolean): Destino | undefined {
  const n = normal(frase);
  const alvo = PARA.exec(n)?.[1] ?? n;
  if (fichaAberta) for (const [aba, re] of ABAS) if (re.test(alvo)) return { tipo: "aba", aba };
  for (const [aba, re] of TELAS) if (re.test(alvo)) return { tipo: "tela", aba };
  return undefined;
}

export interface PacienteNome {
  id: string;
  nome: string;
}

/**
 * The patient whose name the words name: the most name words in a row from the first name on;
 * a tie or no match gives none. With `noInicio`, only a name the sentence starts with counts.
 */
export function acharPaciente(texto: string, pacientes: readonly PacienteNome[], noInicio = false): { id: string; fim: number } | undefined {
  const palavras = normal(texto).split(" ");
  let melhor: { id: string; n: number; fim: number } | undefined;
  let empate = false;
  for (const p of pacientes) {
    const nome = normal(p.nome).split(" ").filter((w) => !/^(d[aeo]s?|e)$/.test(w));
    if (!nome[0]) continue;
    for (let i = 0; i < palavras.length; i++) {
      if (noInicio && i > 0) break;
      if (palavras[i] !== nome[0]) continue;
      let n = 1;
      let j = i + 1;
      for (let k = 1; k < nome.length && j < palavras.length; ) {
        if (/^(d[aeo]s?|e)$/.test(palavras[j]!) && palavras[j + 1] === nome[k]) j++;
        if (palavras[j] !== nome[k]) break;
        n++;
        j++;
        k++;
      }
      if (!melhor || n > melhor.n) {
        melhor = { id: p.id, n, fim: j };
        empate = false;
      } else if (n === melhor.n && p.id !== melhor.id) empate = true;
    }
  }
  return melhor && !empate ? { id: melhor.id, fim: melhor.fim } : undefined;
}

// ---- dates and times said in words

const SEMANA = ["domingo", "segunda", "terca", "quarta", "quinta", "sexta", "sabado"];
const ate2 = (n: number) => String(n).padStart(2, "0");
const dataDe = (d: Date) => `${d.getFullYear()}-${ate2(d.getMonth() + 1)}-${ate2(d.getDate())}`;
const NUMEROS: Record<string, number> = {
  uma: 1, um: 1, duas: 2, dois: 2, tres: 3, quatro: 4, cinco: 5, seis: 6, sete: 7, oito: 8, nove: 9, dez: 10, onze: 11,
  doze: 12, treze: 13, catorze: 14, quatorze: 14, quinze: 15, dezesseis: 16, dezessete: 17, dezoito: 18, dezenove: 19, vinte: 20,
};
const numeroDe = (p: string | undefined): number | undefined => (p === undefined ? undefined : /^\d+$/.test(p) ? Number(p) : NUMEROS[p]);

/** The day named in the sentence (YYYY-MM-DD), from today's date. */
export function diaDe(texto: string, hoje: string): string | undefined {
  const n = normal(texto);
  const [a, m, d] = hoje.split("-").map(Number) as [number, number, number];
  const base = new Date(a, m - 1, d, 12);
  const mais = (k: number) => dataDe(new Date(a, m - 1, d + k, 12));
  if (/\bdepois de amanha\b/.test(n)) return mais(2);
  if (/\bamanha\b/.test(n)) return mais(1);
  if (/\bhoje\b/.test(n)) return hoje;
  const barra = /\b(\d{1,2})\/(\d{1,2})(?:\/(\d{2,4}))?\b/.exec(n);
  if (barra) {
    const ano = barra[3] ? (barra[3].length === 2 ? 2000 + Number(barra[3]) : Number(barra[3])) : a;
    let r = new Date(ano, Number(barra[2]) - 1, Number(barra[1]), 12);
    if (!barra[3] && r < base) r = new Date(ano + 1, Number(barra[2]) - 1, Number(barra[1]), 12);
    return dataDe(r);
  }
  const dia = /\bdia (\d{1,2}|[a-z]+)\b/.exec(n);
  const nd = numeroDe(dia?.[1]);
  if (nd && nd >= 1 && nd <= 31) return dataDe(nd >= d ? new Date(a, m - 1, nd, 12) : new Date(a, m, nd, 12));
  for (let i = 0; i < 7; i++)
    if (new RegExp(`\\b${SEMANA[i]}(-feira| feira)?\\b`).test(n)) {
      const falta = (i - base.getDay() + 7) % 7 || 7;
      return mais(falta);
    }
  return undefined;
}

/** The time named in the sentence (HH:MM). */
export function horaDe(texto: string): string | undefined {
  const n = dobrar(texto).replace(/\s+/g, " ");
  if (/\bmeio[ -]dia\b/.test(n)) return /\bmeio[ -]dia e meia\b/.test(n) ? "12:30" : "12:00";
  const formas = [
    /\b(\d{1,2})(?::|h)(\d{2})?\b/g,
    /\b(?:as|a|para as|pras) (\d{1,2}|[a-z]+)(?:(?: horas? e | e )(\d{2}|meia|[a-z]+))?\b/g,
  ];
  for (const re of formas)
    for (const m of n.matchAll(re)) {
      const h = numeroDe(m[1]);
      if (h === undefined || h > 23) continue;
      const min = m[2] === undefined ? 0 : m[2] === "meia" ? 30 : (numeroDe(m[2]) ?? -1);
      if (min < 0 || min > 59) continue;
      // office hours: "às 2" is in the afternoon
      const hora = h >= 1 && h <= 6 && !/\bda manha\b/.test(n) ? h + 12 : h;
      return `${ate2(hora)}:${ate2(min)}`;
    }
  return undefined;
}

/** A sum of money: "150", "R$ 1.200,50", "150 reais". */
export function valorDe(texto: string): number | undefined {
  const m = /(?:r\$\s*)?(\d{1,3}(?:\.\d{3})+|\d+)(?:,(\d{1,2}))?(?:\s*reais)?/i.exec(texto.replace(/\b\d{1,2}\/\d{1,2}\b/g, ""));
  if (!m) return undefined;
  return Number(m[1]!.replace(/\./g, "")) + (m[2] ? Number(m[2].padEnd(2, "0")) / 100 : 0);
}

const PROCEDIMENTOS = GRUPOS_PROCEDIMENTOS.flatMap((g) => g.itens.map(([p]) => p)).filter((p) => p !== "Outro");
// everyday names of the agenda's procedures
const SINONIMOS: readonly [RegExp, string][] = [
  [/\b(canal|tratamento de canal)\b/, "Tratamento endodôntico"],
  [/\b(limpeza|profilaxia|raspagem)\b/, "Raspagem/profilaxia"],
  [/\b(extracao|extrair|arrancar)\b/, "Exodontia"],
  [/\bsiso\b/, "Exodontia de siso"],
  [/\b(avaliacao|consulta)\b/, "Avaliação"],
  [/\bretorno\b/, "Retorno"],
];

/** The agenda's procedure the sentence names, the longest name first. */
export function procedimentoDe(texto: string): string | undefined {
  const n = ` ${normal(texto)} `;
  const achado = [...PROCEDIMENTOS].sort((a, b) => b.length - a.length).find((p) => n.includes(` ${normal(p)} `));
  return achado ?? SINONIMOS.find(([re]) => re.test(n))?.[1];
}

const dente = (texto: string) => /\bdente (\d{2})\b/.exec(normal(texto))?.[1];

// ---- the commands

export type Comando =
  | { tipo: "marcar"; pid?: string; proc?: string; data?: string; hora?: string; dente?: string }
  | { tipo: "novo-paciente"; nome: string }
  | { tipo: "recebi"; pid?: string; valor?: number; forma?: string }
  | { tipo: "despesa"; valor?: number; descricao: string; categoria?: string };

const COMECOS: readonly [Comando["tipo"], RegExp][] = [
  ["marcar", /^(marcar|marca|marque|agendar|agenda|agende|encaixar|encaixa|encaixe|remarcar|remarca|remarque|bota|botar|coloca|colocar|poe)\b(?! (?:no|na) (?:plano|orcamento))/],
  ["novo-paciente", /^(novo paciente|nova paciente|cadastrar|cadastra|cadastre)\b/],
  ["recebi", /^(recebi|recebemos|pagamento)\b|\bpagou\b/],
  ["despesa", /^(despesa|paguei|gastei|conta de)\b/],
];

const FORMAS: readonly [RegExp, string][] = [
  [/\bpix\b/, "Pix"],
  [/\bdinheiro\b|\bespecie\b/, "Dinheiro"],
  [/\bcredito\b/, "Crédito"],
  [/\bdebito\b/, "Débito"],
  [/\b(transferencia|ted)\b/, "Transferência"],
  [/\bconvenio\b/, "Convênio"],
];
const CATEGORIAS: readonly [RegExp, string][] = [
  [/\baluguel\b/, "Aluguel"],
  [/\bmateria(l|is)\b|\bdental\b/, "Material"],
  [/\blaboratorio\b|\bprotetico\b/, "Laboratório"],
  [/\bsalario|\bsecretaria\b|\bfuncionari/, "Salários"],
  [/\bimposto|\bdas\b|\biss\b/, "Impostos"],
  [/\bluz\b|\bagua\b|\binternet\b|\btelefone\b|\benergia\b/, "Contas (luz, água, internet)"],
  [/\bmarketing\b|\banuncio|\binstagram\b/, "Marketing"],
];

const tituloDe = (s: string) => s.replace(/(^|\s)(\p{L})/gu, (m) => m.toUpperCase()).replace(/\s(D[aeo]s?|E)(?=\s)/g, (m) => m.toLowerCase());

/** The command the sentence starts with, filled from the rest of it. */
export function comandoDe(frase: string, hoje: string, pacientes: readonly PacienteNome[]): Comando | undefined {
  const n = normal(frase);
  const tipo = COMECOS.find(([, re]) => re.test(n))?.[0];
  if (!tipo) return undefined;
  if (tipo === "marcar") {
    const c: Comando = { tipo };
    const p = acharPaciente(frase, pacientes);
    if (p) c.pid = p.id;
    const proc = procedimentoDe(frase);
    if (proc) c.proc = proc;
    const d = diaDe(frase, hoje);
    if (d) c.data = d;
    const h = horaDe(frase);
    if (h) c.hora = h;
    const dt = dente(frase);
    if (dt) c.dente = dt;
    return c;
  }
  if (tipo === "novo-paciente") {
    const resto = frase.trim().replace(/^\s*(novo paciente|nova paciente|cadastrar|cadastra|cadastre)[\s,:]*((o|a) )?(paciente )?/i, "");
    return { tipo, nome: tituloDe(resto.replace(/[.!?]+$/, "").trim().toLowerCase()) };
  }
  if (tipo === "recebi") {
    const c: Comando = { tipo };
    const p = acharPaciente(frase, pacientes);
    if (p) c.pid = p.id;
    const v = valorDe(frase);
    if (v !== undefined) c.valor = v;
    const forma = FORMAS.find(([re]) => re.test(n))?.[1];
    if (forma) c.forma = forma;
    return c;
  }
  const descricao = frase
    .trim()
    .replace(/^\s*(despesa|paguei|gastei)[\s,:]*(de |com |o |a )?/i, "")
    .replace(/\s*(de |com )?(r\$\s*)?\d[\d.]*(,\d{1,2})?(\s*reais)?/gi, "")
    .replace(/[\s,.!?]+$/, "")
    .replace(/^\s*(com|de|o|a)\s+/i, "");
  const c: Comando = { tipo, descricao: descricao.charAt(0).toUpperCase() + descricao.slice(1) };
  const v = valorDe(frase);
  if (v !== undefined) c.valor = v;
  const cat = CATEGORIAS.find(([re]) => re.test(n))?.[1];
  if (cat) c.categoria = cat;
  return c;
}
