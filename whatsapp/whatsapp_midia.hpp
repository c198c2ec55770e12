#pragma once
// The photos, audios, videos and documents patients sent: downloaded from Meta on the first view,
// kept in the account's "WhatsApp/recebidos" folder, served to the page, and swept once no message
// of the log refers to them.
#include <map>
#include <set>
#include <string>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "whatsapp/whatsapp_config.hpp"

// The open account's received media folder, created 0700 when missing.
std::string pastaMidiaWA();
// 5 to 64 ASCII letters and digits: checked before any path is built from an id.
bool waIdMidiaOk(const std::string& id);
// Meta's MIME type (before any ";" parameter) to the stored file's extension; ".bin" otherwise.
std::string waExtMidia(const std::string& mime);
// ".bin" and every extension of the table above.
const std::set<std::string>& waExtGuardadas();
// The content type a stored extension is served with; built in, not the system's MIME table.
std::string waTipoMidia(const std::string& ext);

// The stored file of an id, or empty; removes its ".tmp" leftovers and day-old partial downloads.
std::string waMidiaGuardada(const std::string& pasta, const std::string& id);
// The file with its type, one day of private cache, "nosniff", conditional and range requests;
// anything but image, audio and video goes as an attachment.
void waServirMidia(Resposta& r, Pedido& p, const std::string& caminho);
// Whether a media URL given by Meta may be fetched with the token.
bool waMidiaURLOk(const std::string& url);
// Downloads a media object from Meta into the folder; the stored file's path.
Resultado<std::string> waBaixarMidia(const std::string& id, const std::string& pasta, const waConfig& c);
// Removes every stored file of the valid ids; how many went.
int waMidiaApagar(const std::vector<std::string>& ids);
// Removes the files no "wa" record refers to (10 minutes old at least); unforced, at most every
// 6 hours. How many went.
int waMidiaVarrer(bool forcado);
