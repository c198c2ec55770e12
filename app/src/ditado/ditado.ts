// Dictation in the page: F8 or "Ditar" switches the microphone on and off; each utterance goes to
// the program's speech engine, then through the dropped-result rules, the corrections and the
// tooth numbers, and the sentence does what the first matching rule says. The panel lists what
// was heard and what each applied sentence changed, and holds the dictation settings.

import { render } from "lit-html";

import { CHAMADA, CHAMADA_SENS, loja, VOZ_MELHOR_FORA } from "../armazenamento";
import { dataLocal } from "../registros/relogio";
import { uid } from "../registros/ids";
import type { Paciente, Perio } from "../registros/tipos-paciente";
import type { Cliente } from "../servidor/estado";
import { profDoLogin } from "../telas/clinica";
import { abrirDespesaDitada } from "../telas/financeiro-tela";
import { abrirNova } from "../telas/agenda/folha";
import { abrirFicha, ficha, salvarPaciente } from "../telas/paciente/estado";
import { abrirPagamentoDitado } from "../telas/paciente/pagamentos";
import { perioAberto } from "../telas/paciente/periograma";
import { formNovoPaciente } from "../telas/pacientes";
import type { Ctx } from "../telas/tela";
import { AVISO_CHAMADA, DesligaSozinho, FluxoChamada, limiar, MODELOS_CHAMADA, sensibilidade } from "./chamada";
import { TrabalhadorChamada } from "./chamada-trabalhador";
import { aplicarFatos, Historico, lerClinico, type Aplicada } from "./clinico";
import { normal, type Comando } from "./comandos";
import { ignorar } from "./decodificar";
import { medidaMelhorFora, motorDoDitado } from "./escolha";
import { MotorJanela, type ArquivosJanela, type Ort } from "./janela";
import { Microfone } from "./ouvir";
import { painelDitado, type VistaDitado } from "./painel";
import { aplicarPerio, lerPerio, perioSemMudanca } from "./perio";
import { AVISO_RECEPCAO, decidir, type Decisao } from "./regras";
import { corrigir, juntarDentes, trocaDeUmaPalavra } from "./texto";
import * as voz from "./voz-servidor";

const AVISO_CELULAR = "No celular, use o microfone do teclado para ditar: toque no campo e depois no microfone do teclado.";
const SEM_MODELO = "O ditado precisa do modelo de fala do programa: baixe-o nos ajustes do ditado.";
const MAX_OUVIDOS = 8;
const OUVINDO = "Ouvindo: pode ditar. F8 desliga.";
// blocks of 32 ms waiting for the wake phrase's worker: beyond about 3 s the newest are dropped
const MAX_ESPERA_CHAMADA = 100;

export interface Dependencias {
  ctx: Ctx;
  programa(): Cliente | undefined;
  celular(): boolean;
  /** The reception is using the page. */
  recepcao(): boolean;
  /** Where the browser's ONNX runtime lies, for the wake phrase's worker. */
  ort(): { script: string; pasta: string } | undefined;
}

export class Ditado {
  readonly vista: VistaDitado = {
    aberto: false,
    ligado: false,
    pausado: false,
    transcrevendo: 0,
    ouvidos: [],
    nota: "",
    ajustes: false,
    todasTelas: false,
    aplicadas: [],
    chamada: { ligada: false, sens: sensibilidade(loja()?.getItem(CHAMADA_SENS) ?? null), falsos: 0 },
    auto: false,
  };
  private readonly historico = new Historico();
  private readonly mic = new Microfone((u) => this.ouviu(u));
  private fila: Promise<void> = Promise.resolve();
  private correcoes?: Record<string, string>;
  private dentes = new Map<string, string>(); // the last tooth said, per patient
  private escrito?: { el: HTMLInputElement | HTMLTextAreaElement; antes: string; texto: string };
  private poll?: ReturnType<typeof setTimeout>;
  private janela?: MotorJanela;
  /** The wake phrase while it listens; `auto` while dictation it opened runs. */
  private chamada?: { fluxo: FluxoChamada; trab: TrabalhadorChamada; fila: Promise<void>; esperando: number };
  private auto?: DesligaSozinho;

  constructor(private readonly d: Dependencias) {}

  private get ctx(): Ctx {
    return this.d.ctx;
  }

