#pragma once
// The file calls whose form differs between systems, behind base's file helpers. Paths are UTF-8
// on every system; errors come back as errno values.
#include <sys/stat.h>

#include <cstdint>
#include <string>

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
// The modification time stat saw, in nanoseconds since 1970 (whole seconds where the system's
// stat keeps no finer time).
int64_t modificadoNs(const struct stat& st);
