#pragma once
// Local backups: the backup documents the page posts, kept byte for byte as one file a day,
// pruned, and the password-protected ones copied to a second folder the user chose. The program
// never opens a backup: it checks that the bytes are one JSON value and reads the format word
// in the first 200 bytes.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/copias_json.hpp"
#include "base/erro.hpp"
#include "base/trava_ordenada.hpp"

class Roteador;

inline constexpr std::string_view copiaGrandeDemais =
    "a cópia ficou grande demais e não foi gravada; as cópias anteriores continuam guardadas";
inline constexpr std::string_view copiaInvalida = "cópia inválida";
inline constexpr std::string_view copiaIncompleta =
    "a cópia chegou incompleta e não foi gravada; as cópias anteriores continuam guardadas";
inline constexpr std::string_view copiaNaoProtegida =
    "a cópia não foi para a segunda pasta porque não está protegida pela senha";

// Storing a received backup, pruning its folder and the second copy; taken before copiasTrava.
extern TravaOrdenada backupTrava;
// Reads and writes of "copias.json", the second copy and the choice of a destination.
extern TravaOrdenada copiasTrava;

// The largest backup the page may post: "TAVIK_LIMITE_COPIA" in decimal bytes, read once;
// 2 GiB when missing, unreadable or below 1.
long long limiteCopia();

// Streams a posted backup into ".copia-*.tmp" in the folder while the checker reads it;
// returns the temporary file, or the error (status 413, 400 or 500) with the file removed.
Resultado<std::string> receberCopia(const std::string& pasta, const FonteBytes& corpo, long long limite);
// Gives the temporary file the day's name, replacing the day's earlier backup, and prunes.
Resultado<std::string> guardarCopiaPronta(const std::string& pasta, const std::string& temporario);
// The folder + "tavik-" + today's local date + ".json".
std::string copiaDoDia(const std::string& pasta);

// Of these backup files, the ones to delete: the 14 newest stay, then the newest of each of up
// to 8 older ISO weeks that no kept file covers. Names that are no date are left alone.
std::vector<std::string> copiasPodar(const std::vector<std::string>& caminhos);
void podarCopias(const std::string& pasta);
// The folder's files named like backups ("tavik-????-??-??.json").
std::vector<std::string> copiasNaPasta(const std::string& pasta);

// Up to the first 200 bytes of a file; a shorter file is no error.
Resultado<std::string> cabecalhoCopia(const std::string& caminho);
// The same of a file already open, read from its start whatever its position.
Resultado<std::string> cabecalhoCopia(int fd, const std::string& caminho);
// The header holds the protected format word with its quotes.
bool copiaProtegida(std::string_view cabecalho);

// Copies a file into the folder through a temporary file, then guardarCopiaPronta.
Resultado<std::string> copiarCopiaPara(const std::string& pasta, const std::string& origem);
// The second copy of a stored backup, its outcome recorded in "copias.json" of the data folder.
void segundaCopia(const std::string& final, const std::string& pastaDados, const std::string& conta);
// Removes ".copia-*.tmp" files more than 6 hours old.
void limparTemporariosCopia(const std::string& pasta);

// "copias.json" of an account data folder.
struct copiasCfg {
  std::string destino;  // the folder chosen for the second copy; empty: none
  std::string ultima;   // local date and time of the last second copy, "YYYY-MM-DDTHH:MM"
  std::string erro;     // why the last second copy failed
};
copiasCfg lerCopiasCfgEm(const std::string& pastaDados);
Resultado<void> gravarCopiasCfgEm(const std::string& pastaDados, const copiasCfg& cfg);
copiasCfg lerCopiasCfg();
Resultado<void> gravarCopiasCfg(const copiasCfg& cfg);

// POST "/backup".
void backupRota(Roteador& r);
// "/copias/estado", "/copias/destino", "/copias/lista", "/copias/arquivo", "/copias/apagar-abertas".
void copiasRotas(Roteador& r);
