// Chart tab "Mídias": the patient's clinical photos and videos from files or the camera, each
// file kept in the exam store under the entry's "ex", in a gallery with a viewer where label,
// tooth and caption are edited and the media deleted.

import { html, nothing } from "lit-html";

import { uid } from "../../registros/ids";
import { dataBr, dataLocal } from "../../registros/relogio";
import type { Imagem, Paciente } from "../../registros/tipos-paciente";
import { pidDe, salvarPaciente } from "../paciente/estado";
import { guardarArquivo, lerArquivo, nomeGuardado } from "../radiografias/arquivos";
import { perguntar } from "../radiografias/pergunta";
import type { AbaPaciente, Ctx } from "../tela";
import { captura, desligarCamera, foto, gravar, ligarCamera, mostrarAoVivo, pararGravacao } from "./captura";
import { DENTE_FDI, duracao, editar, entradaMidia, ETIQUETAS, gravarPreferencia, lerPreferencias, nomeDaCaptura, type Preferencias } from "./midias";

const guarda = () => (typeof localStorage === "undefined" ? undefined : localStorage);

const vista: { pid: string; dente: string; erro: string; ocupado: boolean; aberta: boolean } = { pid: "", dente: "", erro: "", ocupado: false, aberta: false };

/** Object URLs of the files already read, by exam id. */
const enderecos = new Map<string, string | "lendo" | "erro">();

function endereco(ctx: Ctx, m: Imagem): string | undefined {
  const ex = String(m["ex"] ?? "");
  const e = enderecos.get(ex);
  if (e === undefined) {
    const c = ctx.programa();
    if (!c || !ex) return undefined;
    enderecos.set(ex, "lendo");
    void lerArquivo(c.amb.fetch, ex).then(
      (b) => {
        enderecos.set(ex, URL.createObjectURL(new Blob([b], { type: String(m["mime"] ?? "") })));
        ctx.pedirDesenho();
      },
      () => enderecos.set(ex, "erro"),
    );
    return undefined;
  }
  return e === "lendo" || e === "erro" ? undefined : e;
}

const porData = (p: Paciente): Imagem[] =>
  [...(p.midias ?? [])].sort((a, b) => String(b.salvo ?? "").localeCompare(String(a.salvo ?? "")));

function miniatura(ctx: Ctx, m: Imagem) {
  const url = endereco(ctx, m);
  const rotulo = `${m.video ? "Vídeo" : "Foto"}${m["etq"] ? ` ${m["etq"]}` : ""}${m.dente ? `, dente ${m.dente}` : ""}`;
  return html`<li class="md-item" data-md=${m.id ?? ""}>
    <button class="md-abrir" data-act="md-ver" data-id=${m.id ?? ""} aria-label=${`Ver ${rotulo}`}>
      ${url ? (m.video ? html`<video src=${url} muted preload="metadata"></video>` : html`<img src=${url} alt=${rotulo} />`) : html`<span class="md-carregando">…</span>`}
    </button>
    <span class="md-legenda"><b>${m["etq"] || (m.video ? "Vídeo" : "Foto")}</b>${m.dente ? ` · dente ${m.dente}` : ""}${m.video && typeof m["seg"] === "number" ? ` · ${duracao(m["seg"] as number)}` : ""}
      <span class="discreto">${m.data ? dataBr(String(m.data)) : ""}${m["leg"] ? ` · ${m["leg"]}` : ""}</span></span>
  </li>`;
}

