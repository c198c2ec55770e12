/** The text of a lit-html drawing: template parts and values in order, attributes included. */
export function plano(v: unknown): string {
  if (Array.isArray(v)) return v.map(plano).join("");
  if (v && typeof v === "object" && "strings" in v && "values" in v) {
    const t = v as { strings: readonly string[]; values: unknown[] };
    return t.strings.map((s, i) => s + (i < t.values.length ? plano(t.values[i]) : "")).join("");
  }
  return typeof v === "string" || typeof v === "number" ? String(v) : "";
}
