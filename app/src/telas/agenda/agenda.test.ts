import { describe, expect, it } from "vitest";

import { repetirAgendamento } from "../../registros/repeticao";
import type { Agendamento } from "../../registros/tipos-agenda";
import { expedienteDoProf, livres, ocupados, paraHora, paraMin, type Intervalo } from "./expediente";
import { chocaGoogle, ocupadoGoogle } from "./google";
import { diasDaSemana, dispor, encaixar, faixaHoras, segundaDe } from "./grade";
import { porDia, porDiaEmFatias, porPaciente, umDia } from "./indice";
import { duracaoDe, nomeCanonico, precoDe } from "./procedimentos";

const ag = (id: string, date: string, time: string, dur: number, extra: Partial<Agendamento> = {}): Agendamento => ({
  id,
  tipo: "consulta",
  date,
  time,
  dur,
  status: "agendado",
  prof: "pr1",
  ...extra,
});

const equipe = { lista: [{ id: "pr1", nome: "Ana", cor: "#123" }, { id: "pr2", nome: "Bia", cor: "#456" }] };
const horas = (xs: number[]): string[] => xs.map(paraHora);

describe("working hours", () => {
  it("are the clinic's day from Monday to Friday without a booking link", () => {
    const e = expedienteDoProf({ perfil: { hIni: "07:30", hFim: "12:00" } }, "pr1");
    expect(e[0]).toEqual([]);
    expect(e[1]).toEqual([{ s: 450, e: 720 }]);
    expect(e[6]).toEqual([]);
    expect(expedienteDoProf({}, "pr1")[3]).toEqual([{ s: 480, e: 1080 }]);
  });

  it("are the booking link's days when the professional has a link", () => {
    const config = { agendaLink: { porProf: { pr2: { dias: { "6": [["08:00", "12:00", "loc1"]], "7": [["08:00", "09:00"]], x: [] } } } } };
    const e = expedienteDoProf(config, "pr2");
    expect(e[6]).toEqual([{ s: 480, e: 720 }]);
    expect(e[1]).toEqual([]);
    // a link without days: Monday to Friday, morning and afternoon
    const padrao = expedienteDoProf({ agendaLink: { porProf: { pr1: { id: "x" } } } }, "pr1");
    expect(padrao[2]).toEqual([{ s: 480, e: 720 }, { s: 840, e: 1080 }]);
  });
});

describe("free times", () => {
  const manha: Intervalo[] = [{ s: paraMin("08:00"), e: paraMin("12:00") }];

  it("a 60-minute slot on 08:00-12:00 starts at 08, 09, 10 and 11", () => {
    expect(horas(livres(manha, [], 60))).toEqual(["08:00", "09:00", "10:00", "11:00"]);
  });

  it("leave out what appointments, blocks of the whole clinic, the night before and Google take", () => {
    const dia = [
      ag("a1", "2026-03-02", "08:30", 30),
      ag("a2", "2026-03-02", "10:00", 30, { prof: "pr2" }),
      ag("a3", "2026-03-02", "11:00", 30, { status: "desm_pac" }),
      ag("b1", "2026-03-02", "11:30", 30, { tipo: "bloqueio", prof: "*" }),
    ];
    const antes = [ag("a0", "2026-03-01", "23:30", 570)];
    const tomados = ocupados({ equipe }, "pr1", dia, antes, [{ s: 600, e: 615 }]);
    expect(horas(livres(manha, tomados, 30))).toEqual(["09:00", "09:30", "10:30", "11:00"]);
    // with one professional every appointment counts
    expect(horas(livres(manha, ocupados({}, "pr1", dia, [], []), 30))).toEqual(["08:00", "09:00", "09:30", "10:30", "11:00"]);
  });

  it("a slot longer than the step of the starts offers every start where it fits", () => {
    const dia: Intervalo[] = [{ s: paraMin("08:00"), e: paraMin("19:00") }];
    const ocupado = [{ s: paraMin("10:00"), e: paraMin("11:00") }];
    const meias = (de: string, ate: string) => horas(livres([{ s: paraMin(de), e: paraMin(ate) + 30 }], [], 30));
    expect(horas(livres(dia, ocupado, 90, -Infinity, 30))).toEqual([...meias("08:00", "08:30"), ...meias("11:00", "17:30")]);
    // an empty day offers the last half hours of the afternoon
    expect(horas(livres(dia, [], 30, -Infinity, 30)).slice(-6)).toEqual(["16:00", "16:30", "17:00", "17:30", "18:00", "18:30"]);
  });

  it("from a given minute on, for today", () => {
    expect(horas(livres(manha, [], 30, paraMin("10:10")))).toEqual(["10:30", "11:00", "11:30"]);
  });
});

