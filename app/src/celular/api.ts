// The phone's client of the vendor's service (`celApi`): its own headers, no cookies, nothing
// cached, and the service's refusals as errors the screens can show.
import { semAcentos } from "../algoritmos/documentos-br";

export const MSG_SEM_INTERNET = "Sem internet.";
export const MSG_SAIU =
  "Este celular saiu da conta (foi tirado em Aparelhos, ou a senha da conta mudou). Entre de novo.";
export const CAMINHO_ENTRAR = "/api/conta/entrar";
const ESPERA_PADRAO_MS = 30_000;

export class ErroCelular extends Error {
  constructor(
    mensagem: string,
    readonly rede = false,
    readonly status = 0,
    readonly motivo?: string,
    readonly codigo?: string,
    readonly corpo: Record<string, unknown> = {},
  ) {
    super(mensagem);
  }
}

/** "X-Tavik-Nome": without accents, printable ASCII only, at most 60 characters, "Celular" when empty. */
export function nomeDoCabecalho(nome: string): string {
  const limpo = semAcentos(nome)
    .replace(/[^\x20-\x7e]/g, "")
    .trim()
    .slice(0, 60)
    .trim();
  return limpo || "Celular";
}

export interface ContaCelular {
  comp: string;
  nomeAp: string;
  token?: string;
}

export interface MeiosApi {
  fetch: typeof fetch;
  /** The service's origin, the page's own on a phone. */
  origem: string;
  /** This device as the store knows it now (the token only once signed in). */
  conta(): ContaCelular;
  /** A 401 while signed in: the device is signed out (and wiped when it was removed). */
  saiu(revogado: boolean): Promise<void>;
}

export type CelApi = <T = unknown>(
  metodo: string,
  caminho: string,
  corpo?: unknown,
  cabecalhos?: Record<string, string>,
  bytes?: boolean,
  esperaMs?: number,
) => Promise<T>;

export function criarCelApi(m: MeiosApi): CelApi {
  return async <T>(metodo: string, caminho: string, corpo?: unknown, cabecalhos: Record<string, string> = {}, bytes = false, esperaMs = ESPERA_PADRAO_MS) => {
    const conta = m.conta();
    const h: Record<string, string> = { ...cabecalhos, "X-Tavik-Computador": conta.comp, "X-Tavik-Nome": nomeDoCabecalho(conta.nomeAp) };
    if (conta.token) h["Authorization"] = "Bearer " + conta.token;
    let envio: BodyInit | undefined;
    if (corpo instanceof Uint8Array) {
      envio = corpo as Uint8Array<ArrayBuffer>;
      h["Content-Type"] ??= "application/octet-stream";
    } else if (corpo !== undefined) {
      envio = JSON.stringify(corpo);
      h["Content-Type"] = "application/json";
    }
    const parar = new AbortController();
    const relogio = setTimeout(() => parar.abort(), esperaMs);
    let r: Response;
    try {
      r = await m.fetch(m.origem + caminho, { method: metodo, headers: h, body: envio, credentials: "omit", cache: "no-store", signal: parar.signal });
    } catch {
      throw parar.signal.aborted
        ? new ErroCelular(`O serviço do Tavik não respondeu em ${Math.round(esperaMs / 1000)} s.`, true)
        : new ErroCelular(MSG_SEM_INTERNET, true);
    } finally {
      clearTimeout(relogio);
    }
    if (r.ok) {
      if (bytes) return new Uint8Array(await r.arrayBuffer()) as T;
      const t = await r.text();
      try {
        return (t ? JSON.parse(t) : null) as T;
      } catch {
        // a Wi-Fi login page answers in the service's place: as good as no internet
        throw new ErroCelular("o serviço do Tavik mandou uma resposta que não se lê", true, r.status);
      }
    }
    let j: Record<string, unknown> = {};
    try {
      const lido: unknown = await r.json();
      if (lido && typeof lido === "object" && !Array.isArray(lido)) j = lido as Record<string, unknown>;
    } catch {
      // a refusal without JSON keeps the status's sentence
    }
    if (r.status === 401 && conta.token && caminho !== CAMINHO_ENTRAR) {
      await m.saiu(j["revogado"] === true);
      throw new ErroCelular(MSG_SAIU, false, 401, "saiu", undefined, j);
    }
    const erro = typeof j["erro"] === "string" && j["erro"] ? j["erro"] : `o serviço do Tavik respondeu ${r.status}`;
    const txt = (v: unknown) => (typeof v === "string" ? v : undefined);
    throw new ErroCelular(erro, false, r.status, txt(j["motivo"]), txt(j["codigo"]), j);
  };
}
