#include "base/arquivo_sistema.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <chrono>
#include <memory>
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
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

int falhou() {
  errno = errnoDe(GetLastError());
  return -1;
}

// The CreateFileW of open(2)'s flags, with more attributes and a security description.
int abrirComo(const std::wstring& caminho, int flags, DWORD atributos, SECURITY_ATTRIBUTES* seguranca) {
  DWORD acesso = (flags & O_RDWR) ? GENERIC_READ | GENERIC_WRITE : (flags & O_WRONLY) ? GENERIC_WRITE : GENERIC_READ;
  DWORD criar = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL)) criar = CREATE_NEW;
  else if ((flags & O_CREAT) && (flags & O_TRUNC)) criar = CREATE_ALWAYS;
  else if (flags & O_CREAT) criar = OPEN_ALWAYS;
  else if (flags & O_TRUNC) criar = TRUNCATE_EXISTING;
  // sharing delete too: a file open here may be replaced or removed by another writer, as on Linux
  HANDLE h = CreateFileW(caminho.c_str(), acesso, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, seguranca,
                         criar, FILE_ATTRIBUTE_NORMAL | atributos, nullptr);
  if (h == INVALID_HANDLE_VALUE) return falhou();
  // a reparse point opened as itself is refused, as open(2) refuses a link with O_NOFOLLOW
  BY_HANDLE_FILE_INFORMATION info;
  if ((atributos & FILE_FLAG_OPEN_REPARSE_POINT) &&
      (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    errno = ELOOP;
    return -1;
  }
  int fd = _open_osfhandle(intptr_t(h), (flags & O_APPEND ? _O_APPEND : 0) | (acesso == GENERIC_READ ? _O_RDONLY : 0));
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}
}  // namespace

// the mode has no part: a new file inherits its folder's access list, the user's alone under the
// profile
int abrirArquivo(const std::string& caminho, int flags, int) { return abrirComo(largo(caminho), flags, 0, nullptr); }

