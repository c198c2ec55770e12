// The machine-readable line every browser or Node benchmark prints for each measured work, beside
// its human text, for scripts/bancada.sh to gather into its table: "@bancada", the bench, the work,
// the reference, "até" or "ao menos", the goal and the ratio, tab-separated (as bench/medir.hpp).
import { basename } from "node:path";

export const ATE = "até";
export const AO_MENOS = "ao menos";

const bench = basename(process.argv[1] ?? "");

export function naTabela(trabalho, referencia, sentido, meta, razao) {
  console.log(["@bancada", bench, trabalho, referencia, sentido, String(meta), String(Number(razao.toPrecision(4)))].join("\t"));
}
