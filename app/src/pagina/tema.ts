// The page's second script: theme and animations before the first paint, and the phone's
// system bar kept in the theme's colour.
import { escolherAparencia } from "../aparencia";
import { ler } from "../armazenamento";

const escuro = matchMedia("(prefers-color-scheme: dark)");
let loja: Storage | undefined;
try {
  loja = localStorage;
} catch {
  loja = undefined;
}

function aplicar() {
  const a = escolherAparencia((k) => ler(loja, k), navigator.webdriver === true, escuro.matches);
  const raiz = document.documentElement;
  if (a.tema) raiz.dataset.tema = a.tema;
  else delete raiz.dataset.tema;
  raiz.dataset.animacoes = a.animacoes;
  document.querySelector('meta[name="theme-color"]')?.setAttribute("content", a.corDaBarra);
}

aplicar();
escuro.addEventListener("change", aplicar);
addEventListener("storage", (e) => {
  if (e.key?.startsWith("tavik-tema") || e.key?.startsWith("tavik-anim")) aplicar();
});