  desenhar(): void {
    const alvo = document.getElementById("ditado");
    if (alvo) render(this.vista.aberto ? painelDitado(this.vista) : null, alvo);
  }

  private anotar(nota: string): void {
    this.vista.nota = nota;
    this.desenhar();
  }

  /** F8 and "Ditar". */
  async alternar(): Promise<void> {
    if (this.d.celular()) return this.ctx.avisar(AVISO_CELULAR, 10000);
    if (!this.d.programa()) return this.ctx.avisar("O ditado funciona no programa Tavik deste computador.");
    if (this.vista.ligado) return this.desligar();
    await this.ligar(OUVINDO);
  }

  /** Switches dictation on with that notice; false when it could not. */
  private async ligar(aviso: string): Promise<boolean> {
    const c = this.d.programa();
    if (!c) return false;
    this.vista.aberto = true;
    try {
      const e = await voz.estadoVoz(c);
      this.vista.estado = e;
      const nativo = voz.nativoServe(e);
      const janela = e.pronto && (await this.abrirJanela(c));
      if (!nativo && !janela) {
        this.vista.ajustes = true;
        this.anotar(e.nativo.possivel ? SEM_MODELO : `O ditado não pode rodar neste computador: ${e.nativo.motivo ?? "motor indisponível"}.`);
        void this.atualizarAjustes();
        return false;
      }
      if (nativo && janela && loja()?.getItem(VOZ_MELHOR_FORA) === null) await this.medir(c);
      await this.mic.ligar();
      this.mic.ditando = true;
    } catch (e) {
      const nome = e instanceof DOMException ? e.name : "";
      this.anotar(
        nome === "NotAllowedError" ? "O uso do microfone não foi permitido: libere o microfone para o Tavik e aperte F8 de novo."
        : nome === "NotFoundError" ? "Nenhum microfone encontrado neste computador."
        : `Não consegui ligar o ditado: ${e instanceof Error ? e.message : String(e)}`,
      );
      return false;
    }
    this.vista.ligado = true;
    this.vista.pausado = false;
    this.anotar(aviso);
    return true;
  }

  desligar(): void {
    // with the wake phrase on, the microphone stays on for it
    if (this.chamada) this.mic.pararDeDitar();
    else this.mic.desligar();
    this.auto = undefined;
    this.vista.auto = false;
    this.vista.ligado = false;
    this.vista.pausado = false;
    this.desenhar();
  }

  // ---- the wake phrase

  /** The three models' bytes, or undefined when this version does not carry them. */
  private async modelosChamada(): Promise<Uint8Array[] | undefined> {
    const r = await Promise.all(MODELOS_CHAMADA.map((m) => fetch(m).catch(() => undefined)));
    if (!r.every((x) => x?.ok)) return undefined;
    return Promise.all(r.map(async (x) => new Uint8Array(await x!.arrayBuffer())));
  }

  /**
   * At start and from the switch: listens for "Tavik, anota" when switched on in this browser. The
   * models are looked for only then: this version carries none, so its switch stays hidden.
   */
  async ligarChamada(): Promise<void> {
    if (this.chamada || this.d.celular() || !this.d.programa() || loja()?.getItem(CHAMADA) !== "1") return;
    const ort = this.d.ort();
    const modelos = await this.modelosChamada();
    this.vista.chamada.disponivel = !!modelos;
    if (!modelos || !ort) return;
    try {
      const trab = await TrabalhadorChamada.abrir(ort, modelos);
      if (this.chamada || loja()?.getItem(CHAMADA) !== "1") return trab.fechar();
      this.chamada = { fluxo: new FluxoChamada(trab.executar, limiar(this.vista.chamada.sens)), trab, fila: Promise.resolve(), esperando: 0 };
      this.mic.escuta = (b, falando) => this.blocoChamada(b, falando);
      if (!this.mic.ligado) {
        this.mic.ditando = false;
        await this.mic.ligar();
      }
      this.vista.chamada.ligada = true;
    } catch (e) {
      this.desligarChamada();
      this.vista.nota = `Não consegui ligar a frase de chamada: ${e instanceof Error ? e.message : String(e)}`;
    }
    this.desenhar();
  }

  private desligarChamada(): void {
    this.chamada?.trab.fechar();
    this.chamada = undefined;
    this.mic.escuta = undefined;
    this.vista.chamada.ligada = false;
    if (!this.vista.ligado) this.mic.desligar();
  }

