import { expect, it } from "vitest";

import type { ItemFila } from "./fila";
import { INTERROMPIDO, situacoes } from "./situacao";

const item = (chave: string, quando = "2025-10-08T10:00"): ItemFila => ({
  chave,
  tipo: "confirmacao",
  quando,
  ate: "2025-10-09T12:30",
  para: "5511988887777",
  modelo: "tavik_confirmacao",
  params: ["Ana"],
});
const AGORA = new Date(2025, 9, 8, 10, 5).getTime();

it.each([
  ["sem registro", undefined, "fila", "aguardando: de 08/10/2025 10:00 a 09/10/2025 12:30"],
  ["enviado", { em: "2025-10-08T10:01", modo: "modelo" }, "enviado", "enviado em 08/10/2025 10:01"],
  ["enviando há um minuto", { em: "2025-10-08T10:04", modo: "enviando", tentativas: 1 }, "enviando", "enviando"],
  ["enviando há dois minutos", { em: "2025-10-08T10:03", modo: "enviando" }, "enviando", "enviando"],
  ["enviando há mais de dois minutos", { em: "2025-10-08T10:02", modo: "enviando", tentativas: 1 }, "interrompido", INTERROMPIDO],
  ["enviando sem hora legível", { em: "ontem", modo: "enviando" }, "interrompido", INTERROMPIDO],
  ["retido pelo consentimento", { em: "2025-10-08T10:02", erro: "sem consentimento para o número do Tavik" }, "retido", "retido: sem consentimento para o número do Tavik"],
  ["sem resposta da Meta", { em: "2025-10-08T10:02", modo: "incerto", erro: "não deu para saber se a mensagem saiu" }, "incerto", "sem confirmação: não deu para saber se a mensagem saiu"],
  ["descartado", { em: "2025-10-08T10:02", modo: "pulado", erro: "número pediu para não receber" }, "descartado", "não enviado: número pediu para não receber"],
])("%s", (_n, reg, estado, texto) => {
  const [l] = situacoes([item("k")], { k: reg }, AGORA);
  expect([l!.estado, l!.texto]).toEqual([estado, texto]);
});

it("põe os itens na ordem do envio e ignora registros de itens que não estão na lista", () => {
  const l = situacoes([item("b", "2025-10-08T11:00"), item("a")], { z: { em: "2025-10-08T10:00", modo: "modelo" } }, AGORA);
  expect(l.map((x) => [x.item.chave, x.estado])).toEqual([["a", "fila"], ["b", "fila"]]);
});
