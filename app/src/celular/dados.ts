// The clinic's data on the phone: the sync state (records, marks, queue) and the file entries,
// kept whole in the sealed entry "dados", edited here and carried by the sync cycle. DOM-free.
import type { CelApi } from "./api";
import { lerMeta, type Cofre } from "./cofre";
import { lerChaveClinica } from "./juntar";
import { derivarSegredos } from "./selado";
import { arquivosDasPastas, baixarArquivo, celCiclo, type EntradaArquivo, type FimDoCiclo, type MeiosCiclo } from "./sinc/ciclo";
import { estadoDeJSON, estadoParaJSON, novoEstado, registrar } from "./sinc/estado";
import { rotulo } from "../registros/auditoria-rotulos";
import { regAgora } from "../registros/relogio";
import { canon, cmp, decodificarInteiro, ehObjeto, type Valor } from "./sinc/json";

interface Guardados {
  estado: unknown;
  arquivos: [string, EntradaArquivo][];
  salvo: number;
}

export interface ItemPaciente {
  id: string;
  nome: string;
}

const textoDe = (v: unknown): string => (typeof v === "string" ? v : "");

// A patient's record with text members set and, for each that changed, an entry in its audit
// trail ("registro") as the desktop writes one; the other members keep their values (number
// literals as written). Undefined when the record is not a JSON object.
export function comCampos(registro: string, campos: Record<string, string>, agora: number, quem?: string): string | undefined {
  const v = decodificarInteiro(registro);
  if (!ehObjeto(v)) return undefined;
  const trilha = v.get("registro");
  const entradas: Valor[] = Array.isArray(trilha) ? trilha : [];
  for (const [c, para] of Object.entries(campos)) {
    const de = textoDe(v.get(c));
    if (de === para) continue;
    v.set(c, para);
    const e = new Map<string, Valor>([["t", regAgora(agora)], ["c", rotulo(c)], ["de", de], ["para", para]]);
    if (quem) e.set("quem", quem);
    entradas.push(e);
  }
  if (entradas.length) v.set("registro", entradas);
  return canon(v) || undefined;
}

// A record's member as text ("" when absent or not a text).
export function campoDe(registro: string | undefined, campo: string): string {
  const v = registro === undefined ? undefined : decodificarInteiro(registro);
  return ehObjeto(v) ? textoDe(v.get(campo)) : "";
}

export class DadosCelular {
  private lista: ItemPaciente[] | undefined;
  private desligado = false;

  private constructor(readonly meios: MeiosCiclo) {}

  // The phone's data set once the clinic key is in "cofre"; undefined before that.
  static async abrir(api: CelApi, cofre: Cofre, comp: string, agora: () => number = Date.now): Promise<DadosCelular | undefined> {
    const chave = await lerChaveClinica(cofre);
    if (!chave) return undefined;
    const seg = await derivarSegredos(chave);
    chave.fill(0);
    const g = await cofre.ler<Guardados>("dados");
    const estado = g ? estadoDeJSON(g.estado) : novoEstado(comp);
    const arquivos = new Map(g?.arquivos ?? []);
    const loja = cofre.loja;
    const meios: MeiosCiclo = {
      api,
      seg,
      estado,
      arquivos,
      pendentes: [],
      cache: {
        ler: async (k) => {
          const b = await loja.ler(k);
          return b instanceof Uint8Array ? b : undefined;
        },
        gravar: async (k, b) => {
          if (!d.desligado) await loja.gravar(k, new Uint8Array(b));
        },
      },
      salvar: async () => {
        if (!d.desligado) await cofre.gravar("dados", { estado: estadoParaJSON(estado), arquivos: [...arquivos], salvo: agora() } satisfies Guardados);
      },
      async anotar(m) {
        if (d.desligado) return;
        const antes = await lerMeta(loja);
        await loja.gravar("meta", { ...antes, ult: m.ult ?? antes.ult, pend: m.pend });
      },
      agora,
    };
    const d = new DadosCelular(meios);
    return d;
  }

  // The store is about to be wiped (the phone leaves the account): a cycle still running writes
  // nothing back.
  desligar(): void {
    this.desligado = true;
  }

  async ciclo(): Promise<FimDoCiclo> {
    const fim = await celCiclo(this.meios);
    if (fim.recebidas > 0) this.lista = undefined;
    return fim;
  }

  registro(k: string, id: string): string | undefined {
    return this.meios.estado.registros.get(k + "/" + id);
  }

  // The patients by name, for the list screen.
  pacientes(): ItemPaciente[] {
    if (!this.lista) {
      const r: ItemPaciente[] = [];
      for (const [chave, v] of this.meios.estado.registros)
        if (chave.startsWith("patients/")) r.push({ id: chave.slice(9), nome: campoDe(v, "nome") });
      this.lista = r.sort((a, b) => a.nome.localeCompare(b.nome, "pt-BR") || cmp(a.id, b.id));
    }
    return this.lista;
  }

  // An edit of a patient made on this phone: the members set with their audit entries, the
  // change queued and saved.
  async editarPaciente(id: string, campos: Record<string, string>, quem?: string): Promise<void> {
    const antes = this.registro("patients", id);
    if (antes === undefined) throw new Error("este paciente não está mais neste celular");
    const v = comCampos(antes, campos, this.meios.agora(), quem);
    if (v === undefined) throw new Error("o cadastro deste paciente não se lê neste celular");
    registrar(this.meios.estado, "patients", id, v, this.meios.agora);
    this.lista = undefined;
    await this.meios.salvar();
    await this.meios.anotar({ pend: this.meios.estado.fila.size });
  }

  arquivos(): [string, EntradaArquivo][] {
    return arquivosDasPastas(this.meios.arquivos);
  }

  baixar(a: EntradaArquivo): Promise<Uint8Array> {
    return baixarArquivo(this.meios, this.meios.cache, a);
  }
}
