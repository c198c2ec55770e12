#include <windows.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>

#include "base/arquivo_sistema.hpp"
#include "base/mingw/utf16.hpp"

// Files open in binary mode unless asked otherwise, as on Linux: the C library's text mode would
// turn "\n" into "\r\n" on the way out and stop reading at a byte 0x1A. Set before main, before
// any file opens; this object is always linked (localtime_r below).
[[maybe_unused]] static const bool binario = [] { return (*__p__fmode() = _O_BINARY) != 0; }();

ssize_t pread(int fd, void* buf, size_t n, int64_t deslocamento) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED ov{};
  ov.Offset = DWORD(uint64_t(deslocamento) & 0xffffffffu);
  ov.OffsetHigh = DWORD(uint64_t(deslocamento) >> 32);
  DWORD lidos = 0;
  DWORD pedir = n > 0x7fffffff ? 0x7fffffff : DWORD(n);
  // the offset travels in the request: threads that share the descriptor do not race on a seek
  if (!ReadFile(h, buf, pedir, &lidos, &ov)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return ssize_t(lidos);
}

// The C library's localtime reads a TZ variable, which a Unix-like shell on Windows sets to a zone
// name it would misread as a rule of its own; Windows' own zone is the user's.
struct tm* localtime_r(const time_t* t, struct tm* r) {
  ULARGE_INTEGER u;
  u.QuadPart = uint64_t(*t) * 10000000ULL + 116444736000000000ULL;
  FILETIME ft{u.LowPart, u.HighPart};
  SYSTEMTIME utc, local;
  if (*t < 0 || !FileTimeToSystemTime(&ft, &utc)) return nullptr;
  DYNAMIC_TIME_ZONE_INFORMATION dz;
  TIME_ZONE_INFORMATION z;
  if (GetDynamicTimeZoneInformation(&dz) == TIME_ZONE_ID_INVALID || !GetTimeZoneInformationForYear(utc.wYear, &dz, &z))
    GetTimeZoneInformation(&z);
  if (!SystemTimeToTzSpecificLocalTime(&z, &utc, &local)) return nullptr;
  static constexpr int antes[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int ano = local.wYear;
  bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  *r = {};
  r->tm_year = ano - 1900;
  r->tm_mon = local.wMonth - 1;
  r->tm_mday = local.wDay;
  r->tm_hour = local.wHour;
  r->tm_min = local.wMinute;
  r->tm_sec = local.wSecond;
  r->tm_wday = local.wDayOfWeek;
  r->tm_yday = antes[r->tm_mon] + (bissexto && r->tm_mon > 1) + local.wDay - 1;
  // summer time when the offset from UTC is not the standard one
  long long deslocamento = (long long)(_mkgmtime(r)) - *t;
  r->tm_isdst = deslocamento != -60LL * (z.Bias + z.StandardBias);
  return r;
}

int flock(int fd, int operacao) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return errno = EBADF, -1;
  OVERLAPPED ov{};
  if (operacao & LOCK_UN) return UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &ov) ? 0 : (errno = EINVAL, -1);
  DWORD modo = (operacao & LOCK_EX ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (operacao & LOCK_NB ? LOCKFILE_FAIL_IMMEDIATELY : 0);
  if (LockFileEx(h, modo, 0, MAXDWORD, MAXDWORD, &ov)) return 0;
  errno = GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : EIO;
  return -1;
}

namespace {
// fills the template's six X before the suffix with random letters; false when it has none
bool sortearNome(char* modelo, int sufixo) {
  size_t n = strlen(modelo);
  if (n < size_t(sufixo) + 6) return false;
  char* x = modelo + n - sufixo - 6;
  if (std::string_view(x, 6) != "XXXXXX") return false;
  static constexpr char letras[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 gerador{std::random_device{}()};
  for (int i = 0; i < 6; ++i) x[i] = letras[gerador() % (sizeof letras - 1)];
  return true;
}
}  // namespace

int mkostemps(char* modelo, int sufixo, int flags) {
  std::string original = modelo;
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    memcpy(modelo, original.data(), original.size());
    if (!sortearNome(modelo, sufixo)) return errno = EINVAL, -1;
    int fd = abrirArquivo(modelo, O_RDWR | O_CREAT | O_EXCL | flags);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return errno = EEXIST, -1;
}

char* mkdtemp(char* modelo) {
  std::string original = modelo;
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    memcpy(modelo, original.data(), original.size());
    if (!sortearNome(modelo, 0)) return errno = EINVAL, nullptr;
    if (criarUmaPasta(modelo) == 0) return modelo;
    if (errno != EEXIST) return nullptr;
  }
  return errno = EEXIST, nullptr;
}

namespace {
int definirTempo(HANDLE h, const struct timespec tempos[2]) {
  // the second is the modification time; UTIME_NOW and UTIME_OMIT are not used here
  uint64_t t = uint64_t(tempos[1].tv_sec) * 10000000ULL + uint64_t(tempos[1].tv_nsec) / 100 + 116444736000000000ULL;
  FILETIME ft{DWORD(t), DWORD(t >> 32)};
  return SetFileTime(h, nullptr, nullptr, &ft) ? 0 : (errno = EIO, -1);
}
}  // namespace

int utimensat(int, const char* caminho, const struct timespec tempos[2], int) {
  HANDLE h = CreateFileW(largo(caminho).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errno = ENOENT, -1;
  int r = definirTempo(h, tempos);
  CloseHandle(h);
  return r;
}

int futimens(int fd, const struct timespec tempos[2]) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return errno = EBADF, -1;
  return definirTempo(h, tempos);
}

// '*' and '?' only, which is all the program's patterns use; a name's '/' is an ordinary byte
int fnmatch(const char* padrao, const char* nome, int) {
  const char *p = padrao, *n = nome, *estrela = nullptr, *volta = nullptr;
  while (*n) {
    if (*p == '?' || (*p && *p != '*' && *p == *n)) {
      ++p, ++n;
    } else if (*p == '*') {
      estrela = p++;
      volta = n;
    } else if (estrela) {
      p = estrela + 1;
      n = ++volta;
    } else {
      return FNM_NOMATCH;
    }
  }
  while (*p == '*') ++p;
  return *p ? FNM_NOMATCH : 0;
}

void explicit_bzero(void* p, size_t n) { ::SecureZeroMemory(p, n); }
