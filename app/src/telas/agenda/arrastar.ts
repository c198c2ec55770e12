// Dragging an appointment of the agenda grid to another time, day or professional, with the
// mouse or a pen (on a touch screen the finger scrolls; a tap opens the appointment, whose time
// can be changed there), and the same moves from the keyboard: Alt+↑/↓ by 15 minutes,
// Alt+←/→ by a day.

import { somarDias } from "../../registros/relogio";
import type { Ctx } from "../tela";
import { paraHora, paraMin } from "./expediente";
import { encaixar } from "./grade";

const PASSO = 15;
/** Pixels the pointer must travel before a press becomes a drag. */
const LIMIAR = 5;

export interface OpcoesArrasto {
  pxMin: number;
  /** Moves the appointment; `prof` is undefined when the professional stays. */
  mover(id: string, date: string, time: string, prof?: string): void;
}

interface Coluna {
  el: HTMLElement;
  rect: DOMRect;
}

interface Arrasto {
  el: HTMLElement;
  id: string;
  x0: number;
  y0: number;
  ativo: boolean;
  origem: Coluna;
  colunas: Coluna[];
  /** The grid's first minute. */
  ini: number;
  minOrig: number;
  dur: number;
  /** Minutes between the appointment's start and where it was grabbed. */
  pega: number;
  alvo?: { col: Coluna; min: number };
}

export function instalarArrasto(ctx: Ctx, op: OpcoesArrasto): void {
  let a: Arrasto | null = null;
  let engolirClique = false;

  const soltar = (): void => {
    if (!a) return;
    a.el.classList.remove("arrastando");
    a.el.style.transform = "";
    delete a.el.dataset.alvo;
    a.el.closest(".ag-grade")?.classList.remove("com-arrasto");
    a = null;
  };

  document.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || e.pointerType === "touch") return;
    const el = (e.target as Element).closest?.<HTMLElement>(".ag-item");
    const col = el?.closest<HTMLElement>(".ag-col");
    const grade = el?.closest<HTMLElement>(".ag-grade");
    const rec = el && ctx.db()?.appts[el.dataset.id ?? ""];
    if (!el || !col || !grade || !rec) return;
    const colunas = [...grade.querySelectorAll<HTMLElement>(".ag-col")].map((c) => ({ el: c, rect: c.getBoundingClientRect() }));
    const origem = colunas.find((c) => c.el === col)!;
    const ini = Number(grade.dataset.ini ?? 0);
    const minOrig = paraMin(rec.time);
    a = {
      el,
      id: rec.id,
      x0: e.clientX,
      y0: e.clientY,
      ativo: false,
      origem,
      colunas,
      ini,
      minOrig,
      dur: rec.dur,
      pega: ini + (e.clientY - origem.rect.top) / op.pxMin - minOrig,
    };
  });

  document.addEventListener("pointermove", (e) => {
    if (!a) return;
    if (!a.ativo) {
      if (Math.hypot(e.clientX - a.x0, e.clientY - a.y0) < LIMIAR) return;
      a.ativo = true;
      a.el.classList.add("arrastando");
      a.el.closest(".ag-grade")?.classList.add("com-arrasto");
      a.el.setPointerCapture?.(e.pointerId);
    }
    const col = a.colunas.find((c) => e.clientX >= c.rect.left && e.clientX < c.rect.right) ?? a.alvo?.col ?? a.origem;
    const min = encaixar(a.ini + (e.clientY - col.rect.top) / op.pxMin - a.pega, PASSO, a.dur);
    a.alvo = { col, min };
    a.el.style.transform = `translate(${col.rect.left - a.origem.rect.left}px, ${(min - a.minOrig) * op.pxMin}px)`;
    // shown by the style sheet: the item's own text belongs to the template
    a.el.dataset.alvo = paraHora(min);
  });

  document.addEventListener("pointerup", () => {
    if (!a) return;
    const { ativo, alvo, id, origem } = a;
    soltar();
    if (!ativo || !alvo) return;
    engolirClique = true;
    setTimeout(() => (engolirClique = false));
    const prof = alvo.col.el.dataset.prof;
    op.mover(id, alvo.col.el.dataset.data ?? "", paraHora(alvo.min), prof && alvo.col !== origem ? prof : undefined);
  });

  document.addEventListener("pointercancel", soltar);

  // the click that ends a drag does not open the appointment
  document.addEventListener(
    "click",
    (e) => {
      if (!engolirClique) return;
      engolirClique = false;
      e.stopImmediatePropagation();
      e.preventDefault();
    },
    true,
  );

  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && a?.ativo) {
      e.stopImmediatePropagation();
      soltar();
      return;
    }
    if (!e.altKey || !e.key.startsWith("Arrow")) return;
    const el = (e.target as Element).closest?.<HTMLElement>(".ag-item");
    const rec = el && ctx.db()?.appts[el.dataset.id ?? ""];
    if (!rec || !rec.time) return;
    e.preventDefault();
    const min = paraMin(rec.time);
    const passo = e.key === "ArrowUp" ? -PASSO : e.key === "ArrowDown" ? PASSO : 0;
    const dias = e.key === "ArrowLeft" ? -1 : e.key === "ArrowRight" ? 1 : 0;
    op.mover(rec.id, somarDias(rec.date, dias), paraHora(encaixar(min + passo, 1, rec.dur)));
    // the moved appointment keeps the focus
    requestAnimationFrame(() => document.querySelector<HTMLElement>(`.ag-item[data-id="${CSS.escape(rec.id)}"]`)?.focus());
  }, true);
}