function painelCamera(pr: Preferencias) {
  if (!vista.aberta) return nothing;
  return html`<div class="md-camera painel">
    <video id="md-ao-vivo" autoplay muted playsinline aria-label="Câmera ao vivo"></video>
    <div class="botoes">
      ${captura.cameras.length > 1
        ? html`<select data-campo="md-cam" aria-label="Câmera">${captura.cameras.map((c) => html`<option value=${c.id} ?selected=${pr.cam === c.id}>${c.nome}</option>`)}</select>`
        : nothing}
      <label><input type="radio" name="md-modo" value="foto" data-campo="md-modo" .checked=${pr.modo === "foto"} /> Foto</label>
      <label><input type="radio" name="md-modo" value="video" data-campo="md-modo" .checked=${pr.modo === "video"} /> Vídeo</label>
      <label><input type="checkbox" data-campo="md-som" .checked=${pr.som} /> Gravar o som</label>
      ${pr.modo === "foto"
        ? html`<button class="primario" data-act="md-foto" ?disabled=${vista.ocupado}>Tirar foto</button>`
        : captura.gravador
          ? html`<button class="perigo" data-act="md-parar">Parar gravação</button>`
          : html`<button class="primario" data-act="md-gravar" ?disabled=${vista.ocupado}>Gravar vídeo</button>`}
      <button data-act="md-fechar-camera">Fechar câmera</button>
    </div>
  </div>`;
}

function desenhar(ctx: Ctx, pid: string) {
  const p = ctx.db()!.patients[pid]!;
  if (vista.pid !== pid) {
    vista.pid = pid;
    vista.erro = "";
    if (vista.aberta) fecharCamera();
  }
  const pr = lerPreferencias(guarda());
  const lista = porData(p);
  requestAnimationFrame(() => mostrarAoVivo(document.getElementById("md-ao-vivo") as HTMLVideoElement | null));
  return html`<div class="midias">
    <div class="cabeca-tela md-barra">
      <label class="campo">Etiqueta <select data-campo="md-etq-nova">${ETIQUETAS.map((e) => html`<option ?selected=${pr.etq === e}>${e}</option>`)}</select></label>
      <label class="campo">Dente <input data-campo="md-dente-novo" inputmode="numeric" maxlength="2" .value=${vista.dente} /></label>
      <label class="botao">Adicionar fotos ou vídeos <input type="file" class="sr" multiple accept="image/*,video/*" data-campo="md-arquivos" /></label>
      ${ctx.programa() && !vista.aberta ? html`<button data-act="md-abrir-camera">Abrir câmera</button>` : nothing}
    </div>
    ${vista.erro ? html`<p class="erro" role="alert">${vista.erro}</p>` : nothing}
    ${vista.ocupado ? html`<p class="discreto" role="status">Guardando…</p>` : nothing}
    ${painelCamera(pr)}
    ${lista.length
      ? html`<ul class="md-galeria" aria-label="Fotos e vídeos">${lista.map((m) => miniatura(ctx, m))}</ul>`
      : html`<div class="painel vazio"><p>Nenhuma foto ou vídeo ainda. Adicione arquivos ou use a câmera.</p></div>`}
  </div>`;
}

function fecharCamera(): void {
  desligarCamera();
  vista.aberta = false;
}

async function guardar(ctx: Ctx, pid: string, itens: { bytes: ArrayBuffer; nome: string; mime: string; seg?: number; onde: "arquivo" | "camera" }[]): Promise<void> {
  const c = ctx.programa();
  if (!c) {
    vista.erro = "As fotos e os vídeos ficam no programa do Tavik deste computador.";
    return ctx.desenhar();
  }
  vista.ocupado = true;
  vista.erro = "";
  ctx.desenhar();
  const pr = lerPreferencias(guarda());
  const novas: Imagem[] = [];
  const recusados: string[] = [];
  for (const i of itens) {
    if (!i.mime.startsWith("image/") && !i.mime.startsWith("video/")) {
      recusados.push(i.nome);
      continue;
    }
    try {
      const agora = ctx.agora();
      const ex = uid("md", agora);
      const nome = nomeGuardado(i.nome, "midia");
      await guardarArquivo(c.amb.fetch, ex, nome, i.bytes);
      const dente = DENTE_FDI.test(vista.dente) ? vista.dente : undefined;
      novas.push(entradaMidia({ ex, nome, mime: i.mime, data: dataLocal(agora), etq: pr.etq, onde: i.onde, ...(dente ? { dente } : {}), ...(i.seg !== undefined ? { seg: i.seg } : {}) }, agora));
    } catch (e) {
      recusados.push(`${i.nome} (${e instanceof Error ? e.message : String(e)})`);
    }
  }
  vista.ocupado = false;
  const p = ctx.db()?.patients[pid];
  if (p && novas.length) salvarPaciente(ctx, { ...p, midias: [...(p.midias ?? []), ...novas] });
  if (recusados.length) vista.erro = `Não entrou (só fotos e vídeos): ${recusados.join(", ")}.`;
  ctx.desenhar();
}