  private blocoChamada(b: Float32Array, falando: boolean): void {
    const ch = this.chamada;
    if (!ch) return;
    if (this.vista.ligado) {
      if (this.auto?.bloco(b.length, falando)) {
        this.desligar();
        this.anotar("O ditado desligou sozinho: 20 s sem fala.");
      }
      return;
    }
    if (ch.esperando >= MAX_ESPERA_CHAMADA) return;
    ch.esperando++;
    ch.fila = ch.fila
      .then(async () => {
        if ((await ch.fluxo.empurrar(b)) && !this.vista.ligado && this.chamada === ch) await this.abrirPelaChamada();
      })
      .catch((e: unknown) => {
        this.desligarChamada();
        this.anotar(`A frase de chamada parou: ${e instanceof Error ? e.message : String(e)}`);
      })
      .finally(() => ch.esperando--);
  }

  /** "Tavik, anota" was heard: a beep, and dictation as F8 opens it, until 20 s without speech. */
  private async abrirPelaChamada(): Promise<void> {
    this.mic.bip();
    if (!(await this.ligar(AVISO_CHAMADA))) return;
    this.auto = new DesligaSozinho();
    this.vista.auto = true;
    this.desenhar();
  }

  private ouviu(amostras: Float32Array): void {
    const pid = ficha.id;
    this.vista.transcrevendo++;
    this.desenhar();
    this.fila = this.fila.then(() => this.transcrever(amostras, pid)).finally(() => {
      this.vista.transcrevendo--;
      this.desenhar();
    });
  }

  private async transcrever(amostras: Float32Array, pid: string): Promise<void> {
    const c = this.d.programa();
    if (!c) return;
    let r: Awaited<ReturnType<typeof voz.transcreverNativo>>;
    try {
      const motor = motorDoDitado(!!this.vista.estado && voz.nativoServe(this.vista.estado), !!this.janela, loja()?.getItem(VOZ_MELHOR_FORA) ?? null);
      if (motor === "nativo") {
        r = await voz.transcreverNativo(c, amostras, this.vista.estado!.nativo.carregado);
        this.vista.estado!.nativo.carregado = true;
      } else if (motor === "janela") r = await this.janela!.transcrever(amostras);
      else return;
    } catch (e) {
      this.anotar(`O ditado falhou: ${e instanceof Error ? e.message : String(e)}`);
      return;
    }
    if (ignorar(r)) {
      this.ouvido("…");
      return;
    }
    this.correcoes ??= await voz.correcoes(c).catch(() => ({}));
    const frase = juntarDentes(corrigir(r.texto.trim(), this.correcoes));
    this.ouvido(frase);
    this.executar(frase, pid);
  }

  /**
   * The speech model in this window, from the window set the program serves and the encoder the
   * page carries ("ia/voz-encoder.onnx", which this version does not embed): false when missing.
   */
  private async abrirJanela(c: Cliente): Promise<boolean> {
    if (this.janela) return true;
    const encoder = await fetch("ia/voz-encoder.onnx").catch(() => undefined);
    if (!encoder?.ok) return false;
    const ort = (await this.ctx.biblioteca("onnxruntime")) as Ort | null;
    if (!ort) return false;
    this.anotar("Abrindo o modelo de fala desta janela…");
    const arquivo = async (nome: string) => {
      const r = await c.amb.fetch(`/voz/arquivo/${nome}`);
      if (!r.ok) throw new Error(`o arquivo ${nome} do modelo de fala não veio (${r.status})`);
      return new Uint8Array(await r.arrayBuffer());
    };
    const json = async (nome: string): Promise<unknown> => JSON.parse(new TextDecoder().decode(await arquivo(nome)));
    this.janela = await MotorJanela.abrir(ort, {
      encoder: new Uint8Array(await encoder.arrayBuffer()),
      // the page's encoder graph takes its weights from the downloaded encoder file
      externosEncoder: [{ path: "encoder_model_int8.onnx", data: await arquivo("encoder_model_int8.onnx") }],
      decoder: await arquivo("decoder_model_merged_int8.onnx"),
      externosDecoder: [],
      tokenizer: await json("tokenizer.json"),
      geracao: (await json("generation_config.json")) as ArquivosJanela["geracao"],
    });
    return true;
  }

