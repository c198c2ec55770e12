// The starter catalogue for an endodontic practice: 25 items with unit and minimum, and six kits.

import { uid } from "../../registros/ids";
import type { MatItem, MatKit } from "../../registros/tipos-mat";

type Base = [chave: string, nome: string, cat: string, un: string, min: number, lima?: MatItem["lima"]];

const ITENS: readonly Base[] = [
  ["anest", "Anestésico (articaína 4% com epinefrina)", "Anestesia", "tubete", 50],
  ["agulha", "Agulha gengival curta", "Anestesia", "un", 50],
  ["lencol", "Lençol de borracha", "Isolamento", "un", 30],
  ["grampo", "Grampo para isolamento", "Isolamento", "un", 5],
  ["hipo", "Hipoclorito de sódio 2,5%", "Irrigação", "frasco", 3],
  ["edta", "EDTA 17%", "Irrigação", "frasco", 2],
  ["seringa", "Seringa descartável 5 mL", "Irrigação", "un", 40],
  ["agirr", "Agulha de irrigação endodôntica", "Irrigação", "un", 40],
  ["limak15", "Lima K 15-40 (1ª série)", "Limas e instrumentos", "blister", 2, { por: "blister", max: 5 }],
  ["limak", "Lima K 08 e 10", "Limas e instrumentos", "blister", 2, { por: "blister", max: 3 }],
  ["rotat", "Lima rotatória (kit de preparo)", "Limas e instrumentos", "un", 3, { por: "lima", max: 4 }],
  ["broca", "Broca esférica diamantada", "Limas e instrumentos", "un", 5],
  ["papel", "Cone de papel absorvente", "Obturação", "caixa", 2],
  ["guta", "Cone de guta-percha principal", "Obturação", "caixa", 2],
  ["gutaac", "Cone de guta-percha acessório", "Obturação", "caixa", 1],
  ["cimento", "Cimento endodôntico", "Obturação", "un", 1],
  ["solv", "Solvente de guta-percha (eucaliptol)", "Obturação", "frasco", 1],
  ["hidrox", "Pasta de hidróxido de cálcio", "Medicação intracanal", "seringa", 3],
  ["provis", "Restaurador provisório", "Restauração provisória", "un", 2],
  ["algodao", "Bolinha de algodão", "Descartáveis e EPI", "pacote", 2],
  ["luva", "Luva de procedimento", "Descartáveis e EPI", "par", 100],
  ["mascara", "Máscara descartável", "Descartáveis e EPI", "un", 50],
  ["sugador", "Sugador descartável", "Descartáveis e EPI", "un", 50],
  ["envelope", "Envelope para esterilização", "Esterilização", "un", 100],
  ["barreira", "Barreira para sensor de radiografia", "Radiografia", "un", 50],
];

type LinhaBase = [chave: string, q: number, pc?: boolean];

/** What every session uses. */
const EPI: readonly LinhaBase[] = [["luva", 2], ["mascara", 1], ["sugador", 1], ["envelope", 1], ["barreira", 2]];

const KITS: readonly [nome: string, procs: string[], dentes: string[], linhas: LinhaBase[], precos: string[]][] = [
  ["Acesso e preparo (anteriores e pré-molares)", ["Acesso e preparo", "Sessão única (preparo e obturação)"], ["ant", "pre"],
    [["anest", 2], ["agulha", 1], ["lencol", 1], ["broca", 1], ["hipo", 0.05], ["seringa", 1], ["agirr", 1, true], ["limak15", 1], ["limak", 1], ["rotat", 1], ["hidrox", 0.2], ["provis", 0.1], ["algodao", 0.02]],
    ["Tratamento de canal (anterior)", "Tratamento de canal (pré-molar)"]],
  ["Acesso e preparo (molares)", ["Acesso e preparo", "Sessão única (preparo e obturação)"], ["mol"],
    [["anest", 2], ["agulha", 1], ["lencol", 1], ["broca", 1], ["hipo", 0.1], ["seringa", 2], ["agirr", 1, true], ["limak15", 1], ["limak", 1], ["rotat", 1], ["hidrox", 0.3], ["provis", 0.1], ["algodao", 0.02]],
    ["Tratamento de canal (molar)"]],
  ["Troca de medicação", ["Troca de medicação"], [],
    [["anest", 1], ["agulha", 1], ["lencol", 1], ["hipo", 0.03], ["seringa", 1], ["agirr", 1], ["hidrox", 0.1, true], ["provis", 0.1], ["algodao", 0.02]],
    ["Troca de medicação intracanal"]],
  ["Obturação", ["Obturação", "Sessão única (preparo e obturação)"], [],
    [["anest", 1], ["agulha", 1], ["lencol", 1], ["hipo", 0.03], ["edta", 0.01], ["seringa", 1], ["agirr", 1], ["papel", 0.05, true], ["guta", 0.02, true], ["gutaac", 0.03, true], ["cimento", 0.05], ["limak15", 1], ["provis", 0.1]],
    ["Tratamento de canal (anterior)", "Tratamento de canal (pré-molar)", "Tratamento de canal (molar)"]],
  ["Retratamento: desobturação", ["Retratamento: desobturação"], [],
    [["anest", 2], ["agulha", 1], ["lencol", 1], ["broca", 1], ["solv", 0.05], ["hipo", 0.1], ["seringa", 2], ["agirr", 1, true], ["rotat", 1], ["limak15", 1], ["hidrox", 0.2], ["provis", 0.1]],
    ["Retratamento de canal"]],
  ["Urgência", ["Urgência"], [],
    [["anest", 2], ["agulha", 1], ["lencol", 1], ["broca", 1], ["hipo", 0.05], ["seringa", 1], ["agirr", 1], ["limak", 1], ["hidrox", 0.1], ["provis", 0.1], ["algodao", 0.02]],
    ["Urgência endodôntica"]],
];

/** The starter items and kits, new records dated on the day. */
export function catalogoInicial(agora: number, hoje: string): { itens: MatItem[]; kits: MatKit[] } {
  let seq = 0;
  const ids = new Map<string, string>();
  const itens = ITENS.map(([chave, nome, cat, un, min, lima]): MatItem => {
    const id = uid("m", agora + seq++);
    ids.set(chave, id);
    return { id, tipo: "item", nome, cat, un, min, criado: hoje, ...(lima ? { lima } : {}) };
  });
  const kits = KITS.map(([nome, procs, dentes, linhas, precos]): MatKit => ({
    id: uid("k", agora + seq++), tipo: "kit", nome, procs, dentes, precos, criado: hoje,
    itens: [...linhas, ...EPI].map(([chave, q, pc]) => ({ m: ids.get(chave)!, q, ...(pc ? { pc: true } : {}) })),
  }));
  return { itens, kits };
}
