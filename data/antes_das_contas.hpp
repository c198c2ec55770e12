#pragma once
// The clinic data kept in the base folder before the program had accounts: clues to its owner,
// the move into the owner's account folder under a journal that lets an interrupted move be
// completed, and the hand-back when the account says the data is not its own. The folder
// decision runs the moves while it holds "Contas/.trava".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/ganchos_dados.hpp"
#include "base/erro.hpp"

// "Contas/migracao.json". Ids and item names are checked when read: an id that is not an
// account id, or a name that is not one plain folder entry, is dropped before any path is built
// from it.
struct pcMigracao {
  std::string dono;
  std::string pista;  // "nuvem", "sinc", "entrou" or "resposta"
  std::string em;     // RFC 3339, local time with offset
  std::vector<std::string> movidos;
  std::vector<std::string> naBase;  // items left behind, and "docs:" + a documents subfolder
  std::vector<std::string> recusaram;
  std::string devolver;
};

// A missing or damaged journal reads as an empty one.
pcMigracao pcLerMigracao(const std::string& base);
Resultado<void> pcGravarMigracao(const std::string& base, const pcMigracao& m);

// One entry of a folder: not empty, not "." or "..", no separator.
bool pcNomeSeguro(std::string_view nome);

// The account record of the base folder.
PcConta pcLerConta(const std::string& base);
// The account the older data's cloud-backup state names, or empty.
std::string pcPistaNuvem(const std::string& base);
// The vendor's sync service knows the older data's computer in this account.
bool pcPistaSinc(const std::string& base, const PcConta& conta);
// Patients of the older data: the count, 0 without a data file, -1 when none can be used.
int64_t pcPacientes(const std::string& base);
// What the older data holds, in the user's words; empty when nothing is worth asking about.
std::string pcOQueHa(const std::string& base);

// rename, tried 5 times with growing pauses unless the source vanished.
Resultado<void> pcRenomear(const std::string& de, const std::string& para);
// Where an item goes in the account folder without overwriting anything there.
std::string pcDestino(const std::string& pastaConta, const std::string& nome);
// Moves a folder into another; true when nothing was left behind.
bool pcJuntarPasta(const std::string& de, const std::string& para);

// Moves the items into the owner's folder; on a critical item that cannot move, puts back what
// moved and returns the error. Updates the journal and writes it.
Resultado<void> pcMigrar(const std::string& base, const std::string& dono, const std::string& pista,
                         const std::vector<std::string>& itens, pcMigracao& m);
// Moves the documents subfolders; the "docs:" entries of what stayed behind.
std::vector<std::string> pcMigrarDocumentos(const std::string& pastaConta,
                                            const std::vector<std::string>& naBase);
// Completes an earlier move of items that were in use.
void pcRetomar(const std::string& base, const std::string& pastaConta, pcMigracao& m);
// The older data went to the cloud copy or to sync from this data folder.
bool pcDadosSairam(const std::string& pasta);
// Carries out an asked hand-back.
void pcDevolver(const std::string& base, pcMigracao& m);
