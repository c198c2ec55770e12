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
      if (this.pausado) return;
      for (const u of this.cortador.empurrar(e.data)) this.aoFalar(u);
    };
    contexto.createMediaStreamSource(fluxo).connect(no);
    this.contexto = contexto;
    this.fluxo = fluxo;
    this.cortador = new CortadorDeFala();
    this.pausado = false;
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
