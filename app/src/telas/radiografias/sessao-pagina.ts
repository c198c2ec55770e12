// The sensor session as the chart runs it: which imaging program and number, the questions in
// the sheet, the images stored into the chart, and what the tab shows while it waits.

import { dataLocal } from "../../registros/relogio";
import type { Registro } from "../../servidor/gravar";
import { corpoJSON, lerJSON, POST_JSON } from "../../servidor/pedidos";
import type { Imagem } from "../../registros/tipos-paciente";
import { salvarPaciente } from "../paciente/estado";
import type { Ctx } from "../tela";
import { guardarRx, liberarChave, reservarChave } from "./arquivos";
import { perguntar } from "./pergunta";
import { FONTES, type Fonte } from "./programas";
import { vincDe } from "./poll-programas";
import { abrirSessao, type MeiosSensor } from "./sensor-controle";
import type { RelogioSessao } from "./sessao-sensor";

type Obj = Record<string, unknown>;

export interface SessaoTela {
  pid: string;
  /** The bridge's wait, for "/sensor/parar". */
  id: string;
  dentes: string[];
  programa: string;
  aviso: string;
  esperando: boolean;
  recebidas: number;
  relogio?: RelogioSessao;
}

/** The session of this window (one at a time). */
export let sessao: SessaoTela | undefined;

const ehFonte = (f: string): f is Fonte => (FONTES as readonly string[]).includes(f);

function vincDaFonte(ctx: Ctx, f: string): Record<string, string> | undefined {
  return ehFonte(f) ? vincDe(ctx.db()?.config[f] as Obj | undefined) : undefined;
}

/** A confirmed match: the chart's patient is that program patient from now on. */
export function ligar(ctx: Ctx, f: Fonte, pid: string, pac: string): void {
  const cfg = (ctx.db()?.config[f] as Registro | undefined) ?? { id: f };
  ctx.salvar("config", { ...cfg, id: f, vinc: { ...vincDe(cfg), [pid]: pac } });
}

const rotaArquivo = (fonte: string, chave: string): string =>
  chave.startsWith("ps:") ? `/sensor/arquivo?chave=${encodeURIComponent(chave)}` : `/${fonte}/arquivo?chave=${encodeURIComponent(chave)}`;

