// Long work cut into slices of a few milliseconds, each in a task of its own, so that the page
// keeps drawing and answering the user while the work goes on.

export interface Fatiador {
  agora(): number;
  /** Runs f in a later task. */
  depois(f: () => void): void;
}

/** The page's own: the next slice in a new task, after the browser had its turn to draw and answer. */
export const FATIADOR_DA_PAGINA: Fatiador = {
  agora: () => performance.now(),
  depois: (f) => void setTimeout(f, 0),
};

/** Well under one frame: a slice never makes the page miss one. */
const FATIA_MS = 8;

/**
 * Calls `passo` until it answers that nothing is left, a few milliseconds per task. When `vale`
 * answers false (newer work took this one's place) it stops. Answers whether it ran to the end.
 */
export function emFatias(passo: () => boolean, f: Fatiador, vale: () => boolean = () => true): Promise<boolean> {
  return new Promise((pronto) => {
    const rodar = (): void => {
      if (!vale()) return pronto(false);
      const fim = f.agora() + FATIA_MS;
      let resta: boolean;
      do resta = passo();
      while (resta && f.agora() < fim);
      if (resta) f.depois(rodar);
      else pronto(true);
    };
    f.depois(rodar);
  });
}

/** The pieces of JSON.stringify(o), one member of a member per piece. */
function* pedacos(o: Record<string, unknown>): Generator<string> {
  yield "{";
  let primeiro = true;
  for (const k of Object.keys(o)) {
    const v = o[k];
    const antes = (primeiro ? "" : ",") + JSON.stringify(k) + ":";
    if (typeof v !== "object" || v === null || Array.isArray(v)) {
      const t = JSON.stringify(v);
      if (t === undefined) continue;
      yield antes + t;
    } else {
      yield antes + "{";
      let dentro = true;
      for (const id of Object.keys(v)) {
        // a member taken out meanwhile is left out, as it would be now
        if (!Object.hasOwn(v, id)) continue;
        const t = JSON.stringify((v as Record<string, unknown>)[id]);
        if (t === undefined) continue;
        yield (dentro ? "" : ",") + JSON.stringify(id) + ":" + t;
        dentro = false;
      }
      yield "}";
    }
    primeiro = false;
  }
  yield "}";
}

/**
 * The same text as JSON.stringify(o) for an object of collections, made a record at a time in
 * slices; undefined when `vale` stopped it, null when the text outgrew `maximo` characters.
 */
export async function jsonEmFatias(
  o: Record<string, unknown>,
  f: Fatiador,
  vale: () => boolean = () => true,
  maximo = Infinity,
): Promise<string | null | undefined> {
  const it = pedacos(o);
  let texto = "";
  const passo = (): boolean => {
    const r = it.next();
    if (r.done) return false;
    texto += r.value;
    return texto.length <= maximo;
  };
  if (!(await emFatias(passo, f, vale))) return undefined;
  return texto.length <= maximo ? texto : null;
}
