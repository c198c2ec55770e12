// The phone's variant of the page: what the vendor's service serves under "/app/" beside it (the
// hashes of its inline scripts for the service's policy, the web app manifest and the service
// worker that keeps the app shell for offline starts).
import { createHash } from "node:crypto";

/** One CSP source expression per inline script of the page ("'sha256-…'"), in order. */
export function hashesDosScripts(html: string): string[] {
  // the build escaped every "<script" inside code, so the first "</script" ends the element
  return [...html.matchAll(/<script>([\s\S]*?)<\/script>/gi)].map((m) => `'sha256-${createHash("sha256").update(m[1] ?? "", "utf8").digest("base64")}'`);
}

export function manifesto(icones: number[]): string {
  return JSON.stringify(
    {
      name: "Tavik",
      short_name: "Tavik",
      lang: "pt-BR",
      start_url: "/app/",
      scope: "/app/",
      display: "standalone",
      background_color: "#f4f7f7",
      theme_color: "#f4f7f7",
      icons: icones.map((t) => ({ src: `icone-${t}.png`, sizes: `${t}x${t}`, type: "image/png" })),
    },
    null,
    2,
  );
}

/**
 * The service worker: the shell is answered from the network when there is one (so a new
 * version arrives) and from the cache without it; the versioned libraries from the cache first.
 * Nothing under "/api/" or outside "/app/" is ever cached.
 */
export function trabalhador(versao: string, casca: string[], bibliotecas: string[]): string {
  return `// Tavik no celular: the app shell kept for starts without internet.
const CACHE = ${JSON.stringify("tavik-" + versao)};
const CASCA = ${JSON.stringify(casca)};
const BIBLIOTECAS = ${JSON.stringify(bibliotecas)};
const BASE = new URL("./", self.location.href);
self.addEventListener("install", (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll([...CASCA, ...BIBLIOTECAS])).then(() => self.skipWaiting()));
});
self.addEventListener("activate", (e) => {
  e.waitUntil(
    caches.keys().then((ks) => Promise.all(ks.filter((k) => k.startsWith("tavik-") && k !== CACHE).map((k) => caches.delete(k)))).then(() => self.clients.claim()),
  );
});
self.addEventListener("fetch", (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== "GET" || url.origin !== BASE.origin || !url.pathname.startsWith(BASE.pathname)) return;
  const caminho = url.pathname.slice(BASE.pathname.length);
  if (caminho.startsWith("bibliotecas/")) {
    e.respondWith(caches.match(e.request).then((r) => r || fetch(e.request)));
    return;
  }
  const daCasca = caminho === "" ? "index.html" : caminho;
  if (!CASCA.includes(daCasca)) return;
  e.respondWith(
    fetch(e.request, { cache: "no-store" })
      .then((r) => {
        if (r.ok) {
          const copia = r.clone();
          void caches.open(CACHE).then((c) => c.put(daCasca, copia));
        }
        return r;
      })
      .catch(() => caches.open(CACHE).then((c) => c.match(daCasca)).then((r) => r || Response.error())),
  );
});
`;
}
