// Theme and animations chosen in this browser, applied before the first paint.
import { ANIMACOES, ANIM_AUTO, TEMA } from "./armazenamento";

export type Tema = "claro" | "escuro";
export type Animacoes = "completas" | "leves" | "desligadas" | "curtas";

export interface Aparencia {
  tema: Tema | null; // null: follows the system
  animacoes: Animacoes;
  corDaBarra: string; // the phone's system bar
}

export const COR_BARRA: Record<Tema, string> = { claro: "#f4f7f7", escuro: "#0e1719" };

export function escolherAparencia(
  ler: (chave: string) => string | null,
  automatizado: boolean,
  sistemaEscuro: boolean,
): Aparencia {
  const t = ler(TEMA);
  const tema: Tema | null = t === "claro" || t === "escuro" ? t : null;
  const a = ler(ANIMACOES);
  let animacoes: Animacoes = a === "leves" || a === "desligadas" ? a : ler(ANIM_AUTO) === "leves" ? "leves" : "completas";
  // automated browsers (tests, screenshots) get short animations
  if (automatizado) animacoes = "curtas";
  const efetivo = tema ?? (sistemaEscuro ? "escuro" : "claro");
  return { tema, animacoes, corDaBarra: COR_BARRA[efetivo] };
}
