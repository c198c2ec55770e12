// The microphone at 16 kHz mono with echo cancellation, noise suppression and automatic gain; an
// AudioWorklet hands the sound over in blocks of 512 samples (32 ms), which the cutter turns into
// utterances.

import { CortadorDeFala } from "./cortador";

export const BLOCO = 512;

// The worklet's code goes in as a blob (the page's policy allows blob: scripts).
const PROCESSADOR = `class TavikCaptura extends AudioWorkletProcessor {
  constructor() { super(); this.b = new Float32Array(${BLOCO}); this.n = 0; }
  process(entradas) {
    const c = entradas[0] && entradas[0][0];
    if (c) for (let i = 0; i < c.length; i++) {
      this.b[this.n++] = c[i];
      if (this.n === ${BLOCO}) { this.port.postMessage(this.b); this.b = new Float32Array(${BLOCO}); this.n = 0; }
    }
    return true;
  }
}
registerProcessor("tavik-captura", TavikCaptura);`;

export class Microfone {
  private contexto?: AudioContext;
  private fluxo?: MediaStream;
  private cortador = new CortadorDeFala();
  pausado = false;
  /** The utterances go to dictation only while this is on (the wake phrase listens without it). */
  ditando = true;
  /** Every block as it comes, dictating or not (the wake phrase), with whether speech is on. */
  escuta?: (bloco: Float32Array, falando: boolean) => void;

  constructor(private readonly aoFalar: (amostras: Float32Array) => void) {}

  get ligado(): boolean {
    return !!this.contexto;
  }

  async ligar(): Promise<void> {
    if (this.contexto) return;
    const fluxo = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, sampleRate: 16000, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    });
    const contexto = new AudioContext({ sampleRate: 16000 });
    const url = URL.createObjectURL(new Blob([PROCESSADOR], { type: "text/javascript" }));
    try {
      await contexto.audioWorklet.addModule(url);
    } finally {
      URL.revokeObjectURL(url);
    }
    const no = new AudioWorkletNode(contexto, "tavik-captura", { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1 });
    no.port.onmessage = (e: MessageEvent<Float32Array>) => {
      if (this.ditando && !this.pausado) for (const u of this.cortador.empurrar(e.data)) this.aoFalar(u);
      this.escuta?.(e.data, this.ditando && this.cortador.falando);
    };
    contexto.createMediaStreamSource(fluxo).connect(no);
    // started without a click (the wake phrase at load), the sound waits for the first one
    if (contexto.state === "suspended") document.addEventListener("pointerdown", () => void contexto.resume(), { once: true });
    this.contexto = contexto;
    this.fluxo = fluxo;
    this.cortador = new CortadorDeFala();
    this.pausado = false;
  }

  /** A short beep through the speakers: the wake phrase was heard. */
  bip(): void {
    const c = this.contexto;
    if (!c) return;
    const o = c.createOscillator();
    const g = c.createGain();
    o.frequency.value = 880;
    g.gain.value = 0.2;
    o.connect(g).connect(c.destination);
    o.start();
    o.stop(c.currentTime + 0.15);
  }

  /** Dictation ends but the microphone stays on for the wake phrase; the utterance under way goes on. */
  pararDeDitar(): void {
    this.ditando = false;
    const u = this.cortador.terminar();
    this.cortador = new CortadorDeFala();
    if (u) this.aoFalar(u);
  }

  /** Stops listening; the utterance under way goes on when it has enough speech. */
  desligar(): void {
    const u = this.cortador.terminar();
    this.fluxo?.getTracks().forEach((t) => t.stop());
    void this.contexto?.close();
    this.contexto = undefined;
    this.fluxo = undefined;
    if (u) this.aoFalar(u);
  }
}
