// The fetch wrapper installed at start: every call the page makes to its own
// origin carries the session headers, so that no caller has to remember them.

function mesmaOrigem(url: string, origem: string): boolean {
  try {
    return new URL(url, origem).origin === new URL(origem).origin;
  } catch {
    return false;
  }
}

/**
 * A fetch that adds the headers of `cabecalhos()` to calls whose target is a
 * text URL of `origem`. Calls that pass a Headers object were built on
 * purpose and go as they are; so do calls to other origins, which must never
 * see the session secret.
 */
export function instalarBusca(original: typeof fetch, origem: string, cabecalhos: () => Record<string, string>): typeof fetch {
  return (entrada, init) => {
    const h = init?.headers;
    if (typeof entrada !== "string" || h instanceof Headers || !mesmaOrigem(entrada, origem)) return original(entrada, init);
    const nossos = cabecalhos();
    const headers: HeadersInit = Array.isArray(h) ? [...Object.entries(nossos), ...h] : { ...nossos, ...h };
    return original(entrada, { ...init, headers });
  };
}