function visor(ctx: Ctx, pid: string, id: string) {
  const m = ctx.db()?.patients[pid]?.midias?.find((x) => x.id === id);
  if (!m) return html`<p class="discreto">Esta mídia não está mais no prontuário.</p>`;
  const url = endereco(ctx, m);
  return html`<div class="md-visor" data-pid=${pid} data-id=${id}>
    ${url ? (m.video ? html`<video src=${url} controls playsinline></video>` : html`<img src=${url} alt=${String(m["etq"] ?? "Foto")} />`) : html`<p class="discreto">Abrindo…</p>`}
    <form class="formulario" data-form="md-nada" autocomplete="off" aria-label="Dados da mídia">
      <label>Etiqueta <select data-campo="md-editar" data-k="etq">${ETIQUETAS.map((e) => html`<option ?selected=${m["etq"] === e}>${e}</option>`)}</select></label>
      <label>Dente <input data-campo="md-editar" data-k="dente" inputmode="numeric" maxlength="2" .value=${String(m.dente ?? "")} /></label>
      <label>Legenda <input data-campo="md-editar" data-k="leg" maxlength="300" .value=${String(m["leg"] ?? "")} /></label>
      ${vista.erro ? html`<p class="erro" role="alert">${vista.erro}</p>` : nothing}
      <div class="botoes"><button type="button" class="perigo" data-act="md-excluir">Excluir ${m.video ? "o vídeo" : "a foto"}</button></div>
    </form>
  </div>`;
}