describe("Google busy times", () => {
  const config = (g?: string) => ({
    gagenda: { porProf: { pr1: { comp: "c1", gconta: "abc" } } },
    gagendaOcupado: {
      porProf: {
        pr1: {
          g,
          ivs: [["2026-03-02T09:00", "2026-03-02T10:30"], ["2026-03-02T23:00", "2026-03-03T01:00"], ["2026-03-03T12:00Z", "2026-03-03T13:00Z"], ["x", "y"]],
        },
      },
    },
  });

  it("are read per date, across midnight and from UTC instants", () => {
    expect(ocupadoGoogle(config("abc"), "pr1", "2026-03-02")).toEqual([{ s: 540, e: 630 }, { s: 1380, e: 1440 }]);
    expect(ocupadoGoogle(config(), "pr1", "2026-03-03")).toEqual([{ s: 0, e: 60 }, { s: 540, e: 600 }]);
  });

  it("do not count from another Google account, for a professional not copied, or for the whole clinic", () => {
    expect(ocupadoGoogle(config("outra"), "pr1", "2026-03-02")).toEqual([]);
    expect(ocupadoGoogle({ ...config(), gagenda: { porProf: { pr1: { comp: "" } } } }, "pr1", "2026-03-02")).toEqual([]);
    expect(ocupadoGoogle(config(), "*", "2026-03-02")).toEqual([]);
  });

  it("mark the copies of a repetition that fall on them", () => {
    const agora = Date.UTC(2026, 1, 20, 12);
    const novo = ag("a1", "2026-02-23", "09:30", 30, { created: agora });
    const existentes = { x: ag("x", "2026-03-09", "09:45", 30), y: ag("y", "2026-03-16", "09:30", 30, { status: "cancelado" }) };
    const rep = repetirAgendamento(novo, 4, "semana", { agora, variosProfs: false, nomeCurto: () => "" }, {
      agenda: existentes,
      ocupadoGoogle: (prof, data, hora, dur) => chocaGoogle(config(), prof, data, paraMin(hora), dur),
    });
    expect(rep.criados.map((c) => c.date)).toEqual(["2026-02-23", "2026-03-02", "2026-03-09", "2026-03-16"]);
    expect(rep.conflitos.map((c) => c.date)).toEqual(["2026-03-02", "2026-03-09"]);
  });
});

