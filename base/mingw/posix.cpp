#include <windows.h>

#include <cerrno>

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