  /** Both engines on the program's sample: the faster one per second of sound serves this computer. */
  private async medir(c: Cliente): Promise<void> {
    this.anotar("Medindo qual modelo de fala é mais rápido neste computador…");
    const nat = await voz.medirNativo(c);
    const amostra = await voz.amostra(c);
    const t0 = performance.now();
    await this.janela!.transcrever(amostra);
    loja()?.setItem(VOZ_MELHOR_FORA, medidaMelhorFora(nat.porSegundo, performance.now() - t0, amostra.length / 16000));
  }

  private ouvido(t: string): void {
    this.vista.ouvidos = [...this.vista.ouvidos, t].slice(-MAX_OUVIDOS);
    this.desenhar();
  }

  /** The sentence, through the first rule that matches. */
  executar(frase: string, pidDaFala: string): Decisao {
    const db = this.ctx.db();
    const focado = document.activeElement;
    const campo =
      (focado instanceof HTMLTextAreaElement || (focado instanceof HTMLInputElement && /^(text|search|)$/.test(focado.type))) &&
      !focado.closest("#ditado")
        ? focado
        : undefined;
    const daTela = document.querySelector<HTMLTextAreaElement>("#app textarea:not([disabled])") ?? undefined;
    const d = decidir(frase, {
      hoje: dataLocal(this.ctx.agora()),
      pacientes: Object.values(db?.patients ?? {}).map((p) => ({ id: p.id, nome: p.nome })),
      ...(ficha.id && this.ctx.db()?.patients[ficha.id] ? { ficha: { pid: ficha.id, aba: ficha.aba } } : {}),
      ...(pidDaFala ? { pidDaFala } : {}),
      recepcao: this.d.recepcao(),
      todasTelas: this.vista.todasTelas,
      campoFocado: !!campo,
      campoDaTela: !!daTela,
      botoes: this.botoes().map((b) => b.textContent?.trim() ?? ""),
    });
    switch (d.tipo) {
      case "ir":
        if (d.destino.tipo === "aba") abrirFicha(this.ctx, ficha.id, d.destino.aba);
        else this.ctx.irPara(d.destino.aba);
        break;
      case "comando":
        this.comando(d.comando);
        break;
      case "perio":
        this.perio(frase);
        break;
      case "pausar":
        this.mic.pausado = true;
        this.vista.pausado = true;
        this.anotar("Microfone pausado. Aperte F8 para desligar ou “Continuar” no painel.");
        break;
      case "botao": {
        const b = this.botoes().find((x) => normal(x.textContent ?? "") === d.nome);
        if (b) b.click();
        else this.anotar(`Não achei o botão “${d.nome}” nesta tela.`);
        break;
      }
      case "paciente":
        abrirFicha(this.ctx, d.pid);
        break;
      case "campo":
        this.noCampo((campo ?? daTela)!, frase, d.desfazer);
        break;
      case "recepcao":
        this.anotar(AVISO_RECEPCAO);
        break;
      case "outro-paciente":
        this.anotar(`Esta frase foi dita no prontuário de ${db?.patients[d.pid]?.nome ?? "outro paciente"}: não foi aplicada.`);
        break;
      case "desfazer":
        this.desfazer(ficha.id);
        break;
      case "clinico":
        this.clinico(frase, ficha.id);
        break;
      case "nada":
        this.anotar(`Não entendi o que fazer com “${frase}”.`);
        break;
    }
    return d;
  }

  private botoes(): HTMLButtonElement[] {
    const folha = document.querySelector("#sheet.aberta") ? "#sheet button" : "#app button";
    return [...document.querySelectorAll<HTMLButtonElement>(folha)].filter((b) => !b.disabled && (b.textContent ?? "").trim());
  }

