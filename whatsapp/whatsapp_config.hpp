#pragma once
// The clinic's own-number settings, "whatsapp.json" of the account folder: the record, its
// protection at rest, its reading and writing, and the Graph API base derived from it.
#include <cstdint>
#include <mutex>
#include <string>

#include "base/erro.hpp"
#include "base/json.hpp"
#include "base/trava_ordenada.hpp"

struct waConfig {
  std::string PhoneID;
  std::string Token;     // in the clear, in memory only
  std::string TokenCif;  // the token sealed with guardarSegredo
  std::string tokenDe;   // what TokenCif opened to when the file was read
  std::string Modelo, Idioma, Versao;
  std::string AppID, SegredoCif, WABA, Numero, NomeVerif, ChaveCif, Gancho, GanchoSrv;
  int64_t Desde = 0;
  bool SemResposta = false;
  std::string Modo;  // legacy: only "qr" means something
  bool QRRetirado = false;
  bool Central = false;

  // The own number can send.
  bool apiPronto() const { return !PhoneID.empty() && !Token.empty(); }
  // The vendor's shared number is in use (a connected own number wins).
  bool central() const { return Central && !apiPronto(); }
  bool pronto() const { return apiPronto() || central(); }
  bool jaUsava() const;
  // The stored token does not open here (a copied folder, another user).
  bool tokenIlegivel() const { return !TokenCif.empty() && Token.empty(); }
  std::string segredoApp() const;
  std::string tokenApp() const { return AppID + "|" + segredoApp(); }
};

// The record as it is stored (field order fixed; Token never).
ojson waConfigJSON(const waConfig& c);
// A decoded record: false when a member has the wrong type.
bool waConfigDe(const json& j, waConfig& c);

// Serialises every read-modify-write of "whatsapp.json"; never held with another lock nor across a
// network call. Take it only through WaConfigTravada.
extern TravaOrdenada waConfigTrava;
class WaConfigTravada {
 public:
  WaConfigTravada();
  ~WaConfigTravada();
  WaConfigTravada(const WaConfigTravada&) = delete;
  WaConfigTravada& operator=(const WaConfigTravada&) = delete;
};

// The folder an operation works in: the account-folder placeholder is the data folder open now.
// Empty when the result would hold a NUL byte (a placeholder that leaked must reach no file call).
std::string waPasta(const std::string& pasta);
// "whatsapp.json" in the folder; empty when the folder is not usable.
std::string waArquivo(const std::string& pasta);

// Never fails: a missing or unreadable file is an empty record. Opens the sealed token; a clear
// token still in the file is sealed at once (waMigrarToken). Takes no lock.
waConfig waLer(const std::string& pasta);
// Seals a new token (nothing is written when that fails) and writes the record atomically. The
// caller holds the settings lock.
Resultado<void> waGravar(const std::string& pasta, const waConfig& c);
// Rewrites a file that holds a clear token, when the settings lock is free at once.
void waMigrarToken(const std::string& pasta);

// The Graph API base: Meta's address and the version; "TAVIK_GRAPH_URL" in a development build.
std::string waBase(const waConfig& c);

// Ends the retired QR-code mode in the folder: the record forgets it, its session files go.
void waRetirarQR(const std::string& pasta);
