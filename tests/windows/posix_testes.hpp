#pragma once
// POSIX names the tests use that Windows lacks, given to every test source of the Windows build.
// Starting a Linux peer (a tool, tavik-nuvem, a stand-in service), fork and other users have no
// form here: those calls fail, and the tests that need them are listed in pular.txt.
#include <winsock2.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <string>

#ifdef __cplusplus
#define environ _environ

#define SIGKILL 9
#define WNOHANG 1
#define WIFEXITED(s) (((s) & 0x7f) == 0)
#define WEXITSTATUS(s) (((s) >> 8) & 0xff)
#define WIFSIGNALED(s) (((s) & 0x7f) != 0)
#define WTERMSIG(s) ((s) & 0x7f)

// a DNS host name's length, the bound of what gethostname gives
#define HOST_NAME_MAX 255

typedef int uid_t;
typedef int gid_t;
struct posix_spawn_file_actions_t {};

inline int fork() { return errno = ENOSYS, -1; }
inline pid_t waitpid(pid_t, int*, int) { return errno = ECHILD, -1; }
inline int kill(pid_t, int) { return errno = ESRCH, -1; }
// only a forked child waits here or asks for its parent, and no child is ever forked
inline int pause() { return errno = EINTR, -1; }
inline pid_t getppid() { return 1; }
// a thread's id; what Linux tells of it in /proc has no form here
inline pid_t gettid() { return pid_t(::GetCurrentThreadId()); }
// no process tree to adopt: the programs these tests would start cannot be spawned here
#define PR_SET_CHILD_SUBREAPER 36
inline int prctl(int, unsigned long) { return errno = EINVAL, -1; }
inline int poll(pollfd*, unsigned long, int) { return errno = ENOSYS, -1; }
inline int posix_spawn_file_actions_init(posix_spawn_file_actions_t*) { return 0; }
inline int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t*) { return 0; }
inline int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t*, int, int) { return 0; }
inline int posix_spawn_file_actions_addclose(posix_spawn_file_actions_t*, int) { return 0; }
inline int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t*, int, const char*, int, int) { return 0; }
inline int posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const void*, char* const*, char* const*) {
  return ENOSYS;
}
inline int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*, const void*, char* const*, char* const*) {
  return ENOSYS;
}
// no user here is the administrator that tests which drop to another user need
inline uid_t geteuid() { return 1000; }
inline int setuid(uid_t) { return errno = EPERM, -1; }
inline int setgid(gid_t) { return errno = EPERM, -1; }
// a path's wide name, as std::filesystem gives it here; owners belong to access lists
inline int lchown(const wchar_t*, uid_t, gid_t) { return errno = EPERM, -1; }
// no named pipe lives among the files here
inline int mkfifo(const char*, int) { return errno = ENOSYS, -1; }
inline int pipe(int fd[2]) { return _pipe(fd, 65536, _O_BINARY); }
inline int pipe2(int fd[2], int) { return _pipe(fd, 65536, _O_BINARY | _O_NOINHERIT); }
inline int setenv(const char* k, const char* v, int) { return _putenv_s(k, v); }
inline int unsetenv(const char* k) { return _putenv_s(k, ""); }
// a symbolic link (a reparse point), to a folder when the target is one; the C++ library's own
// has no form here. UTF-8 names, as the program's.
inline int symlink(const char* alvo, const char* nome) {
  auto largo = [](const char* s) {
    wchar_t w[1024] = {};
    ::MultiByteToWideChar(CP_UTF8, 0, s, -1, w, 1023);
    return std::wstring(w);
  };
  std::wstring a = largo(alvo), n = largo(nome);
  DWORD atr = ::GetFileAttributesW(a.c_str());
  DWORD flags = 0x2;  // no administrator needed where developer mode allows it
  if (atr != INVALID_FILE_ATTRIBUTES && (atr & FILE_ATTRIBUTE_DIRECTORY)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  // a system that answers yes and makes nothing (Wine) counts as one that cannot
  if (::CreateSymbolicLinkW(n.c_str(), a.c_str(), flags)) {
    DWORD feito = ::GetFileAttributesW(n.c_str());
    if (feito != INVALID_FILE_ATTRIBUTES && (feito & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  }
  return errno = ENOSYS, -1;
}
#endif