namespace {
int substituirLargo(const std::wstring& de, const std::wstring& para) {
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
}  // namespace

int substituirArquivo(const std::string& origem, const std::string& destino) {
  return substituirLargo(largo(origem), largo(destino));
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

// The folder's handle keeps it (and, through the parent it holds, every folder above it up to the
// one opened by path) from being renamed or removed: a path built from them names the same folders
// while they are held, and a reparse point cannot take one's place.
struct DiretorioSistema {
  HANDLE h;
  std::wstring caminho;
  std::shared_ptr<const DiretorioSistema> pai;
  ~DiretorioSistema() { CloseHandle(h); }
};

namespace {
// one entry's name: the system would read a separator or a stream's ':' as more than a name, and
// drops a trailing dot or space (".. " would reach the folder above)
bool nomeValido(const std::string& nome) {
  if (nome.empty() || nome == "." || nome == ".." || nome.find_first_of("/\\:") != std::string::npos ||
      nome.back() == '.' || nome.back() == ' ') {
    errno = EINVAL;
    return false;
  }
  return true;
}

std::wstring caminhoEm(const Diretorio& pasta, const std::string& nome) {
  return pasta.sistema()->caminho + L"\\" + largo(nome);
}

Diretorio abrirDiretorioComo(std::wstring caminho, DWORD atributos, std::shared_ptr<const DiretorioSistema> pai) {
  HANDLE h = CreateFileW(caminho.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | atributos, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    falhou();
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info;
  int erro = !GetFileInformationByHandle(h, &info)                            ? EIO
             : (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)         ? ELOOP
             : !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)            ? ENOTDIR
                                                                              : 0;
  if (erro != 0) {
    CloseHandle(h);
    errno = erro;
    return {};
  }
  while (caminho.size() > 1 && (caminho.back() == L'\\' || caminho.back() == L'/')) caminho.pop_back();
  return Diretorio(std::make_shared<const DiretorioSistema>(h, std::move(caminho), std::move(pai)));
}

int64_t nanosDe(FILETIME t) {
  // 100 ns steps since 1601
  int64_t passos = int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (passos - 116444736000000000) * 100;
}
}  // namespace

// stat keeps whole seconds here; the file's own time has steps of 100 ns
int64_t modificadoNsDoAberto(int fd) {
  FILETIME escrita;
  if (!GetFileTime(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), nullptr, nullptr, &escrita)) {
    errno = errnoDe(GetLastError());
    return -1;
  }
  return nanosDe(escrita);
}

// the folder named by path may itself be a junction (a profile moved to another disk): followed
Diretorio abrirDiretorio(const std::string& caminho) { return abrirDiretorioComo(largo(caminho), 0, nullptr); }

Diretorio abrirDiretorioEm(const Diretorio& pasta, const std::string& nome) {
  if (!nomeValido(nome)) return {};
  return abrirDiretorioComo(caminhoEm(pasta, nome), FILE_FLAG_OPEN_REPARSE_POINT, pasta.sistema());
}

int criarDiretorioEm(const Diretorio& pasta, const std::string& nome) {
  if (!nomeValido(nome)) return -1;
  return CreateDirectoryW(caminhoEm(pasta, nome).c_str(), nullptr) ? 0 : falhou();
}

int nomesEm(const Diretorio& pasta, std::vector<std::string>& nomes) {
  WIN32_FIND_DATAW f;
  HANDLE h = FindFirstFileExW((pasta.sistema()->caminho + L"\\*").c_str(), FindExInfoBasic, &f,
                              FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return falhou();
  do {
    std::wstring_view n = f.cFileName;
    if (n != L"." && n != L"..") nomes.push_back(estreito(n));
  } while (FindNextFileW(h, &f));
  DWORD e = GetLastError();
  FindClose(h);
  if (e == ERROR_NO_MORE_FILES) return 0;
  errno = errnoDe(e);
  return -1;
}

// the attributes of a reparse point are its own: nothing is followed
int infoEm(const Diretorio& pasta, const std::string& nome, InfoEntrada& info) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!nomeValido(nome)) return -1;
  if (!GetFileAttributesExW(caminhoEm(pasta, nome).c_str(), GetFileExInfoStandard, &d)) return falhou();
  info.tipo = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TipoEntrada::ligacao
              : (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? TipoEntrada::pasta
              : (d.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)      ? TipoEntrada::desconhecido
                                                                  : TipoEntrada::arquivo;
  info.tamanho = int64_t((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
  info.modificadoNs = nanosDe(d.ftLastWriteTime);
  return 0;
}

int abrirArquivoEm(const Diretorio& pasta, const std::string& nome, int flags, int) {
  if (!nomeValido(nome)) return -1;
  return abrirComo(caminhoEm(pasta, nome), flags, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// DeleteFileW and RemoveDirectoryW take a reparse point away itself; a folder's reparse point
// (a junction) goes as a folder
int apagarEm(const Diretorio& pasta, const std::string& nome, bool ehPasta) {
  if (!nomeValido(nome)) return -1;
  std::wstring c = caminhoEm(pasta, nome);
  if (ehPasta) return RemoveDirectoryW(c.c_str()) ? 0 : falhou();
  if (DeleteFileW(c.c_str())) return 0;
  DWORD e = GetLastError();
  DWORD a = GetFileAttributesW(c.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) && (a & FILE_ATTRIBUTE_DIRECTORY))
    return RemoveDirectoryW(c.c_str()) ? 0 : falhou();
  errno = errnoDe(e);
  return -1;
}

int renomearEm(const Diretorio& pasta, const std::string& de, const std::string& para) {
  if (!nomeValido(de) || !nomeValido(para)) return -1;
  return substituirLargo(caminhoEm(pasta, de), caminhoEm(pasta, para));
}

// renames are written through already
void sincronizarDiretorio(const Diretorio&) {}

// Windows flushes a whole volume only through its handle, which takes an administrator: the
// writers here flush each file before closing it and rename with write-through instead
int sincronizarDiscoDe(const std::string&) { return 0; }

int sincronizarArquivos(const std::vector<int>& fds) {
  for (int fd : fds)
    if (::_commit(fd) != 0) return -1;
  return 0;
}

int criarArquivoPrivado(const std::string& caminho) {
  // an access list of one entry, this user's, protected from the folder's inherited entries
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return falhou();
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::vector<unsigned char> usuario(n ? n : 1);
  bool ok = GetTokenInformation(token, TokenUser, usuario.data(), n, &n);
  DWORD erro = GetLastError();
  CloseHandle(token);
  if (!ok) {
    errno = errnoDe(erro);
    return -1;
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(usuario.data())->User.Sid;
  std::vector<unsigned char> lista(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  PACL acl = reinterpret_cast<PACL>(lista.data());
  SECURITY_DESCRIPTOR sd;
  if (!InitializeAcl(acl, DWORD(lista.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return falhou();
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  return abrirComo(largo(caminho), O_WRONLY | O_CREAT | O_EXCL, 0, &sa);
}

// a move without replacing keeps the file's own access list and fails where the name is taken
int publicarSemSubstituir(const std::string& origem, const std::string& destino) {
  return MoveFileExW(largo(origem).c_str(), largo(destino).c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : falhou();
}

namespace {
// The volume and file index of what the path names now.
bool identidade(const std::string& caminho, BY_HANDLE_FILE_INFORMATION& i) {
  HANDLE h = ::CreateFileW(largo(caminho).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool lido = ::GetFileInformationByHandle(h, &i);
  ::CloseHandle(h);
  return lido;
}

bool mesmaIdentidade(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}
}  // namespace

bool ehOArquivo(int fd, const std::string& caminho) {
  auto aberto = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION a{}, n{};
  if (aberto == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(aberto, &a)) return false;
  return identidade(caminho, n) && mesmaIdentidade(a, n);
}

bool mesmoArquivo(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return identidade(a, x) && identidade(b, y) && mesmaIdentidade(x, y);
}
