#pragma once
// The assistant's webhooks: agenda and patient changes, whoever made them, become events in the
// open folder's queue, and one sender posts them signed to the settings' address, in order per
// record, retrying for up to a day.
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/tolvi_agenda.hpp"
#include "assistant/tolvi_fila.hpp"
#include "data/mudancas.hpp"

class Banco;

// Under b.trava, after the batch was written: at most one event per first before-image of an
// "appts" or "patients" record, as the queue file holds it (JSON text).
std::vector<std::string> tolviEventosDe(const Banco& b, const std::vector<Antes>& antes, const std::string& origem);
// Appends to the queue file at caminho and wakes the sender; taken outside the data lock.
void tolviEnfileirar(const std::string& caminho, const std::vector<std::string>& eventos);

// A creation time in Unix milliseconds at most 48 h before agoraMs (or after it).
bool tolviRecente(const Valor* criado, int64_t agoraMs);
// The ordering key: one appointment's or one patient's events go out in order.
std::string tolviChave(const tolviEvento& e);

// "sha256=" and the hex HMAC-SHA256 of the body under the secret text.
std::string tolviAssinar(const std::string& segredo, std::string_view corpo);

enum class tolviVeredito { mandar, largar, depois };
struct tolviCorpo {
  std::string corpo;
  tolviVeredito veredito = tolviVeredito::depois;
};
// The body with the record as it is now: sorted members, "<", ">" and "&" escaped.
tolviCorpo tolviWebCorpo(uint64_t geracao, const tolviEvento& e);
// Empty when delivered (2xx), else the error text kept in the queue.
std::string tolviWebMandar(const std::string& url, const std::string& segredo, const std::string& id,
                           const std::string& corpo);

// One delivery pass; the number of events delivered.
int tolviWebRodada();
// The sender: a pass at once, then every 30 s or when woken.
void tolviWebLoop(std::stop_token st);
