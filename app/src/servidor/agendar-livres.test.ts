import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Obj } from "../registros/json";
import { agConf, agLivres, porData } from "./agendar-livres";

// The same table as the assistant's free times (tests/assistant/livres_link_test.cpp): a
// difference between the two is a bug in one of them.
const tabela = JSON.parse(readFileSync(new URL("../../../tests/assistant/livres_casos.json", import.meta.url), "utf8")) as {
  equipe: Obj;
  casos: { nome: string; agora: string; link: Obj; appts: Record<string, Obj>; esperado: string[] }[];
};
const H = 3_600_000;

describe("os horários livres do link", () => {
  it.each(tabela.casos.map((c) => [c.nome, c] as const))("%s: os mesmos inícios do assistente", (_n, c) => {
    const config = { equipe: tabela.equipe, agendaLink: { porProf: { a: c.link } } };
    const r = agLivres(agConf(c.link, config), config, porData(c.appts, config), "a", Date.parse(c.agora));
    expect(r.horarios.map((h) => h.ini)).toEqual(c.esperado);
    for (const h of r.horarios) expect(new Date(h.t).getHours() * 60 + new Date(h.t).getMinutes()).toBe(+h.ini.slice(11, 13) * 60 + +h.ini.slice(14));
  });

  it("uma grade de 08:00 a 12:00 com 60 minutos dá 08:00, 09:00, 10:00 e 11:00, com o local do intervalo", () => {
    const link = { ate: 14, antec: 0, dias: { "2": [["08:00", "12:00", "L1"]] }, loc: "L1" };
    const config = { locais: { lista: [{ id: "L1", nome: "Centro" }] } };
    const r = agLivres(agConf(link, config), config, new Map(), "a", Date.parse("2026-03-09T20:00:00-03:00"));
    expect(r.horarios.slice(0, 4)).toEqual(
      ["08:00", "09:00", "10:00", "11:00"].map((h) => ({ ini: `2026-03-10T${h}`, t: Date.parse(`2026-03-10T${h}:00-03:00`), l: "L1" })),
    );
    expect(r.horarios).toHaveLength(8); // two Tuesdays within 14 days
    // a place that no longer exists offers nothing
    expect(agLivres(agConf(link, {}), {}, new Map(), "a", Date.parse("2026-03-09T20:00:00-03:00")).horarios).toEqual([]);
  });

  it("ajustes fora da lista voltam ao padrão e o horizonte nunca passa de 60 dias", () => {
    expect(agConf({ dur: 50, ate: 90 }, {})).toMatchObject({ dur: 60, ate: 60, antec: 2 });
    expect(agConf({ dur: "50", ate: 0, antec: -1 }, {})).toMatchObject({ dur: 60, ate: 30, antec: 2 });
    expect(agConf({}, {}).dias[1]).toEqual([{ s: 480, e: 720 }, { s: 840, e: 1080 }]);
    expect(agConf({}, {}).dias[0]).toEqual([]);
  });

  it("com o Google ligado pelo serviço e os ocupados de 2 h atrás, não oferece horário", () => {
    const agora = Date.parse("2026-03-09T08:00:00-03:00");
    const link = { antec: 0, ate: 1 };
    const cfg = (em: number | undefined): Obj => ({
      gagenda: { porProf: { a: { comp: true } } },
      gagendaOcupado: { porProf: { a: em === undefined ? {} : { em: new Date(em).toISOString(), ivs: [["2026-03-09T09:00", "2026-03-09T10:00"]] } } },
    });
    for (const velho of [agora - 2 * H, agora - 75 * 60_000, undefined])
      expect(agLivres(agConf(link, cfg(velho)), cfg(velho), new Map(), "a", agora)).toEqual({ horarios: [], motivo: "google" });
    const novo = cfg(agora - 74 * 60_000);
    const r = agLivres(agConf(link, novo), novo, new Map(), "a", agora);
    expect(r.motivo).toBeUndefined();
    expect(r.horarios.map((h) => h.ini).filter((i) => i.startsWith("2026-03-09T"))).toEqual(
      ["08:00", "10:00", "11:00", "14:00", "15:00", "16:00", "17:00"].map((h) => `2026-03-09T${h}`),
    );
  });

  it("publica no máximo 1.500 horários", () => {
    const todoDia: Obj = {};
    for (let d = 0; d < 7; d++) todoDia[String(d)] = [["00:00", "24:00"]];
    const link = { dur: 30, antec: 0, ate: 60, dias: todoDia };
    const r = agLivres(agConf(link, {}), {}, new Map(), "a", Date.parse("2026-03-09T00:00:00-03:00"));
    expect(r.horarios).toHaveLength(1500);
    expect(r.horarios[0]!.ini).toBe("2026-03-09T00:00");
  });
});
