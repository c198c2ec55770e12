// What the talk with the program needs from the browser, behind one small
// interface: the fetch (already wrapped with the session headers), the
// timers, the clock and the two storages. Tests hand in fakes; the page
// hands in `ambienteDoNavegador()`.

import { armazem, loja } from "../armazenamento";
import { cofreIndexedDB, type CofreChaves } from "./chave-copias";

export type Temporizador = ReturnType<typeof setTimeout>;

export interface Ambiente {
  fetch: typeof fetch;
  /** Milliseconds since 1970, as Date.now. */
  agora(): number;
  setTimeout(f: () => void, ms: number): Temporizador;
  clearTimeout(t: Temporizador | undefined): void;
  /** Runs f once the screen drawn now has been painted. */
  depoisDoQuadro(f: () => void): void;
  /** Local storage; undefined when the browser gives none. Any call may throw when the browser refuses. */
  local: Storage | undefined;
  /** Session storage, likewise. */
  sessao: Storage | undefined;
  /** The window is hidden (minimised or behind another tab). */
  oculta(): boolean;
  /** sendBeacon: true when the browser took the body to send. */
  beacon(url: string, corpo: string): boolean;
  /** The graphics renderer that WebGL names, or "sem WebGL". */
  placa(): string;
  /** The address fragment, and its rewrite in place without reloading. */
  fragmento(): string;
  trocarFragmento(f: string): void;
  /** Where this computer's backup key is kept. */
  cofre: CofreChaves;
}

export function esperar(amb: Ambiente, ms: number): Promise<void> {
  return new Promise((fim) => amb.setTimeout(fim, ms));
}

function placaWebGL(): string {
  try {
    const gl = document.createElement("canvas").getContext("webgl");
    if (!gl) return "sem WebGL";
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    return String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
  } catch {
    return "sem WebGL";
  }
}

export function ambienteDoNavegador(busca: typeof fetch): Ambiente {
  let placa: string | undefined;
  return {
    fetch: busca,
    agora: () => Date.now(),
    setTimeout: (f, ms) => setTimeout(f, ms),
    clearTimeout: (t) => clearTimeout(t),
    depoisDoQuadro: (f) => {
      let feito = false;
      const uma = () => {
        if (feito) return;
        feito = true;
        f();
      };
      // the next frame's turn comes once this one is on the screen
      requestAnimationFrame(() => requestAnimationFrame(uma));
      // a hidden window paints no frame
      setTimeout(uma, 1000);
    },
    local: loja(),
    sessao: armazem(() => window.sessionStorage),
    oculta: () => document.hidden,
    beacon: (url, corpo) => navigator.sendBeacon(url, corpo),
    placa: () => (placa ??= placaWebGL()),
    fragmento: () => location.hash,
    trocarFragmento: (f) => history.replaceState(history.state, "", f),
    cofre: cofreIndexedDB(indexedDB),
  };
}