export const ABA_MIDIAS: AbaPaciente = {
  id: "midias",
  rotulo: "Mídias",
  clinica: true,
  desenhar,
  acoes: {
    "md-ver": (el, ctx) => {
      const pid = pidDe(el);
      const id = el.dataset.id ?? "";
      vista.erro = "";
      ctx.abrirFolha("Mídia", () => visor(ctx, pid, id));
    },
    "md-abrir-camera": (_el, ctx) => {
      const pr = lerPreferencias(guarda());
      vista.erro = "";
      void ligarCamera(pr.cam, pr.som && pr.modo === "video").then(
        () => {
          vista.aberta = true;
          ctx.desenhar();
        },
        (e: Error) => {
          vista.erro = `Não consegui abrir a câmera: ${e.message}`;
          ctx.desenhar();
        },
      );
    },
    "md-fechar-camera": (_el, ctx) => {
      fecharCamera();
      ctx.desenhar();
    },
    "md-foto": (el, ctx) => {
      const pid = pidDe(el);
      const v = document.getElementById("md-ao-vivo") as HTMLVideoElement | null;
      if (!v) return;
      void foto(v).then(
        async (b) => guardar(ctx, pid, [{ bytes: await b.arrayBuffer(), nome: nomeDaCaptura("image/jpeg", ctx.agora()), mime: "image/jpeg", onde: "camera" }]),
        (e: Error) => {
          vista.erro = e.message;
          ctx.desenhar();
        },
      );
    },
    "md-gravar": (_el, ctx) => {
      try {
        gravar(ctx.agora());
      } catch (e) {
        vista.erro = e instanceof Error ? e.message : String(e);
      }
      ctx.desenhar();
    },
    "md-parar": (el, ctx) => {
      const pid = pidDe(el);
      void pararGravacao(ctx.agora()).then(async ({ blob, seg }) =>
        guardar(ctx, pid, [{ bytes: await blob.arrayBuffer(), nome: nomeDaCaptura(blob.type, ctx.agora()), mime: blob.type || "video/webm", seg, onde: "camera" }]),
      );
    },
    "md-excluir": (el, ctx) => {
      const alvo = el.closest<HTMLElement>(".md-visor");
      const pid = alvo?.dataset.pid ?? "";
      const id = alvo?.dataset.id ?? "";
      void perguntar(ctx, "Excluir", "A mídia sai do prontuário e o arquivo dela é apagado deste computador.", [
        { valor: "sim", rotulo: "Excluir", primario: true },
        { valor: "nao", rotulo: "Manter" },
      ]).then(async (r) => {
        const p = ctx.db()?.patients[pid];
        const m = p?.midias?.find((x) => x.id === id);
        if (r !== "sim" || !p || !m) return;
        salvarPaciente(ctx, { ...p, midias: (p.midias ?? []).filter((x) => x !== m) });
        ctx.desenhar();
        const c = ctx.programa();
        const ex = String(m["ex"] ?? "");
        if (c && ex) {
          const u = enderecos.get(ex);
          if (u && u !== "lendo" && u !== "erro") URL.revokeObjectURL(u);
          enderecos.delete(ex);
          await c.amb.fetch(`/tomografias/apagar?ex=${encodeURIComponent(ex)}`, { method: "POST" }).catch(() => undefined);
        }
      });
    },
  },
  formularios: {
    "md-nada": () => undefined,
  },
  campos: {
    "md-arquivos": (el, ctx) => {
      const i = el as HTMLInputElement;
      const arqs = [...(i.files ?? [])];
      i.value = "";
      const pid = pidDe(el);
      void Promise.all(arqs.map(async (a) => ({ bytes: await a.arrayBuffer(), nome: a.name, mime: a.type, onde: "arquivo" as const }))).then((itens) => guardar(ctx, pid, itens));
    },
    "md-etq-nova": (el) => gravarPreferencia(guarda(), "etq", (el as HTMLSelectElement).value),
    "md-dente-novo": (el) => (vista.dente = (el as HTMLInputElement).value.trim()),
    "md-modo": (el, ctx) => {
      gravarPreferencia(guarda(), "modo", (el as HTMLInputElement).value);
      // sound is asked of the browser only for videos
      const pr = lerPreferencias(guarda());
      void ligarCamera(pr.cam, pr.som && pr.modo === "video").then(() => ctx.desenhar(), () => ctx.desenhar());
    },
    "md-som": (el, ctx) => {
      gravarPreferencia(guarda(), "som", (el as HTMLInputElement).checked);
      const pr = lerPreferencias(guarda());
      void ligarCamera(pr.cam, pr.som && pr.modo === "video").then(() => ctx.desenhar(), () => ctx.desenhar());
    },
    "md-cam": (el, ctx) => {
      gravarPreferencia(guarda(), "cam", (el as HTMLSelectElement).value);
      const pr = lerPreferencias(guarda());
      void ligarCamera(pr.cam, pr.som && pr.modo === "video").then(() => ctx.desenhar(), () => ctx.desenhar());
    },
    "md-editar": (el, ctx) => {
      const alvo = el.closest<HTMLElement>(".md-visor");
      const p = ctx.db()?.patients[alvo?.dataset.pid ?? ""];
      const m = p?.midias?.find((x) => x.id === alvo?.dataset.id);
      if (!p || !m) return;
      const k = el.dataset.k as "etq" | "dente" | "leg";
      const r = editar(m, k, (el as HTMLInputElement).value);
      if ("erro" in r) {
        // a tooth is kept only once it is whole
        vista.erro = (el as HTMLInputElement).value.length >= 2 ? r.erro : "";
        return ctx.desenhar();
      }
      vista.erro = "";
      salvarPaciente(ctx, { ...p, midias: (p.midias ?? []).map((x) => (x === m ? r.midia : x)) }, k !== "etq");
      ctx.desenhar();
    },
  },
};
