#pragma once
// The file calls whose form differs between systems, behind base's file helpers. Paths are UTF-8
// on every system; errors come back as errno values.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/pasta_listar.hpp"

// open(2) of the path, with open's flags and mode; -1 and errno on failure. On Windows the file
// is binary and may be renamed or removed while open, as on Linux.
int abrirArquivo(const std::string& caminho, int flags, int modo = 0600);
// Puts origem in destino's place, replacing it, as one step that is on the disk when it returns;
// 0, or -1 and errno.
int substituirArquivo(const std::string& origem, const std::string& destino);
int apagarArquivo(const std::string& caminho);
// One folder, mode 0700; 0, or -1 and errno (EEXIST when it is there).
int criarUmaPasta(const std::string& caminho);
// Makes the folder's entries (a rename into it) durable; best effort.
void sincronizarPasta(const std::string& pasta);
// A file in the folder with no name yet (a crash leaves nothing), and its naming once written:
// -1 and errno where the system has no such file.
int abrirSemNomeEm(const std::string& pasta);
int nomearSemNome(int fd, const std::string& caminho);
// True when the open file fd is the one the path names now (the same volume and file index; on
// Windows stat and fstat fill their device fields differently and give no inode).
bool ehOArquivo(int fd, const std::string& caminho);
// True when both paths name one file (as ehOArquivo, for two names).
bool mesmoArquivo(const std::string& a, const std::string& b);
// The modification time stat saw, in nanoseconds since 1970 (whole seconds where the system's
// stat keeps no finer time).
int64_t modificadoNs(const struct stat& st);
// The open file's modification time in nanoseconds since 1970, as finely as the file system keeps
// it; -1 and errno on failure.
int64_t modificadoNsDoAberto(int fd);

// A folder held open, whose entries are then named relative to it: a link (a reparse point on
// Windows) met on the way is never followed, and a folder on the way cannot be swapped for one
// while it is held. Copies share the one opening; it closes with the last.
struct DiretorioSistema;
class Diretorio {
 public:
  Diretorio() = default;
  explicit Diretorio(std::shared_ptr<const DiretorioSistema> p) : p_(std::move(p)) {}
  explicit operator bool() const { return p_ != nullptr; }
  const std::shared_ptr<const DiretorioSistema>& sistema() const { return p_; }

 private:
  std::shared_ptr<const DiretorioSistema> p_;
};

// The names below are one entry of the folder: empty, ".", "..", or a name with a separator (or,
// on Windows, a stream's ':' or a trailing dot or space) are refused with EINVAL. Failures leave
// errno set.

// The folder at the path (links in the path itself are followed, as open(2) does).
Diretorio abrirDiretorio(const std::string& caminho);
// A folder inside the open one; a link there fails (ELOOP or ENOTDIR) instead of being followed.
Diretorio abrirDiretorioEm(const Diretorio& pasta, const std::string& nome);
// One folder inside the open one, mode 0700; 0, or -1 and errno (EEXIST when something is there).
int criarDiretorioEm(const Diretorio& pasta, const std::string& nome);
// The entries' names but "." and "..", in the system's order; -1 and errno when the listing could
// not be read to its end (the names read so far stay in nomes).
int nomesEm(const Diretorio& pasta, std::vector<std::string>& nomes);
// An entry as it is, a link as a link: its kind, size and modification time.
struct InfoEntrada {
  TipoEntrada tipo = TipoEntrada::desconhecido;
  int64_t tamanho = 0;
  int64_t modificadoNs = 0;
};
int infoEm(const Diretorio& pasta, const std::string& nome, InfoEntrada& info);
// open(2) of a file inside the open folder with open's flags; a link at the name is never
// followed (ELOOP, or EEXIST with O_EXCL).
int abrirArquivoEm(const Diretorio& pasta, const std::string& nome, int flags, int modo = 0600);
// Removes the entry (a link itself, never what it points to); an empty folder when ehPasta is set.
int apagarEm(const Diretorio& pasta, const std::string& nome, bool ehPasta = false);
// Renames de to para inside the open folder, replacing whatever para names (a link included) as
// one step.
int renomearEm(const Diretorio& pasta, const std::string& de, const std::string& para);
// Makes the open folder's entries durable; best effort.
void sincronizarDiretorio(const Diretorio& pasta);
// Writes everything of the file system holding the folder to its disk; 0, or -1 and errno.
int sincronizarDiscoDe(const std::string& pasta);
// Makes what was written to the open files durable, all in one go where the system can (Linux:
// one flush of each file system they are on, where a flush per file waits on the disk once per
// file); 0, or -1 and errno.
int sincronizarArquivos(const std::vector<int>& fds);

// A new file that only this system user may read or write (on Windows an access list of the user
// alone, not inherited from the folder), created exclusively and opened for writing.
int criarArquivoPrivado(const std::string& caminho);
// Gives the written file origem the name destino unless destino exists (-1 and EEXIST then);
// origem may keep or lose its own name.
int publicarSemSubstituir(const std::string& origem, const std::string& destino);
