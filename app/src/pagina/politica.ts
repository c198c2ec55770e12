// The page's first script: every policy violation goes to the console, and the plain browser's
// page, which no server of ours serves with a policy, puts the fallback policy in force itself
// (the program and, for the phone, the vendor's service send theirs as a header).
import { configuracaoDaPagina, lerMetaDe } from "../ambiente";
import { politicaReserva } from "../politica";

declare const __TAVIK_NUVEM__: string;

document.addEventListener("securitypolicyviolation", (e) => {
  console.error(`Tavik: a política de segurança barrou ${e.blockedURI || "um trecho"} (${e.violatedDirective})`);
});

if (configuracaoDaPagina(lerMetaDe(document)) === "navegador") {
  const meta = document.createElement("meta");
  meta.httpEquiv = "Content-Security-Policy";
  meta.content = politicaReserva(__TAVIK_NUVEM__);
  document.head.append(meta);
}
