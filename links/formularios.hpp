#pragma once
// Patient forms by secure link: the page's package sealed under a fresh key, put at the vendor's
// service, the patient's sealed answer fetched and opened by the background poll. The key lives
// only in "Formularios/formularios.json" (as "dpapi:" text) and in the link's fragment.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/despertador.hpp"
#include "base/erro.hpp"
#include "base/json.hpp"
#include "base/trava_ordenada.hpp"

// Guards every read and read-modify-write of "formularios.json"; never held across a call to the
// service.
extern TravaOrdenada formTrava;
// Wakes the form poll; a wake while one is pending counts once.
extern Despertador formAcordar;

struct FormLocal {
  std::string id, chave, pid, docId, tipo, rotulo, criado, expira, pacHash, estado;
  bool descartar = false;
  ojson resposta;  // null when empty
  std::string hash;
  bool conferido = false;
  std::string respondido, ip, ua;

  // The record's members in their fixed order, the empty optional ones left out.
  ojson json() const;
  static FormLocal de(const ojson& j);
};

std::string arqFormularios();  // "Formularios/formularios.json" of the open data folder
// A missing, unreadable or malformed file reads as an empty list.
std::vector<FormLocal> formLer();
Resultado<void> formGravar(const std::vector<FormLocal>& lista);

// Creates the form at the service, then here; the record and its link.
Resultado<std::pair<FormLocal, std::string>> formCriar(const std::string& pid, const std::string& docId,
                                                       const std::string& tipo, const std::string& rotulo,
                                                       long long dias, std::string_view pacote);
// service + "/f/" + id + "#" + the key in base64url; empty when the key does not open here.
std::string formLink(const FormLocal& f);

struct FormResposta {
  std::string corpo;  // the answer document as JSON text
  std::string hash;   // the binding hash recomputed here
  bool conferido = false;
};
// Opens an answer envelope (standard Base64) with the record's key.
Resultado<FormResposta> formAbrirResposta(const FormLocal& f, std::string_view envelope);

// One poll: deletions, the ready list, answers, expiries; the first failure that matters.
Resultado<void> formVerificar();
// The tipo of the first record with this id; empty when none.
std::string formTipo(const std::string& id);
// Every record of this id not yet "apagar" becomes "apagar" with its answer cleared; whether any
// changed.
bool formMarcarConcluido(const std::string& id, bool descartar);
// "TAVIK_FORM_INTERVALO" in whole seconds when at least 1, else 60 s.
std::chrono::seconds formIntervalo();
// Starts the polling task once per process.
void formIniciarLaco();