export async function tirarRadiografias(ctx: Ctx, pid: string, dentes: string[]): Promise<void> {
  const c = ctx.programa();
  const p = ctx.db()?.patients[pid];
  if (!c || !p) return;
  sessao?.relogio?.parar();
  const s: SessaoTela = { pid, id: "", dentes, programa: "", aviso: "", esperando: false, recebidas: 0 };
  sessao = s;
  ctx.desenhar();
  // the patient's number in the imaging program in use, from that program's link map
  const est = await lerJSON(c, "/sensor/estado").catch(() => ({}) as Obj);
  const ativo = (est["ativo"] ?? {}) as Obj;
  const numero = vincDaFonte(ctx, String(ativo["fonte"] ?? ""))?.[pid] ?? "";
  const buscar = c.amb.fetch;
  const meios: MeiosSensor = {
    post: async (rota, corpo) => {
      const r = await buscar(rota, { ...POST_JSON, body: JSON.stringify(corpo) });
      const j = await corpoJSON(r);
      if (sessao === s && rota === "/sensor/abrir" && r.ok) {
        s.programa = String(j["programa"] ?? "");
        s.aviso = String(j["aviso"] ?? "");
        s.id = typeof j["id"] === "string" ? j["id"] : "";
        s.esperando = s.id !== "";
        if (j["npConfirmar"] === true) void confirmarNanoPix(ctx, j["npImagem"] === true);
        ctx.desenhar();
      }
      if (sessao === s && rota === "/sensor/parar") {
        s.esperando = false;
        ctx.desenhar();
      }
      return { status: r.status, corpo: j };
    },
    get: (rota) => lerJSON(c, rota),
    perguntarAberto: async (texto) =>
      (await perguntar(ctx, "O programa de imagem já está aberto", texto, [
        { valor: "fechou", rotulo: "Já fechei: abrir de novo", primario: true },
        { valor: "assim", rotulo: "Continuar com ele aberto" },
        { valor: "desistir", rotulo: "Cancelar" },
      ])) ?? "desistir",
    avisar: (t) => {
      s.aviso = t;
      ctx.desenhar();
    },
    toast: (t) => ctx.avisar(t, 6000),
    receber: async (grupos) => {
      const novas: Imagem[] = [];
      const reservadas: string[] = [];
      try {
        for (const g of grupos) {
          if (!g.esperado) {
            const quem = g.pac ? `do paciente nº ${g.pac}` : "sem paciente";
            const nomeP = ctx.db()?.patients[pid]?.nome ?? "";
            const r = await perguntar(ctx, "Radiografias de outro paciente?", `Chegaram ${g.imagens.length} radiografia(s) ${quem} no programa de imagem. Elas são de ${nomeP}?`, [
              { valor: "sim", rotulo: `Sim, são de ${nomeP}`, primario: true },
              { valor: "nao", rotulo: "Não, deixar fora" },
            ]);
            if (r !== "sim") continue;
            if (g.pac && ehFonte(g.fonte)) ligar(ctx, g.fonte, pid, g.pac);
          }
          for (const i of g.imagens) {
            if (!reservarChave(i.chave, Object.values(ctx.db()?.patients ?? {}))) continue;
            reservadas.push(i.chave);
            const r = await buscar(rotaArquivo(g.fonte, i.chave), { cache: "no-store" });
            if (!r.ok) throw new Error(`erro ${r.status}`);
            const bytes = await r.arrayBuffer();
            const nome = typeof i["arquivo"] === "string" ? String(i["arquivo"]).split(/[\\/]/).pop()! : "sensor";
            novas.push(await guardarRx(buscar, ctx.agora(), { nome, data: dataLocal(ctx.agora()), desc: s.programa || "Sensor", dente: s.dentes.join(", "), chave: i.chave, onde: ehFonte(g.fonte) ? g.fonte : "sensor" }, bytes));
          }
        }
      } finally {
        // what was stored enters the chart even when a later image failed; the rest is asked again
        const atual = ctx.db()?.patients[pid];
        if (atual && novas.length) salvarPaciente(ctx, { ...atual, rx: [...(atual.rx ?? []), ...novas] });
        for (const k of reservadas) liberarChave(k);
        s.recebidas += novas.length;
        ctx.desenhar();
      }
      return novas.length;
    },
  };
  const relogio = await abrirSessao(
    { pac: { id: pid, nome: p.nome, nasc: p.nasc ?? "", sexo: p.sexo ?? "" }, numero, vinc: (f) => vincDaFonte(ctx, f), paciente: { nome: p.nome, nasc: p.nasc ?? "", cpf: String((p as Obj)["cpf"] ?? "") } },
    meios,
  ).catch((e: Error) => {
    s.aviso = e.message;
    return undefined;
  });
  if (sessao !== s) return relogio?.parar();
  if (relogio) s.relogio = relogio;
  else s.esperando = false;
  ctx.desenhar();
}

async function confirmarNanoPix(ctx: Ctx, imagem: boolean): Promise<void> {
  const c = ctx.programa();
  if (!c) return;
  const r = await perguntar(ctx, "NanoPix", "O NanoPix mostrou a tela de captura do paciente certo?", [
    { valor: "sim", rotulo: "Sim, paciente certo", primario: true },
    { valor: "nao", rotulo: "Não" },
  ]);
  if (r === undefined) return;
  await c.amb.fetch("/sensor/nanopix/padrao", { ...POST_JSON, body: JSON.stringify({ ok: r === "sim", imagem }) }).catch(() => undefined);
}

export async function programaFrente(ctx: Ctx): Promise<void> {
  const c = ctx.programa();
  if (!c) return;
  const r = await c.amb.fetch("/sensor/programa-frente", { ...POST_JSON, body: "{}" }).catch(() => undefined);
  if (r && !r.ok) ctx.avisar(String((await corpoJSON(r))["erro"] ?? `erro ${r.status}`), 6000);
}

export function encerrarSessao(ctx: Ctx): void {
  const s = sessao;
  if (!s) return;
  s.relogio?.parar();
  const c = ctx.programa();
  if (c && s.id && s.esperando) void c.amb.fetch("/sensor/parar", { ...POST_JSON, body: JSON.stringify({ id: s.id }) }).catch(() => undefined);
  s.esperando = false;
  sessao = undefined;
  ctx.desenhar();
}
