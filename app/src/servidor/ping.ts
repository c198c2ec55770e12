// The liveness ping: when the program is gone, the window says so and
// stops; when the program is back, the window closes and the page reloads
// (the program opens a window of its own when it starts).

import type { Cliente } from "./estado";
import { SOBRE_FECHADO } from "./textos";

const CADA = 15_000;
const DE_NOVO = 2000;
const RECARREGAR = 800;

async function responde(c: Cliente): Promise<boolean> {
  try {
    const r = await c.amb.fetch("/tavik-ping", { cache: "no-store" });
    return r.ok && (await r.text()) === "tavik";
  } catch {
    return false;
  }
}

/** One ping: at start, every 15 s, and when the window gains focus or becomes visible. */
export async function pingAgora(c: Cliente): Promise<void> {
  if (c.t.pingRodando) return;
  c.t.pingRodando = true;
  const ok = await responde(c);
  c.t.pingRodando = false;
  const fechado = c.sobreposicao?.tipo === "fechado";
  if (ok) {
    c.t.pingFalhas = 0;
    if (fechado && !c.t.pingVoltou) {
      c.t.pingVoltou = true;
      c.pagina.fecharJanela();
      c.amb.setTimeout(() => c.pagina.recarregar(), RECARREGAR);
    }
    return;
  }
  c.t.pingFalhas++;
  // one failure may be a hiccup: look again in 2 s before saying the program is gone
  if (c.t.pingFalhas === 1) c.amb.setTimeout(() => void pingAgora(c), DE_NOVO);
  else if (!fechado) {
    c.sobreposicao = SOBRE_FECHADO;
    c.pagina.desenhar();
  }
}

export function iniciarPing(c: Cliente): void {
  const tique = (): void => {
    c.t.ping = c.amb.setTimeout(tique, CADA);
    void pingAgora(c);
  };
  c.amb.clearTimeout(c.t.ping);
  c.t.ping = c.amb.setTimeout(tique, CADA);
  void pingAgora(c);
}
