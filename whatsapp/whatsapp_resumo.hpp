#pragma once
// The next-day agenda digest: the messages the page prepared for each professional and day, kept
// in "resumos.json" of the account folder, each sent once in its window from the clinic's own
// number; and the scheduled task that runs the program headless so that they go out while it is
// closed.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/erro.hpp"
#include "base/relogio.hpp"
#include "base/trava_ordenada.hpp"
#include "plataforma/tarefa.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_fila.hpp"

struct rsItem {
  std::string Data, Prof, Para, Nome, Texto, Desc, Arquivo, Primeiro, PDF;
};

struct rsFila {
  bool On = false;
  std::string Hora = "19:00";
  std::vector<rsItem> Itens;
  std::map<std::string, rsEnvio> Enviados;  // by "data|prof"
  std::string Tarefa, ErroTarefa;
};

// The digest's lock: outermost of the automatic senders (before wfTrava).
extern TravaOrdenada rsTrava;

std::optional<rsItem> rsItemDe(const json& j);
json rsEnviadosJSON(const std::map<std::string, rsEnvio>& e);

bool rsHoraValida(const std::string& hora);
bool rsDataValida(const std::string& data);
std::string arqResumos(const std::string& pasta);
// Empty without error when missing or unreadable (then set aside as "resumos-ilegivel-<time>.json");
// empty with the error when it could not be read.
std::pair<rsFila, std::optional<Erro>> rsLerErr(const std::string& pasta);
Resultado<void> rsGravar(const std::string& pasta, const rsFila& f, const char* ponto = "resumo-gravar");
// The screen notice "agenda-" + verbo ("ler" or "gravar").
void rsFalhou(const std::string& verbo, const Erro& e);
// The day at the hour "HH:MM" (seconds 0); the day unchanged when the text is not an hour.
DataHora naHora(const DataHora& dia, const std::string& hora);
// "{quando}" becomes the word, "{fim}" its closing sentence.
std::string rsTroca(const std::string& texto, const std::string& palavra);
// The digest as a template with the PDF (settings with a template and a PDF given), else as text;
// the mode ("modelo" or "texto").
Resultado<std::string> rsMandar(const std::string& para, const std::string& texto, const std::string& nome,
                                const std::string& desc, const waConfig& c, const std::string& arquivo,
                                const std::string& pdf64);
// The digests sent in this run.
int rsProcessar(const std::string& pasta);
// Brings the scheduled task in line with the digest and the automatic queue; the caller saves f.
void tarefaAtualizar(rsFila& f, bool filaEmUso, const Agendador& agendador = schtasks);
// Outcomes waiting for a save and the pause after a rate limit are forgotten (tests).
void rsEsquecerMemoria();
