#pragma once
// A file descriptor with one owner: closed exactly once, when the owner goes, unless fechar()
// was called first to learn whether the close worked (data written is only safe after that).
#include <unistd.h>

#include <cerrno>
#include <utility>

class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int fd) : fd_(fd) {}
  ~Descritor() { (void)fechar(); }
  Descritor(Descritor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Descritor& operator=(Descritor&& o) noexcept {
    if (this != &o) {
      (void)fechar();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor to a library that closes it; this one is empty after.
  int soltar() { return std::exchange(fd_, -1); }
  // Closes now: 0, or the errno of the failed close. Closing an empty one does nothing.
  int fechar() {
    int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_ = -1;
};
