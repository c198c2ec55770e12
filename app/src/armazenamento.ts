// What the page keeps in the browser (every key is per browser profile; the program's window
// has a profile of its own).

export const SESSAO = "tavik-sessao"; // session storage: the session secret
export const COPIA = "tavik-endo-v1"; // the whole data set with "_salvo"
export const FILA = "tavik-fila"; // unsent changes, keyed by collection + "/" + id
export const PASTA = "tavik-pasta"; // the folder the copy and queue belong to
export const FILA_DE = (pasta: string) => "tavik-fila@" + pasta;
export const COPIA_DE = (pasta: string) => COPIA + "@" + pasta;
export const PROFISSIONAL = "tavik-prof";
export const PAPEL = "tavik-papel";
export const APARELHO = "tavik-aparelho";
export const CHAVE_COPIAS = "tavik-chave-copias"; // {"s", "it"}; the key itself is in IndexedDB
export const BANCO_CHAVES = { nome: "tavik-chaves", versao: 1, loja: "k" } as const;
// signed gov.br PDFs attached in a plain browser, keyed "govbr-assinado:" + the document id
export const BANCO_GOVBR = { nome: "tavik-govbr", versao: 1, loja: "assinados" } as const;
export const BANCO_IA = { nome: "tavik-ia", versao: 3, lojas: ["modelo", "exames", "treino", "tomografias"] } as const;

// Preferences and marks of what this window already showed.
export const TEMA = "tavik-tema";
export const ANIMACOES = "tavik-animacoes";
export const ANIM_AUTO = "tavik-anim-auto";
export const DENSIDADE = "tavik-densidade";
export const LETRA = "tavik-letra";
export const VISTA_AGENDA = "tavik-agview";
export const ABERTURA = "tavik-abertura";
export const ABERTURA_AUTO = "tavik-abertura-auto";
export const PASSO = (passo: string) => "tavik-passos-" + passo;
export const NOVIDADES_VISTO = "tavik-novidades-visto";
export const NOVIDADES_AVISADO = "tavik-novidades-avisado";
export const MIDIA = { som: "tavik-md-som", modo: "tavik-md-modo", etiqueta: "tavik-md-etq", camera: "tavik-md-cam" } as const;
export const RX_FOTO = { formato: "tavik-rxc-formato", auto: "tavik-rxc-auto" } as const;
export const CHAMADA = "tavik-chamada";
export const CHAMADA_SENS = "tavik-chamada-sens";
export const VOZ_MELHOR_FORA = "tavik-voz-melhor-fora";
export const ENVIO_DESLIGADO = "tavik-envio-desligado";
export const ENC_REC = "tavik-enc-rec";
export const ASS_ACENO = "tavik-ass-aceno";
export const NUVEM_TRAZIDO = "tavik-nuvem-trazido";
export const NUVEM_PU = "tavik-nuvem-pu";
export const NOTIF_SEQ = (tipo: string) => "tavik-notif-seq-" + tipo;
export const COPIA_GUIA_AUTO = "tavik-copia-guia-auto";
export const RESUMO = "tavik-resumo";

export const SEM_ESPACO =
  "Não foi possível salvar neste aparelho: o espaço do navegador acabou. Use o programa do computador.";

/** A storage getter that throws (storage switched off by the browser) counts as no storage. */
export function armazem(pegar: () => Storage): Storage | undefined {
  try {
    return pegar();
  } catch {
    return undefined;
  }
}

/** The page's one way to its local storage; undefined when the browser gives none. */
export const loja = (): Storage | undefined => armazem(() => localStorage);

/** One IndexedDB request as a promise. */
export function pedidoIDB<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((ok, falha) => {
    req.onsuccess = () => ok(req.result);
    req.onerror = () => falha(req.error);
  });
}

// The browser may refuse storage altogether (private modes, policies): reads then give null.
export function ler(loja: Storage | undefined, chave: string): string | null {
  try {
    return loja?.getItem(chave) ?? null;
  } catch {
    return null;
  }
}

// The plain browser keeps its data set only here; a full store gets the user's sentence.
export function guardarCopia(loja: Storage, dados: object, agora = Date.now()): string | null {
  return guardarTextoDaCopia(loja, JSON.stringify({ ...dados, _salvo: agora }));
}

/** The copy already as its text (made in slices by the desktop page). */
export function guardarTextoDaCopia(loja: Storage, texto: string): string | null {
  try {
    loja.setItem(COPIA, texto);
    return null;
  } catch {
    return SEM_ESPACO;
  }
}

export function lerCopia(loja: Storage | undefined): Record<string, unknown> | null {
  const texto = ler(loja, COPIA);
  if (!texto) return null;
  try {
    const v: unknown = JSON.parse(texto);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// This browser's device id for the access log: kept when it looks like one, else made anew.
export function idDoAparelho(loja: Storage | undefined, sorteio: () => number = Math.random): string {
  const atual = ler(loja, APARELHO);
  if (atual && /^[a-z0-9]{6,16}$/.test(atual)) return atual;
  let novo = "";
  while (novo.length < 8) novo += Math.min(35, Math.floor(sorteio() * 36)).toString(36);
  try {
    loja?.setItem(APARELHO, novo);
  } catch {
    // a browser that stores nothing gets a new id on every load
  }
  return novo;
}
