// The sensor session's conversation with the bridge: open the imaging program on the patient
// (asking what to do when another patient is open there), ask for new images on the session's
// clock, hand each group to the chart and end with "/sensor/parar".

import { agrupar, RelogioSessao, type Grupo, type ImagemNova, type PacienteChart, type PacienteFonte } from "./sessao-sensor";

export const SO_ABRIU =
  "O programa de imagem foi aberto no paciente, mas o Tavik não consegue esperar as imagens dele: importe-as pelo botão de arquivo depois de tirá-las.";

export const imagensRecebidas = (n: number): string =>
  n === 1 ? "1 radiografia recebida." : `${n} radiografias recebidas.`;

type Obj = Record<string, unknown>;

export interface MeiosSensor {
  post(rota: string, corpo: Obj): Promise<{ status: number; corpo: Obj }>;
  get(rota: string): Promise<Obj>;
  /** The 409 "aberto" question: the other patient was closed (try again), go on with it open, or give up. */
  perguntarAberto(texto: string): Promise<"fechou" | "assim" | "desistir">;
  avisar(texto: string): void;
  toast(texto: string): void;
  /** The page stores the groups (expected ones at once, others after confirming); answers how many entered. */
  receber(grupos: Grupo[]): Promise<number>;
}

export interface PedidoAbrir {
  pac: { id: string; nome: string; nasc: string; sexo: string };
  numero: string;
  vinc: (fonte: string) => Record<string, string> | undefined;
  paciente: PacienteChart;
}

/** Opens the program and, when the bridge can wait for images, starts the session's clock. */
export async function abrirSessao(p: PedidoAbrir, m: MeiosSensor): Promise<RelogioSessao | undefined> {
  let assim = false;
  for (;;) {
    const r = await m.post("/sensor/abrir", { pac: p.pac, numero: p.numero, assim });
    if (r.status === 409 && r.corpo["aberto"] === true) {
      const resp = await m.perguntarAberto(String(r.corpo["erro"] ?? ""));
      if (resp === "desistir") return undefined;
      assim = resp === "assim";
      continue;
    }
    if (r.status < 200 || r.status >= 300) {
      m.avisar(String(r.corpo["erro"] ?? `erro ${r.status}`));
      return undefined;
    }
    const id = typeof r.corpo["id"] === "string" ? r.corpo["id"] : "";
    if (!id) {
      m.avisar(SO_ABRIU);
      return undefined;
    }
    return acompanhar(id, r.corpo, p, m);
  }
}

function acompanhar(id: string, aberta: Obj, p: PedidoAbrir, m: MeiosSensor): RelogioSessao {
  const vistas = new Set<string>();
  const consulta = `/sensor/novas?id=${encodeURIComponent(id)}&desde=${encodeURIComponent(String(aberta["inicio"] ?? ""))}`;
  const numero = String(aberta["numero"] ?? p.numero ?? "");
  const fonteAberta = typeof aberta["fonte"] === "string" ? aberta["fonte"] : undefined;
  return new RelogioSessao(
    async () => {
      const r = await m.get(consulta);
      const imagens = Array.isArray(r["imagens"]) ? (r["imagens"] as ImagemNova[]) : [];
      const grupos = agrupar(imagens, vistas, {
        numero,
        ...(fonteAberta ? { fonteAberta } : {}),
        vinc: p.vinc,
        pacId: p.pac.id,
        pacientes: (r["pacientes"] ?? {}) as Record<string, PacienteFonte>,
        paciente: p.paciente,
      });
      if (!grupos.length) return 0;
      const n = await m.receber(grupos);
      // Only once the chart holds them: a failed hand-over is retried on the next ask.
      for (const g of grupos) for (const i of g.imagens) vistas.add(i.chave);
      if (n > 0) {
        await m.post("/sensor/tavik-frente", {});
        m.toast(imagensRecebidas(n));
      }
      return grupos.reduce((s, g) => s + g.imagens.length, 0);
    },
    () => void m.post("/sensor/parar", { id }).catch(() => undefined),
  );
}
