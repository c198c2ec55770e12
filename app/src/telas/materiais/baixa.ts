// Deducting a session's kit from the stock, from the chart or from the pending list, and
// undoing a movement with what it took along (files, expenses), also when its session goes.

import type { DadosClinica } from "../../registros/colecoes";
import type { MatKit, Material } from "../../registros/tipos-mat";
import type { Sessao } from "../../registros/tipos-paciente";
import { avisarDesfazer, type Ctx } from "../tela";
import {
  baixarSessao, calcularEstoque, desfazerDaSessao, desfazerMov, ehKit, escolherKit, movDaSessao, type Desfeito, type Estoque, type SessaoBaixa,
} from "./estoque";

/** The stock, computed once per change of the materials. */
export function estoqueDe(ctx: Ctx): Estoque {
  const mat = ctx.db()?.mat ?? {};
  return ctx.memo.pegar("mat-estoque", [mat, ctx.versao("mat")], () => calcularEstoque(mat));
}

export const kitsDe = (mat: Record<string, Material>): MatKit[] => Object.values(mat).filter(ehKit).sort((a, b) => a.id.localeCompare(b.id));

export const sessaoParaBaixa = (pid: string, dente: string, s: Sessao): SessaoBaixa => ({
  id: s.id ?? "", data: s.data ?? "", proc: s.proc, dente, pid, ...(s.prof ? { prof: s.prof } : {}), ...(s.canais ? { canais: s.canais } : {}),
});

export const JA_BAIXADA = "A baixa desta sessão já foi feita.";

export function kitDaSessao(ctx: Ctx, s: SessaoBaixa): MatKit | undefined {
  return escolherKit(kitsDe(ctx.db()?.mat ?? {}), s);
}

/** Undoes a movement; false (and the reason on a toast) when it may not be undone. */
export function desfazer(ctx: Ctx, movId: string): boolean {
  const db = ctx.db();
  return !!db && aplicarDesfeito(ctx, db, desfazerMov(db.mat, movId));
}

/** Undoes the deduction of a session being removed; "recusada" (the reason on a toast) when it may not be undone. */
export function desfazerBaixaDaSessao(ctx: Ctx, ses: string): "sem-baixa" | "desfeita" | "recusada" {
  const db = ctx.db();
  if (!db) return "recusada";
  const r = desfazerDaSessao(db.mat, ses);
  if ("apagar" in r && !r.apagar.length) return "sem-baixa";
  return aplicarDesfeito(ctx, db, r) ? "desfeita" : "recusada";
}

function aplicarDesfeito(ctx: Ctx, db: DadosClinica, r: Desfeito): boolean {
  if ("erro" in r) {
    ctx.avisar(r.erro, 8000);
    return false;
  }
  if (r.limas.length) ctx.salvarVarios("mat", r.limas);
  for (const id of r.apagar) ctx.apagar("mat", id);
  for (const id of r.fin) if (db.fin[id]) ctx.apagar("fin", id);
  return true;
}

/** Deducts the session's kit; says why not when it was already done or no kit applies. */
export function darBaixa(ctx: Ctx, s: SessaoBaixa): void {
  const db = ctx.db();
  if (!db) return;
  if (movDaSessao(db.mat, s.id)) return ctx.avisar(JA_BAIXADA, 6000);
  const kit = kitDaSessao(ctx, s);
  if (!kit) return ctx.avisar("Nenhum kit serve para esta sessão: cadastre um em Materiais.", 6000);
  const r = baixarSessao(db.mat, estoqueDe(ctx), kit, s, ctx.agora());
  if (r.limas.length) ctx.salvarVarios("mat", r.limas);
  ctx.salvar("mat", r.mov);
  ctx.desenhar();
  avisarDesfazer(ctx, `Baixa feita: kit “${kit.nome}”.`, () => void desfazer(ctx, r.mov.id));
}

/** After a new session: offers to deduct its kit; false when no kit applies. */
export function oferecerBaixa(ctx: Ctx, s: SessaoBaixa): boolean {
  const kit = kitDaSessao(ctx, s);
  if (!kit) return false;
  const n = kit.itens?.length ?? 0;
  ctx.avisar(`Sessão adicionada. Baixar o kit “${kit.nome}” (${n} ${n === 1 ? "item" : "itens"})?`, 15_000, { rotulo: "Dar baixa", f: () => darBaixa(ctx, s) });
  return true;
}
