// JSON values as the records carry them.

export type Obj = Record<string, unknown>;

export function ehObjeto(v: unknown): v is Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
