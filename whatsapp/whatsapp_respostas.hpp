#pragma once
// Patients' answers to confirmations and post-visit follow-ups: which appointment or follow-up a
// received message answers, the changes it makes and the automatic reply.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct waConfig;

// A received message as the webhook gave it, already in the message log.
struct waMsgIn {
  std::string de;       // "from"
  std::string id;
  std::string tipo;     // "type"
  std::string texto;    // "text"."body"
  std::string payload;  // of a button or list reply
  std::string ctx;      // the quoted message's id
};

// A confirmation still waiting for its answer.
struct waConfPend {
  std::string appt, em;
};
// A post-visit follow-up sent.
struct waPosEnv {
  std::string id, em, pid;
};

namespace waGancho {
// The vendor's shared number answers the patient; filled by its part.
inline std::function<void(const std::string& msgId, const std::string& de, const std::string& resposta)> wcResponder;
}

// Routes one received message already logged: confirmation buttons, free-text answers,
// complaints, opt-outs and post-visit answers.
void waResponderMsg(const waMsgIn& m, const std::string& nome, const waConfig& c);

// The sender's confirmations of the last 72 h still unanswered, newest per patient, oldest first.
std::vector<waConfPend> waConfPendentes(const std::string& de);
bool waTextoDaConfirmacao(const waMsgIn& m);
// Applies a free-text answer to the pending confirmations; true when it did.
bool waRespostaTexto(const std::string& de, std::string_view texto, const std::string& msgId, const waConfig& c);
// A confirmation button: "tavik:conf:" appointment ":" answer.
void waResponderConfirmacao(const std::string& de, const std::string& payload, const std::string& msgId,
                            const waConfig& c);
void waResponderConfirmacoes(const std::string& de, const std::vector<std::string>& appts,
                             const std::string& resposta, const std::string& msgId, const waConfig& c);
void waQueixaPos(const waMsgIn& m);
void waPosOuSair(const std::string& payload, const waConfig& c, const waMsgIn& m);

// The post-visit follow-ups sent to the number within the window (hours), newest first; with
// depoisDaComum only those after the clinic's last ordinary message to it.
std::vector<waPosEnv> waPosJanela(std::string_view tel, int horas, bool depoisDaComum);
// The newest of them, or the one with that id; empty when none.
waPosEnv waPosRecente(std::string_view tel, const std::string& id, int horas, bool depoisDaComum);
// The appointment's day in words: "de hoje", "de amanhã (dd/mm)", "de sexta-feira (dd/mm)", then
// " às " and the time.
std::string waQuando(std::string_view data, std::string_view hora);

// Sunday first.
inline constexpr const char* waDiasSemana[] = {"domingo",      "segunda-feira", "terça-feira", "quarta-feira",
                                              "quinta-feira", "sexta-feira",   "sábado"};
