// The three settings the page runs in, told apart at load by its meta elements.

export type Configuracao = "desktop" | "celular" | "navegador";

// The content of the meta element with that name, or null when the page has none.
export type LerMeta = (nome: string) => string | null;

export function lerMetaDe(doc: Document): LerMeta {
  return (nome) => doc.querySelector(`meta[name="${nome}"]`)?.getAttribute("content") ?? null;
}

// Desktop: served by the program ("tavik-desktop" = "1"); phone: served by the vendor's cloud
// ("tavik-celular"); plain browser: neither.
export function configuracaoDaPagina(meta: LerMeta): Configuracao {
  if (meta("tavik-desktop") === "1") return "desktop";
  if (meta("tavik-celular") !== null) return "celular";
  return "navegador";
}
