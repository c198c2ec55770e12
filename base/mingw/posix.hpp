#pragma once
// The few POSIX names the shared code uses for files and time that MinGW-w64's C library lacks or
// spells otherwise. The Windows build gives this header to every source before its own includes.

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifdef __cplusplus
#include <cstdint>

// Windows handles are not inherited unless asked for; the other flags have no meaning there
#define O_CLOEXEC _O_NOINHERIT
#define O_NOFOLLOW 0
#define O_NONBLOCK 0
// a folder never opens as a file here: writers fall back to a named temporary file, and a
// folder's flush is skipped as one that could not be opened
#define O_DIRECTORY 0
#define O_TMPFILE 0

inline int fsync(int fd) { return _commit(fd); }
// no early start of a file's writeback here: the flush does all of it
#define SYNC_FILE_RANGE_WRITE 2
inline int sync_file_range(int, int64_t, int64_t, unsigned) { return 0; }
inline int lstat(const char* caminho, struct stat* st) { return stat(caminho, st); }
inline int mkdir(const char* caminho, int) { return _mkdir(caminho); }
inline time_t timegm(struct tm* t) { return _mkgmtime(t); }
inline struct tm* gmtime_r(const time_t* t, struct tm* r) { return gmtime_s(r, t) == 0 ? r : nullptr; }
// in the system's time zone with the rules of the instant's year (posix.cpp)
struct tm* localtime_r(const time_t* t, struct tm* r);
// a clearing of memory that the compiler may not leave out
void explicit_bzero(void* p, size_t n);
// a read at an offset that leaves the file position alone, as POSIX's
ssize_t pread(int fd, void* buf, size_t n, int64_t deslocamento);
// only the named fallback above calls it, and never succeeds here
inline int linkat(int, const char*, int, const char*, int) {
  errno = ENOSYS;
  return -1;
}
#define AT_FDCWD (-100)
// shutdown()'s directions, by Windows' own values
#define SHUT_WR 1
#define SHUT_RDWR 2
#define AT_SYMLINK_FOLLOW 0x400
// a closed socket gives an error here, never a signal: ignoring SIGPIPE is a no-op that signal()
// refuses with EINVAL
#define SIGPIPE 13

// POSIX modes have no meaning here: a file keeps the access list of its folder
inline int fchmod(int, int) { return 0; }
// flock's exclusive lock as Windows' whole-file lock, let go with the handle or the process
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
int flock(int fd, int operacao);
// temporary files of a UTF-8 template ending in "XXXXXX" and sufixo more bytes, created 0600
int mkostemps(char* modelo, int sufixo, int flags);
inline int mkostemp(char* modelo, int flags) { return mkostemps(modelo, 0, flags); }
inline int mkstemps(char* modelo, int sufixo) { return mkostemps(modelo, sufixo, 0); }
char* mkdtemp(char* modelo);
// the modification time of a UTF-8 path (the access time is left alone)
int utimensat(int pasta, const char* caminho, const struct timespec tempos[2], int flags);
int futimens(int fd, const struct timespec tempos[2]);
#endif
