#include <windows.h>

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <ctime>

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
