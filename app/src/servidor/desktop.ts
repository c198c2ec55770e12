// Wiring of the desktop page in the browser: the session secret, the fetch
// wrapper, the window's events and the start-up. Everything it calls is
// tested through its injected form; this is only the browser's side.

import { ambienteDoNavegador } from "./ambiente";
import { instalarBusca } from "./busca";
import { aoFocar, aoMostrar, aoOcultar, iniciarDesktop } from "./carregar";
import { cabecalhosDe, criarCliente, type Cliente, type Pagina } from "./estado";
import { criarRelatos, relatoDe, type Relato } from "./relatos";
import { tomarSegredo } from "./sessao";

export interface Desktop {
  c: Cliente;
  /** Files an error report (the help and dictation report their own failures through it). */
  relatar: (r: Relato) => void;
}

export function ligarDesktop(pagina: Pagina): Desktop {
  let c: Cliente | undefined;
  const busca = instalarBusca(globalThis.fetch.bind(globalThis), location.origin, () => (c ? cabecalhosDe(c) : {}));
  globalThis.fetch = busca;
  const amb = ambienteDoNavegador(busca);
  const cliente = (c = criarCliente(amb, pagina, tomarSegredo(location.hash, amb.sessao)));
  const relatar = criarRelatos(cliente);

  addEventListener("error", (e) => relatar(relatoDe("js", e.error ?? e.message)));
  addEventListener("unhandledrejection", (e) => relatar(relatoDe("js", e.reason)));
  addEventListener("focus", () => aoFocar(cliente));
  addEventListener("pagehide", () => aoOcultar(cliente));
  document.addEventListener("visibilitychange", () => (document.hidden ? aoOcultar(cliente) : aoMostrar(cliente)));

  void iniciarDesktop(cliente);
  return { c: cliente, relatar };
}
