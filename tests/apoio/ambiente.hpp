#pragma once
// Environment variables changed for one test and put back as they were when it ends: a member
// of the test's fixture, or a local of the test.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace apoio {

class Variaveis {
 public:
  Variaveis() = default;
  // Each name with its value; nullopt takes the variable away.
  Variaveis(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
    for (const auto& [k, v] : vars) v ? definir(k, *v) : tirar(k);
  }
  Variaveis(const Variaveis&) = delete;
  Variaveis& operator=(const Variaveis&) = delete;
  ~Variaveis() {
    for (const auto& [k, v] : antes_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }

  void definir(const std::string& k, const std::string& v) {
    guardar(k);
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  void tirar(const std::string& k) {
    guardar(k);
    ::unsetenv(k.c_str());
  }

 private:
  void guardar(const std::string& k) {
    if (antes_.contains(k)) return;
    const char* v = std::getenv(k.c_str());
    antes_[k] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> antes_;
};

}  // namespace apoio
