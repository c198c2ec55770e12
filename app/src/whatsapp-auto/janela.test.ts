import { expect, it } from "vitest";

import type { Agendamento } from "../registros/tipos-agenda";
import { JanelaAgenda } from "./janela";

const consulta = (id: string, date: string) => ({ id, date, time: "10:00" }) as Agendamento;

it("segue as mudanças da agenda sem perder nem sobrar consultas", () => {
  const appts: Record<string, Agendamento> = { a: consulta("a", "2026-03-10"), b: consulta("b", "2026-04-01"), c: consulta("c", "2026-03-09") };
  const log: string[] = [];
  const mudados = (desde: number) => (desde <= log.length ? log.slice(desde) : null);
  const j = new JanelaAgenda();
  const ids = (de = "2026-03-09", ate = "2026-03-18") => j.lista(appts, log.length, mudados, de, ate).map((a) => a.id).sort();
  expect(ids()).toEqual(["a", "c"]);
  // one moved into the window, one out of it, one removed, one added
  appts.b = consulta("b", "2026-03-12");
  appts.a = consulta("a", "2026-05-01");
  delete appts.c;
  appts.d = consulta("d", "2026-03-18");
  log.push("b", "a", "c", "d");
  expect(ids()).toEqual(["b", "d"]);
  // a new day walks the agenda again
  expect(ids("2026-03-13", "2026-03-22")).toEqual(["d"]);
  // a change the log no longer reaches walks it again too
  appts.e = consulta("e", "2026-03-14");
  expect(j.lista(appts, 99, () => null, "2026-03-13", "2026-03-22").map((a) => a.id).sort()).toEqual(["d", "e"]);
});

it("um conjunto de dados carregado de novo é lido inteiro", () => {
  const j = new JanelaAgenda();
  const nunca = () => [] as string[];
  expect(j.lista({ a: consulta("a", "2026-03-10") }, 1, nunca, "2026-03-09", "2026-03-18")).toHaveLength(1);
  expect(j.lista({ b: consulta("b", "2026-03-11") }, 1, nunca, "2026-03-09", "2026-03-18").map((a) => a.id)).toEqual(["b"]);
});