  private comando(c: Comando): void {
    const db = this.ctx.db();
    if (!db) return this.anotar("Os dados ainda não carregaram.");
    if (c.tipo === "marcar")
      abrirNova(this.ctx, {
        ...(c.pid ? { pid: c.pid } : {}),
        ...(c.data ? { date: c.data } : {}),
        ...(c.hora ? { time: c.hora } : {}),
        ...(c.proc ? { proc: c.proc } : {}),
        ...(c.dente ? { dente: c.dente } : {}),
      });
    else if (c.tipo === "novo-paciente") this.ctx.abrirFolha("Novo paciente", () => formNovoPaciente(c.nome));
    else if (c.tipo === "recebi") {
      const pid = c.pid ?? (ficha.id && db.patients[ficha.id] ? ficha.id : "");
      if (!pid) return this.anotar("Diga de qual paciente foi o pagamento.");
      abrirPagamentoDitado(this.ctx, pid, c.valor, c.forma);
    } else abrirDespesaDitada(this.ctx, { desc: c.descricao, ...(c.valor !== undefined ? { valor: c.valor } : {}), ...(c.categoria ? { cat: c.categoria } : {}) });
    this.anotar("Confira o formulário e salve.");
  }

  private contexto() {
    const db = this.ctx.db()!;
    const prof = profDoLogin(db.config, this.ctx.login().profAtual);
    return { hoje: dataLocal(this.ctx.agora()), ...(prof ? { prof } : {}), id: (pre: string) => uid(pre, this.ctx.agora()) };
  }

  private guardar(p: Paciente, a: Aplicada): void {
    salvarPaciente(this.ctx, p);
    this.historico.anotar(a);
    this.vista.aplicadas = [...this.historico.lista];
    this.anotar(`Aplicado: ${a.mudancas.join("; ")}.`);
    this.ctx.desenhar();
  }

  private clinico(frase: string, pid: string): void {
    const p = this.ctx.db()?.patients[pid];
    if (!p) return;
    const l = lerClinico(frase, this.dentes.get(pid));
    if (l.dente) this.dentes.set(pid, l.dente);
    if (l.recusa) return this.anotar(l.recusa);
    const { paciente, aplicada } = aplicarFatos(p, frase, l.fatos, this.contexto());
    this.guardar(paciente, aplicada);
  }

  private perio(frase: string): void {
    const p = this.ctx.db()?.patients[ficha.id];
    const ch = p && perioAberto(p);
    if (!p || !ch) return this.anotar("Abra ou crie um periograma antes de ditar as medidas.");
    const l = lerPerio(frase, this.dentes.get(p.id));
    if (l.dente) this.dentes.set(p.id, l.dente);
    if (l.recusa) return this.anotar(l.recusa);
    const { perio, antes } = aplicarPerio(ch, l);
    const trocar = (q: Paciente, f: (x: Perio) => Perio): Paciente => ({ ...q, perio: (q.perio ?? []).map((x) => (x.id === ch.id ? f(x) : x)) });
    this.guardar(trocar(p, () => perio), {
      pid: p.id,
      frase,
      mudancas: [`Periograma, dente ${l.dente}: ${frase}`],
      desfazer: (q) => trocar(q, (x) => perioSemMudanca(x, l.dente!, antes)),
    });
  }

  desfazer(pid: string, i?: number): void {
    const a = i === undefined ? this.historico.ultimaDe(pid) : this.historico.lista.splice(i, 1)[0];
    const p = a && this.ctx.db()?.patients[a.pid];
    this.vista.aplicadas = [...this.historico.lista];
    if (!a || !p) return this.anotar("Nada a desfazer neste prontuário.");
    salvarPaciente(this.ctx, a.desfazer(p));
    this.anotar(`Desfeito: ${a.mudancas.join("; ")}.`);
    this.ctx.desenhar();
  }

  private noCampo(el: HTMLInputElement | HTMLTextAreaElement, frase: string, desfazer: boolean): void {
    if (desfazer) {
      if (this.escrito?.el !== el) return this.anotar("Nada a desfazer neste campo.");
      el.value = this.escrito.antes;
      this.escrito = undefined;
      el.dispatchEvent(new Event("input", { bubbles: true }));
      return this.anotar("Desfeito no campo.");
    }
    const antes = el.value;
    const texto = (antes && !/\s$/.test(antes) ? " " : "") + frase;
    el.value = antes + texto;
    this.escrito = { el, antes, texto: frase };
    el.dispatchEvent(new Event("input", { bubbles: true }));
    this.anotar("Escrito no campo.");
  }

