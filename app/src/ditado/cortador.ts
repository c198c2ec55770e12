// Cuts the microphone's 16 kHz mono sound into utterances by level, block by block: the noise
// floor follows the level outside speech, three loud blocks in a row open an utterance with the
// 0.4 s before them, 0.8 s of silence closes it, and one longer than 25 s is cut in its quietest
// 0.3 s from 15 s on. Only utterances with more than 0.35 s that was not silence are handed on.

const TAXA = 16000;
const ANTES = 0.4 * TAXA;
const SILENCIO_FIM = 0.8 * TAXA;
const FALA_MINIMA = 0.35 * TAXA;
const LONGA = 25 * TAXA;
const CORTE_DESDE = 15 * TAXA;
const JANELA_CORTE = 0.3 * TAXA;
const PASSO_CORTE = 160;

export function nivel(bloco: Float32Array): number {
  let soma = 0;
  for (const x of bloco) soma += x * x;
  return bloco.length ? Math.sqrt(soma / bloco.length) : 0;
}

interface Pedaco {
  amostras: Float32Array;
  silencio: boolean;
}

export class CortadorDeFala {
  /** The noise floor, followed outside speech. */
  piso = 0.004;
  private emFala = false;
  private altos = 0;
  private guardados: Pedaco[] = []; // the last 0.4 s outside speech
  private fala: Pedaco[] = [];
  private silencio = 0; // samples of the silence running now

  /** One block of samples; gives the utterances it completed, in order. */
  /** An utterance is under way. */
  get falando(): boolean {
    return this.emFala;
  }

  empurrar(bloco: Float32Array): Float32Array[] {
    const n = nivel(bloco);
    const prontas: Float32Array[] = [];
    if (!this.emFala) {
      const alto = n > Math.max(0.012, 3.5 * this.piso);
      this.piso = 0.995 * this.piso + 0.005 * Math.min(n, 0.05);
      this.guardados.push({ amostras: bloco.slice(), silencio: !alto });
      while (this.tamanho(this.guardados) - this.guardados[0]!.amostras.length >= ANTES) this.guardados.shift();
      this.altos = alto ? this.altos + 1 : 0;
      if (this.altos >= 3) {
        this.emFala = true;
        this.fala = this.guardados;
        this.guardados = [];
        this.silencio = 0;
      }
      return prontas;
    }
    const quieto = n < Math.max(0.008, 2.2 * this.piso);
    this.fala.push({ amostras: bloco.slice(), silencio: quieto });
    this.silencio = quieto ? this.silencio + bloco.length : 0;
    if (this.silencio >= SILENCIO_FIM) {
      const u = this.encerrar();
      if (u) prontas.push(u);
      return prontas;
    }
    while (this.tamanho(this.fala) > LONGA) prontas.push(...this.cortarLonga());
    return prontas;
  }

  /** The utterance under way when listening stops, when it has enough speech. */
  terminar(): Float32Array | undefined {
    return this.emFala ? this.encerrar() : undefined;
  }

  private tamanho(ps: Pedaco[]): number {
    return ps.reduce((t, p) => t + p.amostras.length, 0);
  }

  private falado(ps: Pedaco[]): number {
    return ps.reduce((t, p) => t + (p.silencio ? 0 : p.amostras.length), 0);
  }

  private juntar(ps: Pedaco[]): Float32Array {
    const r = new Float32Array(this.tamanho(ps));
    let i = 0;
    for (const p of ps) {
      r.set(p.amostras, i);
      i += p.amostras.length;
    }
    return r;
  }

  private encerrar(): Float32Array | undefined {
    const ps = this.fala;
    this.fala = [];
    this.emFala = false;
    this.altos = 0;
    this.silencio = 0;
    return this.falado(ps) > FALA_MINIMA ? this.juntar(ps) : undefined;
  }

  // Cuts at the middle of the quietest 0.3 s that starts at 15 s or later; the first part goes,
  // the rest stays as the utterance under way.
  private cortarLonga(): Float32Array[] {
    const tudo = this.juntar(this.fala);
    const quad = new Float64Array(tudo.length + 1);
    for (let i = 0; i < tudo.length; i++) quad[i + 1] = quad[i]! + tudo[i]! * tudo[i]!;
    let melhor = CORTE_DESDE;
    let menor = Infinity;
    for (let i = CORTE_DESDE; i + JANELA_CORTE <= tudo.length; i += PASSO_CORTE) {
      const e = quad[i + JANELA_CORTE]! - quad[i]!;
      if (e < menor) {
        menor = e;
        melhor = i;
      }
    }
    const corte = melhor + JANELA_CORTE / 2;
    // the silence flags follow the samples to either side of the cut
    const antes: Pedaco[] = [];
    const depois: Pedaco[] = [];
    let pos = 0;
    for (const p of this.fala) {
      const fim = pos + p.amostras.length;
      if (fim <= corte) antes.push(p);
      else if (pos >= corte) depois.push(p);
      else {
        antes.push({ amostras: p.amostras.slice(0, corte - pos), silencio: p.silencio });
        depois.push({ amostras: p.amostras.slice(corte - pos), silencio: p.silencio });
      }
      pos = fim;
    }
    this.fala = depois;
    return this.falado(antes) > FALA_MINIMA ? [this.juntar(antes)] : [];
  }
}
