#pragma once
// The routes through which the page hands a document over: "/whatsapp/enviar" (send now),
// "/whatsapp/abrir" (save, copy and open the chat with the text filled in), "/whatsapp/pasta".
#include <functional>
#include <string>

#include "base/erro.hpp"
#include "base/http.hpp"

// The shared number's document senders, filled by its part; empty until then.
namespace waGancho {
// para, pid, nome, doc, auto, ref, PDF → message id; a refusal carries its reason in motivo.
inline std::function<Resultado<std::string>(const std::string&, const std::string&, const std::string&,
                                            const std::string&, bool, const std::string&, const std::string&)>
    docCentral;
// para, pid, nome, ref, emitida, PDF → message id.
inline std::function<Resultado<std::string>(const std::string&, const std::string&, const std::string&,
                                            const std::string&, const std::string&, const std::string&)>
    notaCentral;
}  // namespace waGancho

// "Enviados pelo WhatsApp" beside the local backups (0700), else inside the account's data folder.
std::string pastaEnviados(const std::string& pasta);

void whatsappEnvioRotas(Roteador& r, const std::string& pasta);