  /** A user's edit of the dictated words: one replaced word is reported to the learned corrections. */
  campoMudou(el: EventTarget | null): void {
    const e = this.escrito;
    const c = this.d.programa();
    if (!e || el !== e.el || !c) return;
    const agora = e.el.value.slice(e.antes.length);
    const t = trocaDeUmaPalavra(e.texto, agora);
    if (!t) return;
    this.escrito = { ...e, texto: agora.trim() };
    void voz.aprender(c, "troca", t.de, t.para).then(
      (a) => {
        this.vista.aprendidas = a;
        this.correcoes = undefined;
        this.desenhar();
      },
      () => undefined, // a pair the program refuses (numbers, teeth, negations) is simply not learned
    );
  }

  // ---- settings

  async atualizarAjustes(): Promise<void> {
    const c = this.d.programa();
    if (!c) return;
    clearTimeout(this.poll);
    try {
      const [e, a] = await Promise.all([voz.estadoVoz(c), voz.aprendidas(c)]);
      this.vista.estado = e;
      this.vista.aprendidas = a;
      // the state is polled while a download runs
      if (this.vista.ajustes && (e.baixando || e.nativo.baixando)) this.poll = setTimeout(() => void this.atualizarAjustes(), 1000);
    } catch (e) {
      this.vista.nota = `Não consegui ler o estado do ditado: ${e instanceof Error ? e.message : String(e)}`;
    }
    this.desenhar();
  }

  private async usar(f: (c: Cliente) => Promise<unknown>): Promise<void> {
    const c = this.d.programa();
    if (!c) return;
    try {
      await f(c);
    } catch (e) {
      this.anotar(e instanceof Error ? e.message : String(e));
    }
    await this.atualizarAjustes();
  }

  readonly acoes: Record<string, (el: HTMLElement) => void> = {
    "voz-ajustes": () => {
      this.vista.ajustes = !this.vista.ajustes;
      this.desenhar();
      if (this.vista.ajustes) void this.atualizarAjustes();
    },
    "voz-fechar": () => {
      if (this.vista.ligado) this.desligar();
      this.vista.aberto = false;
      this.vista.ajustes = false;
      clearTimeout(this.poll);
      this.desenhar();
    },
    "voz-continuar": () => {
      this.mic.pausado = false;
      this.vista.pausado = false;
      this.anotar(OUVINDO);
    },
    // the wake phrase opened dictation when nobody called it: counted, and dictation stops
    "voz-abriu-sozinho": () => {
      this.vista.chamada.falsos++;
      this.desligar();
      this.anotar("Anotado: o ditado abriu sozinho. Se acontecer de novo, baixe a sensibilidade da chamada nos ajustes.");
    },
    "voz-chamada": (el) => {
      loja()?.setItem(CHAMADA, (el as HTMLInputElement).checked ? "1" : "0");
      if ((el as HTMLInputElement).checked) void this.ligarChamada();
      else {
        this.desligarChamada();
        this.desenhar();
      }
    },
    "voz-chamada-sens": (el) => {
      const s = this.vista.chamada.sens + Number(el.dataset.passo);
      if (!(s >= 1 && s <= 9)) return;
      this.vista.chamada.sens = s;
      loja()?.setItem(CHAMADA_SENS, String(s));
      if (this.chamada) this.chamada.fluxo.limiar = limiar(s);
      this.desenhar();
    },
    "voz-todas": (el) => {
      this.vista.todasTelas = (el as HTMLInputElement).checked;
      this.desenhar();
    },
    "voz-desfazer": (el) => this.desfazer("", Number(el.dataset.i)),
    "voz-baixar-nativo": () => void this.usar(voz.baixarNativo),
    "voz-baixar-janela": () => void this.usar(voz.baixarJanela),
    "voz-ensinar": (el) => {
      const f = el.closest("form")!;
      const de = (f.elements.namedItem("de") as HTMLInputElement).value.trim();
      const para = (f.elements.namedItem("para") as HTMLInputElement).value.trim();
      if (!de || !para) return this.anotar("Escreva a palavra ouvida e a certa.");
      void this.usar(async (c) => {
        await voz.aprender(c, "mao", de, para);
        this.correcoes = undefined;
        f.reset();
      });
    },
    "voz-tirar": (el) =>
      void this.usar(async (c) => {
        await voz.aprender(c, "tirar", el.dataset.de ?? "", el.dataset.para ?? "");
        this.correcoes = undefined;
      }),
    "voz-esquecer": () =>
      void this.usar(async (c) => {
        await voz.aprender(c, "esquecer", "", "");
        this.correcoes = undefined;
      }),
  };
}
