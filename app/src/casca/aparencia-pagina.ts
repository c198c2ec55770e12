// The appearance preferences of this browser: applied at once, kept in local storage.
import { escolherAparencia } from "../aparencia";
import { ANIMACOES, DENSIDADE, LETRA, TEMA, ler, loja } from "../armazenamento";

export const OPCOES = {
  tema: { chave: TEMA, opcoes: [["", "Igual ao sistema"], ["claro", "Claro"], ["escuro", "Escuro"]] },
  letra: { chave: LETRA, opcoes: [["", "Normal"], ["grande", "Grande"], ["maior", "Maior"]] },
  animacoes: { chave: ANIMACOES, opcoes: [["", "Completas"], ["leves", "Leves"], ["desligadas", "Desligadas"]] },
  densidade: { chave: DENSIDADE, opcoes: [["", "Confortável"], ["compacta", "Compacta"]] },
} as const;

export type Preferencia = keyof typeof OPCOES;

export const SISTEMA_ESCURO = "(prefers-color-scheme: dark)";

export const preferencia = (p: Preferencia): string => ler(loja(), OPCOES[p].chave) ?? "";

/** Theme, animations and the phone's bar colour: what the page's second script applies before the first paint. */
export function aplicarTema(): void {
  const a = escolherAparencia((k) => ler(loja(), k), navigator.webdriver === true, matchMedia(SISTEMA_ESCURO).matches);
  const raiz = document.documentElement;
  if (a.tema) raiz.dataset.tema = a.tema;
  else delete raiz.dataset.tema;
  raiz.dataset.animacoes = a.animacoes;
  document.querySelector('meta[name="theme-color"]')?.setAttribute("content", a.corDaBarra);
}

export function aplicarAparencia(): void {
  aplicarTema();
  const raiz = document.documentElement;
  raiz.dataset.letra = preferencia("letra") || "normal";
  raiz.dataset.densidade = preferencia("densidade") || "confortavel";
}

/** Stores the choice and applies it; gives back the value it replaced. */
export function escolher(p: Preferencia, valor: string): string {
  const antes = preferencia(p);
  try {
    if (valor) loja()?.setItem(OPCOES[p].chave, valor);
    else loja()?.removeItem(OPCOES[p].chave);
  } catch {
    // a browser that refuses storage keeps the look it has
  }
  aplicarAparencia();
  return antes;
}
