/*
 * Wraps the Linux file calls in two families: one takes whole paths, the other a held folder plus
 * the name of one entry in it. A folder opened by path becomes a Diretorio, and the second family
 * resolves names against its descriptor, so it keeps acting on the same folder even if that is
 * renamed meanwhile. Entry names pass nomeValido before they reach the system. Failed opens and
 * changes leave their reason in errno.
 */
#include "base/arquivo_sistema.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/descritor.hpp"

int abrirArquivo(const std::string& caminho, int flags, int modo) { return ::open(caminho.c_str(), flags, modo); }

int substituirArquivo(const std::string& origem, const std::string& destino) {
  // Replaces an existing destino in one step, so readers see the old file or the new one; both
  // names must be on the same filesystem.
  return ::rename(origem.c_str(), destino.c_str());
}

int apagarArquivo(const std::string& caminho) { return ::unlink(caminho.c_str()); }

int criarUmaPasta(const std::string& caminho) { return ::mkdir(caminho.c_str(), 0700); }

void sincronizarPasta(const std::string& pasta) {
  // Flushes the folder's own entries, so that a finished rename or creation survives a power cut.
  // Best effort: a failure is not reported.
  if (Descritor dfd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) ::fsync(dfd.get());
}

// The file has no name and vanishes when its last descriptor closes, unless nomearSemNome links it
// first.
int abrirSemNomeEm(const std::string& pasta) { return ::open(pasta.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }

int nomearSemNome(int fd, const std::string& caminho) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the open file
  // itself. Fails with EEXIST when caminho is taken.
  return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, caminho.c_str(), AT_SYMLINK_FOLLOW);
}

bool ehOArquivo(int fd, const std::string& caminho) {
  struct stat aberto {}, nome {};
  // Inode numbers repeat across filesystems, so the device must match too. stat follows links, so
  // a link to the open file counts as that file.
  return ::fstat(fd, &aberto) == 0 && ::stat(caminho.c_str(), &nome) == 0 && aberto.st_ino == nome.st_ino &&
         aberto.st_dev == nome.st_dev;
}

bool mesmoArquivo(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_ino == y.st_ino && x.st_dev == y.st_dev;
}

// Widened before multiplying: 2 s and 5 ns give 2000000005.
int64_t modificadoNs(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

int64_t modificadoNsDoAberto(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? modificadoNs(st) : -1;
}

// Owns the descriptor: it is closed when the last shared pointer to this object goes.
struct DiretorioSistema {
  int fd;
  ~DiretorioSistema() { ::close(fd); }
};

namespace {
// Accepts a single entry name only: a '/' or ".." would lead the *at calls out of the held folder.
// Sets errno itself, as no system call runs after a refusal.
bool nomeValido(const std::string& nome) {
  if (nome.empty() || nome == "." || nome == ".." || nome.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

Diretorio aberta(int fd) {
  if (fd < 0) return {};
  return Diretorio(std::make_shared<const DiretorioSistema>(fd));
}

int fdDe(const Diretorio& p) { return p.sistema()->fd; }
}  // namespace

Diretorio abrirDiretorio(const std::string& caminho) {
  return aberta(::open(caminho.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Diretorio abrirDiretorioEm(const Diretorio& pasta, const std::string& nome) {
  if (!nomeValido(nome)) return {};
  return aberta(::openat(fdDe(pasta), nome.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int criarDiretorioEm(const Diretorio& pasta, const std::string& nome) {
  return nomeValido(nome) ? ::mkdirat(fdDe(pasta), nome.c_str(), 0700) : -1;
}

int nomesEm(const Diretorio& pasta, std::vector<std::string>& nomes) {
  // the listing reads through a descriptor of its own, leaving the held one's position alone
  int fd = ::openat(fdDe(pasta), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  // After fdopendir succeeds the stream owns fd and closedir closes it; only on failure is it
  // closed by hand.
  if (!d) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // readdir returns null both at the end and on an error, and only errno tells them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") nomes.emplace_back(n);
  }
  // Kept aside because closedir may change errno. After an error, nomes still holds the names read
  // so far.
  int erro = errno;
  ::closedir(d);
  errno = erro;
  return erro == 0 ? 0 : -1;
}

int infoEm(const Diretorio& pasta, const std::string& nome, InfoEntrada& info) {
  struct stat st {};
  // A link is described as itself, not its target. On failure info is left untouched.
  if (!nomeValido(nome) || ::fstatat(fdDe(pasta), nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  info.tipo = S_ISDIR(st.st_mode)   ? TipoEntrada::pasta
              : S_ISREG(st.st_mode) ? TipoEntrada::arquivo
              : S_ISLNK(st.st_mode) ? TipoEntrada::ligacao
                                    : TipoEntrada::desconhecido;
  info.tamanho = int64_t(st.st_size);
  info.modificadoNs = modificadoNs(st);
  return 0;
}

int abrirArquivoEm(const Diretorio& pasta, const std::string& nome, int flags, int modo) {
  return nomeValido(nome) ? ::openat(fdDe(pasta), nome.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, modo) : -1;
}

int apagarEm(const Diretorio& pasta, const std::string& nome, bool ehPasta) {
  // With AT_REMOVEDIR only an empty folder goes; without it a folder is refused.
  return nomeValido(nome) ? ::unlinkat(fdDe(pasta), nome.c_str(), ehPasta ? AT_REMOVEDIR : 0) : -1;
}

int renomearEm(const Diretorio& pasta, const std::string& de, const std::string& para) {
  if (!nomeValido(de) || !nomeValido(para)) return -1;
  return ::renameat(fdDe(pasta), de.c_str(), fdDe(pasta), para.c_str());
}

void sincronizarDiretorio(const Diretorio& pasta) { (void)::fsync(fdDe(pasta)); }

int sincronizarDiscoDe(const std::string& pasta) {
  Descritor d(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return d ? ::syncfs(d.get()) : -1;
}

int sincronizarArquivos(const std::vector<int>& fds) {
  std::vector<dev_t> feitos;
  for (int fd : fds) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    // One syncfs covers a whole filesystem, so descriptors on devices 8, 8 and 9 cost two calls.
    if (std::find(feitos.begin(), feitos.end(), st.st_dev) != feitos.end()) continue;
    if (::syncfs(fd) != 0) return -1;
    feitos.push_back(st.st_dev);
  }
  return 0;
}

int criarArquivoPrivado(const std::string& caminho) {
  // O_EXCL refuses any existing name, even a dangling link, so the file is always new.
  return ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// a hard link never replaces a name that is there
int publicarSemSubstituir(const std::string& origem, const std::string& destino) {
  return ::link(origem.c_str(), destino.c_str());
}
