// The page's first script: every policy violation goes to the console, and a page that the
// program did not serve puts the fallback policy in force itself.
import { configuracaoDaPagina, lerMetaDe } from "../ambiente";
import { politicaReserva } from "../politica";

declare const __TAVIK_NUVEM__: string;

document.addEventListener("securitypolicyviolation", (e) => {
  console.error(`Tavik: a política de segurança barrou ${e.blockedURI || "um trecho"} (${e.violatedDirective})`);
});

if (configuracaoDaPagina(lerMetaDe(document)) !== "desktop") {
  const meta = document.createElement("meta");
  meta.httpEquiv = "Content-Security-Policy";
  meta.content = politicaReserva(__TAVIK_NUVEM__);
  document.head.append(meta);
}
