#pragma once
// The one way a template or a free text goes out from the clinic's own number, and the queue's
// check of which templates Meta has not approved yet.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "whatsapp/whatsapp_config.hpp"

struct waEnvio {
  std::string para;
  std::string modelo;                // empty for a free text
  std::vector<std::string> params;   // the template's values, in order
  std::vector<std::string> payload;  // one per quick-reply button, in button order
  std::string texto;                 // the free text
  std::string pid, appt, tipo, ref;
  std::string chave, data, hora;     // for the shared number's sender
};

// The shared number's sender, for a clinic without its own number; filled by its part.
namespace waGancho {
inline std::function<Resultado<std::string>(const waConfig&, const waEnvio&)> mandarCentral;
}

// Sends and records in the message log; the message id.
Resultado<std::string> waMandar(const waConfig& c, const waEnvio& e);

// One queue run's view of the templates' status at Meta, read once on first use.
class wfSitModelos {
 public:
  // Empty when the template may go now, else why not, in words.
  std::string motivo(const std::string& nome, const waConfig& c);

 private:
  bool lido_ = false;
  std::optional<std::map<std::string, std::string>> status_;  // absent: the read failed
};
