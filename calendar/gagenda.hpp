#pragma once
// What binds the clinic's professionals to Google Calendar on this computer: the calendar-owner
// id of the computer and the account's "gagenda.json", which holds the sealed Google access and
// the push state of the professionals this computer serves and never leaves the computer.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "base/trava_ordenada.hpp"

// An event as last written: digest of its body and its date.
struct gaEnviado {
  std::string h, d;
};

// One binding. `token` is the opened refresh token and is never written; a binding that gets a
// new token starts with an empty tokenCif, which the next save seals.
struct gaProf {
  std::string token;
  std::string tokenCif, cal, email, desde, detalhe, detalheEm, detalhePor, erro, ultima;
  bool apagar = false, podeTirar = false, listado = false, ocup = false;
  long long bloqueio = 0, faltam = 0;
  std::map<std::string, gaEnviado> enviados;
};

// An old calendar still to be deleted from Google.
struct gaResto {
  std::string token;
  std::string tokenCif, cal, email, prof, migrou;
};

struct gaConfig {
  std::map<std::string, gaProf> profs;
  std::vector<gaResto> restos;
  std::map<std::string, bool> desligarPend;
};

// Serialises every read-modify-write of "gagenda.json"; never held while the config record changes.
extern TravaOrdenada gaArquivoTrava;

// This computer's calendar-owner id ("gagenda-computador.id" in the base folder), made when the
// file holds fewer than 8 characters.
std::string gaComputador();
// n random bytes as unpadded Base64url.
std::string gaSorteio(size_t n);
// SHA-256 of the text.
void gaSHA256(std::string_view texto, unsigned char (&d)[32]);
// The Google account tag: the first 12 bytes of SHA-256 of the text as 24 hex digits.
std::string gaResumo(const std::string& texto);

// The folder's file with the tokens opened; never fails (a missing file is an empty record).
gaConfig gaLer(const std::string& pasta);
// Seals new tokens and writes the file, or deletes it when all three parts are empty. On any
// error the file keeps its previous content.
Resultado<void> gaGravar(const std::string& pasta, gaConfig& c);
// Under gaArquivoTrava: reads, lets mudar change the record, and writes when it says so.
Resultado<void> gaMudar(const std::string& pasta, const std::function<bool(gaConfig&)>& mudar);
// Removes every stored Google access of the folder.
void gaApagarAcesso(const std::string& pasta);
