// The speech model run in this window with the browser ONNX runtime: the log-mel of the utterance
// over a 10 to 30 s window, the encoder, then the merged decoder with its key-value cache, greedy,
// from the clinical prompt; the copied tail cut and the text decoded.

import { cortarCopia, decodificar, type Marcadores, type Passo, type Resultado } from "./decodificar";
import { logMel, quadrosDaJanela } from "./mel";
import { Tokenizador } from "./tokens";

/** The same clinical vocabulary the program's engine starts from. */
export const PROMPT_CLINICO =
  " Ditado odontológico: dente 36, pulpite irreversível, periapical, mesiovestibular, " +
  "distovestibular, odontometria, hipoclorito de sódio, hidróxido de cálcio, MTA, ionômero de " +
  "vidro, mobilidade grau 1, lima K 25, sondagem, ibuprofeno, dipirona, amoxicilina, nimesulida, " +
  "dexametasona, 500 mg, de 8 em 8 horas.";

// The part of the ONNX runtime's interface this engine uses.
export interface OrtTensor {
  readonly data: unknown;
  readonly dims: readonly number[];
}
interface OrtSessao {
  readonly inputNames: readonly string[];
  readonly inputMetadata?: readonly { name: string; shape?: readonly (number | string)[] }[];
  run(feeds: Record<string, OrtTensor>): Promise<Record<string, OrtTensor>>;
}
export interface Externo {
  path: string;
  data: Uint8Array;
}
export interface Ort {
  Tensor: new (tipo: "float32" | "int64" | "bool", dados: Float32Array | BigInt64Array | Uint8Array, dims: readonly number[]) => OrtTensor;
  InferenceSession: { create(modelo: Uint8Array, opcoes?: { externalData?: Externo[]; logSeverityLevel?: 0 | 1 | 2 | 3 | 4 }): Promise<OrtSessao> };
}

export interface ArquivosJanela {
  encoder: Uint8Array;
  externosEncoder: Externo[];
  decoder: Uint8Array;
  externosDecoder: Externo[];
  tokenizer: unknown;
  geracao: { suppress_tokens?: number[]; begin_suppress_tokens?: number[] };
}

const forma = (s: OrtSessao, nome: string) => s.inputMetadata?.find((x) => x.name === nome)?.shape;

export class MotorJanela {
  private constructor(
    private readonly ort: Ort,
    private readonly enc: OrtSessao,
    private readonly dec: OrtSessao,
    private readonly tok: Tokenizador,
    private readonly m: Marcadores,
    private readonly previo: number | undefined,
    private readonly prompt: number[],
  ) {}

  static async abrir(ort: Ort, a: ArquivosJanela): Promise<MotorJanela> {
    const tok = new Tokenizador(a.tokenizer);
    const achar = (...nomes: string[]) => {
      for (const n of nomes) {
        const id = tok.especial(n);
        if (id !== undefined) return id;
      }
      throw new Error(`o tokenizador do modelo de fala não tem ${nomes[0]}`);
    };
    const m: Marcadores = {
      inicio: achar("<|startoftranscript|>"),
      idioma: achar("<|pt|>"),
      transcrever: achar("<|transcribe|>"),
      semTempos: achar("<|notimestamps|>"),
      fim: achar("<|endoftext|>"),
      semFala: achar("<|nospeech|>", "<|nocaptions|>"),
      suprimidos: a.geracao.suppress_tokens ?? [],
      suprimidosNoInicio: a.geracao.begin_suppress_tokens ?? [],
    };
    // the runtime's warnings (unused initialisers and the like) stay out of the console
    const enc = await ort.InferenceSession.create(a.encoder, { externalData: a.externosEncoder, logSeverityLevel: 3 });
    const dec = await ort.InferenceSession.create(a.decoder, { externalData: a.externosDecoder, logSeverityLevel: 3 });
    return new MotorJanela(ort, enc, dec, tok, m, tok.especial("<|startofprev|>"), tok.codificar(PROMPT_CLINICO));
  }

  async transcrever(amostras: Float32Array): Promise<Resultado> {
    const faixasDoModelo = forma(this.enc, "input_features")?.[1];
    const faixas = typeof faixasDoModelo === "number" ? faixasDoModelo : 80;
    const quadros = quadrosDaJanela(amostras.length);
    const mel = logMel(amostras, quadros, faixas);
    const estados = (await this.enc.run({ input_features: new this.ort.Tensor("float32", mel, [1, faixas, quadros]) })).last_hidden_state!;
    const r = await decodificar(this.prompt, this.m, this.passos(estados), this.previo);
    const ponto = (id: number) => /[.!?]\s*$/.test(this.tok.decodificar([id]));
    return { texto: this.tok.decodificar(cortarCopia(r.tokens, ponto)).trim(), semFala: r.semFala, lp: r.lp };
  }

  /** Scores of the next token, feeding the decoder only the ids it has not seen, with its cache. */
  private passos(estados: OrtTensor): Passo {
    const caches = this.dec.inputNames.filter((n) => n.startsWith("past_key_values."));
    const vazio = (n: string) => {
      const f = forma(this.dec, n);
      const h = typeof f?.[1] === "number" ? f[1] : 1;
      const d = typeof f?.[3] === "number" ? f[3] : 1;
      return new this.ort.Tensor("float32", new Float32Array(0), [1, h, 0, d]);
    };
    let passado: Record<string, OrtTensor> = Object.fromEntries(caches.map((n) => [n, vazio(n)]));
    let vistos = 0;
    return async (ids) => {
      const novos = ids.slice(vistos);
      const saida = await this.dec.run({
        input_ids: new this.ort.Tensor("int64", BigInt64Array.from(novos.map(BigInt)), [1, novos.length]),
        encoder_hidden_states: estados,
        use_cache_branch: new this.ort.Tensor("bool", Uint8Array.of(vistos > 0 ? 1 : 0), [1]),
        ...passado,
      });
      vistos = ids.length;
      passado = Object.fromEntries(caches.map((n) => [n, saida[n.replace("past_key_values.", "present.")]!]));
      const logits = saida.logits!;
      const v = logits.dims[2]!;
      const s = logits.dims[1]!;
      return (logits.data as Float32Array).slice((s - 1) * v, s * v);
    };
  }
}
