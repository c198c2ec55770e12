// The patient search: every patient is normalised once into an entry (the words of the name
// without accents, the digits of phones, CPF and chart number), the words go into one sorted
// list, and a keystroke only looks up prefixes in it. Entries are kept per record object, so a
// saved patient costs one entry, not the whole index.

import { semAcentos, soDigitos } from "../../algoritmos/documentos-br";
import { emFatias, type Fatiador } from "../../casca/fatias";
import type { Paciente } from "../../registros/tipos-paciente";

/** Lower case, no accents, every run of other characters one blank. */
export function normalizarBusca(s: string): string {
  return semAcentos(s.toLowerCase())
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

interface Entrada {
  id: string;
  /** The normalised name, the sort key. */
  chave: string;
  palavras: string[];
  /** Digit runs of the phones, CPF and chart number, joined by "|". */
  digitos: string;
}

const CAMPOS_NUMERO = ["tel", "cpf", "respTel", "respCpf", "prontuario", "emgTel"] as const;

function entradaDe(p: Paciente): Entrada {
  const chave = normalizarBusca(p.nome);
  const numeros: string[] = [];
  for (const k of CAMPOS_NUMERO) {
    const v = p[k];
    const d = typeof v === "string" ? soDigitos(v) : "";
    if (d) numeros.push(d);
  }
  return { id: p.id, chave, palavras: [...new Set(chave.split(" ").filter(Boolean))], digitos: numeros.join("|") };
}

export interface Resultado {
  /** Patient ids in name order, at most the limit asked for. */
  ids: string[];
  total: number;
}

const porEntrada = new WeakMap<Paciente, Entrada>();

interface Partes {
  entradas: Entrada[];
  palavras: string[];
  inicio: Int32Array;
  donos: Int32Array;
}

/** The index's parts, built a patient at a time: each yield is a point where the work may pause. */
function* montar(pacientes: Iterable<Paciente>): Generator<void, Partes> {
  const entradas: Entrada[] = [];
  for (const p of pacientes) {
    let e = porEntrada.get(p);
    if (!e) porEntrada.set(p, (e = entradaDe(p)));
    entradas.push(e);
    yield;
  }
  entradas.sort((a, b) => (a.chave < b.chave ? -1 : a.chave > b.chave ? 1 : a.id < b.id ? -1 : 1));
  yield;
  const porPalavra = new Map<string, number[]>();
  let total = 0;
  for (let i = 0; i < entradas.length; i++) {
    for (const w of entradas[i]!.palavras) {
      const l = porPalavra.get(w);
      if (l) l.push(i);
      else porPalavra.set(w, [i]);
      total++;
    }
    yield;
  }
  const palavras = [...porPalavra.keys()].sort();
  yield;
  const inicio = new Int32Array(palavras.length + 1);
  const donos = new Int32Array(total);
  let k = 0;
  for (let j = 0; j < palavras.length; j++) {
    inicio[j] = k;
    for (const i of porPalavra.get(palavras[j]!)!) donos[k++] = i;
  }
  inicio[palavras.length] = k;
  return { entradas, palavras, inicio, donos };
}

export class IndiceBusca {
  /** Entries in name order. */
  private readonly entradas: Entrada[];
  /** The distinct words of the names, sorted. */
  private readonly palavras: string[];
  /** The entries of word k are donos[inicio[k]] up to donos[inicio[k + 1]], in name order. */
  private readonly inicio: Int32Array;
  private readonly donos: Int32Array;

  constructor(pacientes: Iterable<Paciente> | Partes) {
    let p: Partes;
    if ("donos" in pacientes) p = pacientes;
    else {
      const it = montar(pacientes);
      let r;
      while (!(r = it.next()).done);
      p = r.value;
    }
    ({ entradas: this.entradas, palavras: this.palavras, inicio: this.inicio, donos: this.donos } = p);
  }

  /** The same index made between frames; undefined when `vale` stopped it. */
  static async emFatias(pacientes: Iterable<Paciente>, f: Fatiador, vale: () => boolean): Promise<IndiceBusca | undefined> {
    const it = montar(pacientes);
    let partes: Partes | undefined;
    const passo = (): boolean => {
      const r = it.next();
      if (r.done) partes = r.value;
      return !r.done;
    };
    return (await emFatias(passo, f, vale)) && partes ? new IndiceBusca(partes) : undefined;
  }

  get tamanho(): number {
    return this.entradas.length;
  }

  /**
   * Every word of the question must begin a word of the name; a word of digits may also lie
   * inside the patient's numbers, and a question of digits and punctuation only is one number.
   */
  buscar(pergunta: string, limite = 100): Resultado {
    const q = normalizarBusca(pergunta);
    if (!q) return this.primeiros(limite);
    const soNumero = !/[a-z]/.test(q);
    const termos = soNumero ? [q.replace(/ /g, "")] : q.split(" ");
    const numeros = termos.filter((t) => /^\d+$/.test(t));
    const nomes = termos.filter((t) => !/^\d+$/.test(t));

    let candidatos: number[];
    if (nomes.length) {
      // the rarest word narrows first; the others are checked on its patients only
      const largura = (f: [number, number]): number => this.inicio[f[1]]! - this.inicio[f[0]]!;
      const [primeiro, ...resto] = nomes.map((t) => ({ t, f: this.faixa(t) })).sort((a, b) => largura(a.f) - largura(b.f));
      const vistos = new Uint8Array(this.entradas.length);
      candidatos = [];
      for (let k = this.inicio[primeiro!.f[0]]!; k < this.inicio[primeiro!.f[1]]!; k++) {
        const i = this.donos[k]!;
        if (!vistos[i]) {
          vistos[i] = 1;
          candidatos.push(i);
        }
      }
      candidatos.sort((a, b) => a - b);
      if (resto.length)
        candidatos = candidatos.filter((i) => resto.every(({ t }) => this.entradas[i]!.palavras.some((w) => w.startsWith(t))));
    } else candidatos = this.entradas.map((_, i) => i);

    if (numeros.length)
      candidatos = candidatos.filter((i) => {
        const e = this.entradas[i]!;
        return numeros.every((n) => e.digitos.includes(n) || e.palavras.some((w) => w.startsWith(n)));
      });
    return { ids: candidatos.slice(0, limite).map((i) => this.entradas[i]!.id), total: candidatos.length };
  }

  private primeiros(limite: number): Resultado {
    return { ids: this.entradas.slice(0, limite).map((e) => e.id), total: this.entradas.length };
  }

  /** The distinct words that begin with the text: [first, past the last). */
  private faixa(t: string): [number, number] {
    const ini = this.limite(t);
    // every word that begins with t sorts before t followed by the highest character
    const fim = this.limite(t + "\uffff");
    return [ini, fim];
  }

  private limite(t: string): number {
    let a = 0;
    let b = this.palavras.length;
    while (a < b) {
      const m = (a + b) >>> 1;
      if (this.palavras[m]! < t) a = m + 1;
      else b = m;
    }
    return a;
  }
}
