// The camera of the "Mídias" tab: a live preview, a photo from the current frame (JPEG) and a
// video recorded with MediaRecorder, with or without sound.

export interface Captura {
  stream?: MediaStream;
  gravador?: MediaRecorder;
  pedacos: Blob[];
  inicio: number;
  cameras: { id: string; nome: string }[];
}

export const captura: Captura = { pedacos: [], inicio: 0, cameras: [] };

export async function ligarCamera(cam: string, som: boolean): Promise<void> {
  desligarCamera();
  captura.stream = await navigator.mediaDevices.getUserMedia({ video: cam ? { deviceId: { exact: cam } } : true, audio: som });
  const aparelhos = await navigator.mediaDevices.enumerateDevices();
  captura.cameras = aparelhos.filter((a) => a.kind === "videoinput").map((a, i) => ({ id: a.deviceId, nome: a.label || `Câmera ${i + 1}` }));
}

export function desligarCamera(): void {
  if (captura.gravador?.state === "recording") captura.gravador.stop();
  captura.gravador = undefined;
  for (const t of captura.stream?.getTracks() ?? []) t.stop();
  captura.stream = undefined;
}

/** Shows the live camera in the preview element once it is drawn. */
export function mostrarAoVivo(el: HTMLVideoElement | null): void {
  if (el && captura.stream && el.srcObject !== captura.stream) {
    el.srcObject = captura.stream;
    void el.play().catch(() => undefined);
  }
}

export async function foto(video: HTMLVideoElement): Promise<Blob> {
  const c = document.createElement("canvas");
  c.width = video.videoWidth;
  c.height = video.videoHeight;
  if (!c.width || !c.height) throw new Error("a câmera ainda não mostrou imagem");
  c.getContext("2d")!.drawImage(video, 0, 0);
  const b = await new Promise<Blob | null>((r) => c.toBlob(r, "image/jpeg", 0.92));
  if (!b) throw new Error("não consegui fazer a foto");
  return b;
}

export function gravar(agora: number): void {
  if (!captura.stream) throw new Error("abra a câmera antes");
  const tipo = ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"].find((t) => MediaRecorder.isTypeSupported(t));
  const g = new MediaRecorder(captura.stream, tipo ? { mimeType: tipo } : undefined);
  captura.pedacos = [];
  g.ondataavailable = (e) => e.data.size && captura.pedacos.push(e.data);
  g.start(500);
  captura.gravador = g;
  captura.inicio = agora;
}

/** Ends the recording: the video and its length in seconds. */
export function pararGravacao(agora: number): Promise<{ blob: Blob; seg: number }> {
  const g = captura.gravador;
  if (!g) return Promise.reject(new Error("nada sendo gravado"));
  return new Promise((resolve) => {
    g.onstop = () => {
      captura.gravador = undefined;
      resolve({ blob: new Blob(captura.pedacos, { type: (g.mimeType || "video/webm").split(";")[0] }), seg: (agora - captura.inicio) / 1000 });
    };
    g.stop();
  });
}
