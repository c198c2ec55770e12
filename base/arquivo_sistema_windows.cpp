#include "base/arquivo_sistema.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/mingw/utf16.hpp"

namespace {
int errnoDe(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      return EIO;
  }
}

int falhou() {
  errno = errnoDe(GetLastError());
  return -1;
}
}  // namespace

// the mode has no part: a new file inherits its folder's access list, the user's alone under the
// profile
int abrirArquivo(const std::string& caminho, int flags, int) {
  DWORD acesso = (flags & O_RDWR) ? GENERIC_READ | GENERIC_WRITE : (flags & O_WRONLY) ? GENERIC_WRITE : GENERIC_READ;
  DWORD criar = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL)) criar = CREATE_NEW;
  else if ((flags & O_CREAT) && (flags & O_TRUNC)) criar = CREATE_ALWAYS;
  else if (flags & O_CREAT) criar = OPEN_ALWAYS;
  else if (flags & O_TRUNC) criar = TRUNCATE_EXISTING;
  // sharing delete too: a file open here may be replaced or removed by another writer, as on Linux
  HANDLE h = CreateFileW(largo(caminho).c_str(), acesso, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, criar, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return falhou();
  int fd = _open_osfhandle(intptr_t(h), (flags & O_APPEND ? _O_APPEND : 0) | (acesso == GENERIC_READ ? _O_RDONLY : 0));
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

int substituirArquivo(const std::string& origem, const std::string& destino) {
  std::wstring de = largo(origem), para = largo(destino);
  // a scanner or indexer holding the target for a moment refuses the replace; it lets go soon
  for (int tentativa = 0;; ++tentativa) {
    if (MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD e = GetLastError();
    if (tentativa == 20 || (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION)) {
      errno = errnoDe(e);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int apagarArquivo(const std::string& caminho) { return DeleteFileW(largo(caminho).c_str()) ? 0 : falhou(); }

// the folder inherits the user's profile folder's access list: only its user and the system
int criarUmaPasta(const std::string& caminho) { return CreateDirectoryW(largo(caminho).c_str(), nullptr) ? 0 : falhou(); }

// MOVEFILE_WRITE_THROUGH already waited for the rename to reach the disk
void sincronizarPasta(const std::string&) {}

int abrirSemNomeEm(const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}

int nomearSemNome(int, const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}

int64_t modificadoNs(const struct stat& st) { return int64_t(st.st_mtime) * 1000000000; }