describe("week layout", () => {
  it("is Monday to Saturday, with Sunday when asked", () => {
    expect(segundaDe("2026-03-08")).toBe("2026-03-02");
    expect(diasDaSemana("2026-03-04", false)).toEqual(["2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07"]);
    expect(diasDaSemana("2026-03-02", true).at(-1)).toBe("2026-03-08");
  });

  it("puts overlapping appointments side by side and lets the others take the whole width", () => {
    const it_ = (s: string, e: string) => ({ s: paraMin(s), e: paraMin(e) });
    const a = it_("08:00", "09:00");
    const b = it_("08:30", "09:30");
    const c = it_("09:00", "10:00"); // overlaps b only: takes a's freed column
    const d = it_("09:15", "09:45"); // overlaps b and c: a third column
    const e = it_("10:00", "11:00"); // after the group: alone
    const p = dispor([e, d, c, b, a]);
    expect([a, b, c, d, e].map((x) => p.get(x))).toEqual([
      { col: 0, cols: 3 },
      { col: 1, cols: 3 },
      { col: 0, cols: 3 },
      { col: 2, cols: 3 },
      { col: 0, cols: 1 },
    ]);
  });

  it("shows whole hours around the working hours and every item", () => {
    expect(faixaHoras([{ s: 480, e: 1080 }], [{ s: 450, e: 500 }, { s: 1070, e: 1110 }])).toEqual({ s: 420, e: 1140 });
    expect(faixaHoras([], [])).toEqual({ s: 480, e: 1080 });
  });

  it("snaps a dragged start to the step and keeps it inside the day", () => {
    expect(encaixar(487, 15, 60)).toBe(480);
    expect(encaixar(-40, 15, 60)).toBe(0);
    expect(encaixar(1430, 15, 60)).toBe(1380);
  });
});

describe("agenda indexes", () => {
  const appts = {
    a: ag("a", "2026-03-02", "10:00", 30, { pid: "p1" }),
    b: ag("b", "2026-03-02", "08:00", 30, { pid: "p2" }),
    c: ag("c", "2026-03-05", "09:00", 30, { pid: "p1" }),
    d: ag("d", "2026-03-05", "09:00", 30, { tipo: "bloqueio", pid: "p1" }),
  };

  it("group by day in time order and by patient newest first, without blocks", () => {
    expect(porDia(appts).get("2026-03-02")!.map((a) => a.id)).toEqual(["b", "a"]);
    expect(porPaciente(appts).get("p1")!.map((a) => a.id)).toEqual(["c", "a"]);
  });

  // many appointments at the same hours on a few days: the order among equal times must hold too
  const muitos: Record<string, Agendamento> = Object.fromEntries(
    Array.from({ length: 300 }, (_, i) => [`a${i}`, ag(`a${i}`, `2026-03-0${1 + (i % 4)}`, `${String(8 + ((i * 7) % 10)).padStart(2, "0")}:00`, 30)]),
  );
  muitos.semData = ag("semData", "", "09:00", 30);

  it("give one day alone the same list as the whole agenda by day", () => {
    const todo = porDia(muitos);
    for (const d of ["2026-03-01", "2026-03-04", "2026-03-09"]) expect(umDia(muitos, d)).toEqual(todo.get(d) ?? []);
  });

  it("are the same when made in slices, and give nothing when stopped", async () => {
    // a clock that moves 1 ms per reading: a few appointments per slice
    let t = 0;
    let tarefas = 0;
    const f = { agora: () => t++, depois: (g: () => void) => void (tarefas++, setTimeout(g, 0)) };
    expect(await porDiaEmFatias(muitos, f, () => true)).toEqual(porDia(muitos));
    expect(tarefas).toBeGreaterThan(10);
    let n = 0;
    expect(await porDiaEmFatias(muitos, f, () => ++n < 3)).toBeUndefined();
  });
});

describe("procedures", () => {
  it.each([
    ["Profilaxia", "Raspagem/profilaxia"],
    ["raspagem e profilaxia", "Raspagem/profilaxia"],
    ["LIMPEZA", "Raspagem/profilaxia"],
    ["Profilaxia/Raspagem", "Raspagem/profilaxia"],
    ["Restauração", "Restauração"],
  ])("%s counts as %s", (de, para) => expect(nomeCanonico(de)).toBe(para));

  it("take the clinic's length and price, under the other names of a prophylaxis too", () => {
    const perfil = { dur: { "Restauração": 40 }, precos: { Profilaxia: 150 } };
    expect(duracaoDe("Restauração", perfil)).toBe(40);
    expect(duracaoDe("Exodontia de siso", perfil)).toBe(90);
    expect(duracaoDe("Algo novo", perfil)).toBe(60);
    expect(precoDe("limpeza", perfil)).toBe(150);
    expect(precoDe("Faceta", perfil)).toBe(0);
  });
});
