// Whether the program still takes this window's session secret. It renews the secret when it
// starts, so a window left open across a restart is refused from then on: it gets the session
// overlay and stops, as a window opened with a wrong secret does.

import type { Cliente } from "./estado";
import { SOBRE_SESSAO } from "./textos";

/** True unless the program refuses the secret; a refusal shows the session overlay. */
export async function sessaoAceita(c: Cliente): Promise<boolean> {
  try {
    const r = await c.amb.fetch("/sistema/sessao", { cache: "no-store" });
    if (r.status !== 403) return true;
  } catch {
    // no answer: the ping shows that the program is gone
    return true;
  }
  c.sobreposicao = SOBRE_SESSAO;
  c.pagina.desenhar();
  return false;
}
