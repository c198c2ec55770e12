// The wake phrase "Tavik, anota": three small models listen to the microphone (log-mel frames,
// then an embedding of each 76 frames, then the phrase's score over the last 16 embeddings);
// a score at or over the threshold of the chosen sensitivity opens dictation, which switches
// itself off after 20 s without speech.

export const MODELOS_CHAMADA = ["ia/chamada-mel.onnx", "ia/chamada-emb.onnx", "ia/chamada-tavik-anota.onnx"] as const;
export const AVISO_CHAMADA = "Ouvindo: pode ditar. Desliga sozinho depois de 20 s sem fala.";

const TAXA = 16000;
/** The sound moves on in steps of 80 ms; the mel model sees 30 ms more on each side of a step. */
export const PASSO = 1280;
const CONTEXTO = 480;
const QUADROS_POR_PASSO = PASSO / 160;
const QUADROS_EMB = 76;
const BANDAS = 32;
const EMBS = 16;
const MAX_QUADROS = 10 * QUADROS_EMB;

/** Sensitivity 1 (least) to 9 (most); 5 unless chosen. */
export const SENS_PADRAO = 5;
export function sensibilidade(guardada: string | null): number {
  const s = Number(guardada);
  return Number.isInteger(s) && s >= 1 && s <= 9 ? s : SENS_PADRAO;
}
/** The score that counts as the phrase: 0.5 at the middle, lower as the sensitivity rises. */
export const limiar = (sens: number): number => (10 - sens) / 10;

/** Runs one of the three models (0 mel, 1 embedding, 2 the phrase) on its input. */
export type Executar = (modelo: 0 | 1 | 2, dados: Float32Array, forma: number[]) => Promise<Float32Array>;

export class FluxoChamada {
  private som = new Float32Array(0);
  private quadros: Float32Array[] = [];
  private embs: Float32Array[] = [];
  /** The last score, for the settings' level meter and the tests. */
  pontuacao = 0;

  constructor(
    private readonly executar: Executar,
    public limiar: number,
  ) {}

  /** Takes microphone samples; true when the phrase was heard in them. */
  async empurrar(amostras: Float32Array): Promise<boolean> {
    const som = new Float32Array(this.som.length + amostras.length);
    som.set(this.som);
    som.set(amostras, this.som.length);
    this.som = som;
    let ouviu = false;
    while (this.som.length >= CONTEXTO + PASSO) {
      const trecho = this.som.subarray(0, CONTEXTO + PASSO);
      this.som = this.som.slice(PASSO);
      if (await this.passo(trecho)) ouviu = true;
    }
    return ouviu;
  }

  private async passo(trecho: Float32Array): Promise<boolean> {
    const mel = await this.executar(0, trecho, [1, trecho.length]);
    const n = Math.floor(mel.length / BANDAS);
    // the last frames are the step's new ones; scaled as the embedding model was trained
    for (let q = Math.max(0, n - QUADROS_POR_PASSO); q < n; q++) this.quadros.push(mel.slice(q * BANDAS, (q + 1) * BANDAS).map((v) => v / 10 + 2));
    if (this.quadros.length > MAX_QUADROS) this.quadros.splice(0, this.quadros.length - MAX_QUADROS);
    if (this.quadros.length < QUADROS_EMB) return false;
    const janela = new Float32Array(QUADROS_EMB * BANDAS);
    this.quadros.slice(-QUADROS_EMB).forEach((q, i) => janela.set(q, i * BANDAS));
    this.embs.push(await this.executar(1, janela, [1, QUADROS_EMB, BANDAS, 1]));
    if (this.embs.length > EMBS) this.embs.shift();
    if (this.embs.length < EMBS) return false;
    const entrada = new Float32Array(EMBS * this.embs[0]!.length);
    this.embs.forEach((e, i) => entrada.set(e, i * e.length));
    this.pontuacao = (await this.executar(2, entrada, [1, EMBS, this.embs[0]!.length]))[0] ?? 0;
    if (this.pontuacao < this.limiar) return false;
    // heard: the next detection needs 16 fresh embeddings, so one phrase opens dictation once
    this.embs = [];
    return true;
  }
}

export const SEM_FALA = 20 * TAXA;

/**
 * The wake phrase's dictation: opened by the phrase, it counts the microphone's samples without
 * speech and says when 20 s of them went by.
 */
export class DesligaSozinho {
  private quietas = 0;

  /** One block of samples; true when dictation must switch off now. */
  bloco(n: number, falando: boolean): boolean {
    this.quietas = falando ? 0 : this.quietas + n;
    return this.quietas >= SEM_FALA;
  }
}
