// The speech model's front end, as the Whisper family defines it: Hann window of 400 samples, hop
// of 160, power spectrum, 80 Slaney mel filters up to 8 kHz, base-10 log clamped to 8 below the
// maximum, then (v + 4) / 4. The window spans 10 to 30 s of 16 kHz sound.

const N_FFT = 400;
const HOP = 160;
const BINS = N_FFT / 2 + 1;

/** Frames of the model's window for an utterance: 2 × ceil((samples ÷ 160 + 150) ÷ 2), 1,000 to 3,000. */
export function quadrosDaJanela(amostras: number): number {
  const q = 2 * Math.ceil((amostras / HOP + 150) / 2);
  return Math.min(3000, Math.max(1000, q));
}

function hz(m: number): number {
  return m < 15 ? (m * 200) / 3 : 1000 * Math.exp(((m - 15) * Math.log(6.4)) / 27);
}

const filtrosFeitos = new Map<number, Float64Array>();
/** bands × 201 weights, each filter of unit area. */
export function filtrosMel(faixas: number): Float64Array {
  const pronto = filtrosFeitos.get(faixas);
  if (pronto) return pronto;
  const melMax = 15 + Math.log(8) / (Math.log(6.4) / 27);
  const pontos = Array.from({ length: faixas + 2 }, (_, i) => hz((i * melMax) / (faixas + 1)));
  const w = new Float64Array(faixas * BINS);
  for (let b = 0; b < faixas; b++) {
    const [f0, f1, f2] = [pontos[b]!, pontos[b + 1]!, pontos[b + 2]!];
    for (let k = 0; k < BINS; k++) {
      const f = (k * 8000) / (BINS - 1);
      const v = Math.max(0, Math.min((f - f0) / (f1 - f0), (f2 - f) / (f2 - f1)));
      w[b * BINS + k] = (v * 2) / (f2 - f0);
    }
  }
  filtrosFeitos.set(faixas, w);
  return w;
}

// The 400 real samples of a frame go as 200 complex ones through a mixed-radix FFT
// (5 × 5 × 2 × 2 × 2), then are split into the real transform's 201 bins.
const METADE = N_FFT / 2;
const FATORES = [5, 5, 2, 2, 2];
const COS = Float64Array.from({ length: N_FFT }, (_, i) => Math.cos((2 * Math.PI * i) / N_FFT));
const SEN = Float64Array.from({ length: N_FFT }, (_, i) => -Math.sin((2 * Math.PI * i) / N_FFT));
const TR = new Float64Array(5);
const TI = new Float64Array(5);

function fft(re: Float64Array, im: Float64Array, saiRe: Float64Array, saiIm: Float64Array, n: number, passo: number, base: number, nivel: number, destino: number): void {
  if (n === 1) {
    saiRe[destino] = re[base]!;
    saiIm[destino] = im[base]!;
    return;
  }
  const r = FATORES[nivel]!; // the sizes below the top are 200 divided by these
  const m = n / r;
  for (let j = 0; j < r; j++) fft(re, im, saiRe, saiIm, m, passo * r, base + j * passo, nivel + 1, destino + j * m);
  // butterflies of radix r over the r sub-transforms of length m
  const tr = TR;
  const ti = TI;
  const tw = N_FFT / n;
  for (let k = 0; k < m; k++) {
    for (let j = 0; j < r; j++) {
      const a = saiRe[destino + j * m + k]!;
      const b = saiIm[destino + j * m + k]!;
      const e = ((j * k * tw) % N_FFT) | 0;
      tr[j] = a * COS[e]! - b * SEN[e]!;
      ti[j] = a * SEN[e]! + b * COS[e]!;
    }
    for (let q = 0; q < r; q++) {
      let sr = 0;
      let si = 0;
      for (let j = 0; j < r; j++) {
        const e = (((j * q * m) % n) * tw) | 0;
        sr += tr[j]! * COS[e]! - ti[j]! * SEN[e]!;
        si += tr[j]! * SEN[e]! + ti[j]! * COS[e]!;
      }
      saiRe[destino + q * m + k] = sr;
      saiIm[destino + q * m + k] = si;
    }
  }
}

const HANN = Float64Array.from({ length: N_FFT }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / N_FFT));

/**
 * The log-mel features of an utterance over the given number of frames (bands × frames, row by
 * row). The sound is padded with silence to frames × 160 samples and reflected at both ends.
 */
export function logMel(amostras: Float32Array, quadros = quadrosDaJanela(amostras.length), faixas = 80): Float32Array {
  const total = quadros * HOP;
  const sinal = new Float64Array(total + N_FFT);
  const a = Math.min(amostras.length, total);
  for (let i = 0; i < a; i++) sinal[i + N_FFT / 2] = amostras[i]!;
  // reflection without the edge sample
  for (let i = 1; i <= N_FFT / 2; i++) {
    sinal[N_FFT / 2 - i] = sinal[N_FFT / 2 + i]!;
    sinal[total + N_FFT / 2 - 1 + i] = sinal[total + N_FFT / 2 - 1 - i]!;
  }
  const w = filtrosMel(faixas);
  // each filter is nonzero over a short run of bins
  const ini = new Int32Array(faixas);
  const fim = new Int32Array(faixas);
  for (let b = 0; b < faixas; b++) {
    let a = 0;
    while (a < BINS && w[b * BINS + a] === 0) a++;
    let z = BINS;
    while (z > a && w[b * BINS + z - 1] === 0) z--;
    ini[b] = a;
    fim[b] = z;
  }
  const saida = new Float64Array(faixas * quadros);
  const re = new Float64Array(METADE);
  const im = new Float64Array(METADE);
  const sr = new Float64Array(METADE);
  const si = new Float64Array(METADE);
  const pot = new Float64Array(BINS);
  for (let t = 0; t < quadros; t++) {
    const base = t * HOP;
    for (let i = 0; i < METADE; i++) {
      re[i] = sinal[base + 2 * i]! * HANN[2 * i]!;
      im[i] = sinal[base + 2 * i + 1]! * HANN[2 * i + 1]!;
    }
    fft(re, im, sr, si, METADE, 1, 0, 0, 0);
    for (let k = 0; k < BINS; k++) {
      const a = k % METADE;
      const m = (METADE - k + METADE) % METADE;
      const er = (sr[a]! + sr[m]!) / 2;
      const ei = (si[a]! - si[m]!) / 2;
      const or = (si[a]! + si[m]!) / 2;
      const oi = -(sr[a]! - sr[m]!) / 2;
      const c = COS[k % N_FFT]!;
      const sn = SEN[k % N_FFT]!;
      const xr = er + c * or - sn * oi;
      const xi = ei + c * oi + sn * or;
      pot[k] = xr * xr + xi * xi;
    }
    for (let b = 0; b < faixas; b++) {
      let s = 0;
      const o = b * BINS;
      for (let k = ini[b]!; k < fim[b]!; k++) s += w[o + k]! * pot[k]!;
      saida[b * quadros + t] = Math.log10(Math.max(s, 1e-10));
    }
  }
  let max = -Infinity;
  for (const v of saida) if (v > max) max = v;
  const r = new Float32Array(saida.length);
  for (let i = 0; i < saida.length; i++) r[i] = (Math.max(saida[i]!, max - 8) + 4) / 4;
  return r;
}
