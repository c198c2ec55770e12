#pragma once
// Where local backups go: the backup folder of the open account, the second destination the user
// chose, and the places suggested for it.
#include <string>
#include <vector>

#include "base/erro.hpp"

inline constexpr std::string_view nomePastaBackups = "Cópias de segurança";
inline constexpr std::string_view nomePastaDestino = "Tavik - cópias de segurança";

// A path without "." or ".." steps, doubled or trailing slashes.
std::string limparCaminho(const std::string& caminho);

// The path equals one of the roots or lies under it (compared cleaned and in lower case).
bool dentroDoOneDrive(const std::string& caminho, const std::vector<std::string>& raizes);
// The program's documents folder lies in a OneDrive folder ("OneDrive", "OneDriveConsumer",
// "OneDriveCommercial" or "OneDrive" in the home folder): a cloud-drive program would carry the
// backups off the computer, so they go to the account data folder instead.
bool documentosNoOneDrive();

// "Cópias de segurança" in the account's subfolder of the documents folder, or in the data
// folder when the documents folder is in OneDrive.
std::string pastaBackups();
// Creates the folder, then writes a file in it and removes it; the error names the step that failed.
Resultado<void> provarGravacao(const std::string& pasta);
// pastaBackups, proved writable on every use; else "Cópias de segurança" in the data folder.
std::string pastaBackupsPronta();

// The account's subfolder of a second destination: "conta-" and 12 hex digits of SHA-256 of
// "tavik-copias:" + id; empty for a build without accounts; an error while no account is open.
Resultado<std::string> subpastaDaConta(const std::string& conta);
// D/"Tavik - cópias de segurança"/<subfolder>, or empty when D is empty or there is no account.
std::string pastaDoDestinoDe(const std::string& destino, const std::string& conta);
std::string pastaDoDestino(const std::string& destino);

// A place offered for the second copy.
struct localCopia {
  std::string nome;
  std::string caminho;
};
// Cloud-drive folders of the user and removable drives that exist now, without repeats.
std::vector<localCopia> locaisSugeridos();
