// A dictated sentence on the periodontal chart tab: depths of a side ("vestibular 3 2 4"),
// bleeding and suppuration of a side, mobility, furcation and an absent tooth.

import { comMedida, type Campo } from "../telas/paciente/perio-contas";
import type { Perio } from "../registros/tipos-paciente";
import { dobrar, ehDente } from "./texto";

export interface LeituraPerio {
  dente?: string;
  campos: Campo[];
  recusa?: string;
}

const NUM: Record<string, number> = { zero: 0, um: 1, dois: 2, tres: 3, quatro: 4, cinco: 5, seis: 6, sete: 7, oito: 8, nove: 9, dez: 10 };
const medida = (p: string): number | undefined => (/^\d{1,2}$/.test(p) ? Number(p) : NUM[p]);
const LADOS: readonly [RegExp, number][] = [
  [/^(vestibular|v)$/, 0],
  [/^(lingual|palatina|palatino|l|p)$/, 3],
];
const GRAU: Record<string, "0" | "1" | "2" | "3"> = { "0": "0", zero: "0", "1": "1", um: "1", i: "1", "2": "2", dois: "2", ii: "2", "3": "3", tres: "3", iii: "3" };
const FURCA: Record<string, "I" | "II" | "III"> = { "1": "I", um: "I", i: "I", "2": "II", dois: "II", ii: "II", "3": "III", tres: "III", iii: "III" };

export function lerPerio(frase: string, denteAnterior?: string): LeituraPerio {
  const p = dobrar(frase).replace(/[,.;:!?]/g, " ").split(/\s+/).filter(Boolean);
  let dente = denteAnterior;
  const campos: Campo[] = [];
  for (let i = 0; i < p.length; i++) {
    const w = p[i]!;
    if (/^(dente|elemento)$/.test(w) && /^\d{2}$/.test(p[i + 1] ?? "")) {
      const d = p[++i]!;
      if (!ehDente(Number(d[0]), Number(d[1]))) return { campos: [], recusa: `O dente ${d} não existe.` };
      dente = d;
      continue;
    }
    const lado = LADOS.find(([re]) => re.test(w))?.[1];
    if (lado !== undefined) {
      const ms: number[] = [];
      while (ms.length < 3 && medida(p[i + 1] ?? "") !== undefined) ms.push(medida(p[++i]!)!);
      if (ms.some((m) => m > 20)) return { campos: [], recusa: "Profundidade de sondagem acima de 20 mm: a frase não foi aplicada." };
      ms.forEach((v, j) => campos.push({ k: "ps", i: lado + j, v }));
      continue;
    }
    if (/^(sangramento|supuracao)$/.test(w)) {
      const k = w === "sangramento" ? "sg" : "su";
      const l = LADOS.find(([re]) => re.test(p[i + 1] ?? ""))?.[1];
      const sitios = l === undefined ? [0, 1, 2, 3, 4, 5] : [l, l + 1, l + 2];
      if (l !== undefined) i++;
      for (const s of sitios) campos.push({ k, i: s, v: 1 });
      continue;
    }
    if (w === "mobilidade") {
      const g = GRAU[p[i + 1] === "grau" ? (p[i + 2] ?? "") : (p[i + 1] ?? "")];
      if (g) {
        campos.push({ k: "mob", v: g });
        i += p[i + 1] === "grau" ? 2 : 1;
      }
      continue;
    }
    if (w === "furca") {
      const f = FURCA[p[i + 1] === "grau" ? (p[i + 2] ?? "") : (p[i + 1] ?? "")];
      if (f) {
        campos.push({ k: "fu", v: f });
        i += p[i + 1] === "grau" ? 2 : 1;
      }
      continue;
    }
    if (w === "ausente") campos.push({ k: "aus", v: true });
  }
  if (!campos.length) return { campos, recusa: "Não reconheci medidas do periograma nesta frase.", ...(dente ? { dente } : {}) };
  if (!dente) return { campos: [], recusa: "Diga o número do dente." };
  return { dente, campos };
}

/** The chart with the sentence's measures, and the tooth as it was (for the undo). */
export function aplicarPerio(ch: Perio, l: LeituraPerio): { perio: Perio; antes: Perio["d"][string] | undefined } {
  const antes = ch.d[l.dente!];
  let r = ch;
  for (const c of l.campos) r = comMedida(r, l.dente!, c);
  return { perio: r, antes };
}

export const perioSemMudanca = (ch: Perio, dente: string, antes: Perio["d"][string] | undefined): Perio => {
  const d = { ...ch.d };
  if (antes) d[dente] = antes;
  else delete d[dente];
  return { ...ch, d };
};
