#pragma once
// Update-signing keys and signatures made by the real ssh-keygen, for the update tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../apoio/processo.hpp"
#include "../apoio/rodar.hpp"

namespace assinatura_ssh {

// Runs a command line in a test; the exit status.
inline int correr(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

inline void gravar(const std::string& caminho, const std::string& bytes) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Key pairs in a folder of their own: "<nome>" (private) and "<nome>.pub".
struct Chaves {
  std::string pasta = apoio::pastaTemporaria("chaves-ssh");

  std::string privada(const std::string& nome, const std::string& tipo = "ed25519") {
    std::string arq = pasta + "/" + nome;
    if (!std::filesystem::exists(arq)) {
      EXPECT_EQ(correr("ssh-keygen -q -t " + tipo + " -N '' -C " + nome + " -f " + arq), 0);
    }
    return arq;
  }
  std::string publica(const std::string& nome, const std::string& tipo = "ed25519") {
    std::string linha = apoio::lerTudo(privada(nome, tipo) + ".pub");
    while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.pop_back();
    return linha;
  }

  // The armoured signature of the bytes by the key, for the namespace.
  std::string assinar(const std::string& nome, const std::string& ns, const std::string& bytes,
                      const std::string& hashAlg = "sha512") {
    std::string msg = pasta + "/mensagem";
    gravar(msg, bytes);
    std::filesystem::remove(msg + ".sig");
    EXPECT_EQ(correr("ssh-keygen -Y sign -O hashalg=" + hashAlg + " -f " + privada(nome) + " -n " + ns +
                     " " + msg),
              0);
    return apoio::lerTudo(msg + ".sig");
  }
  std::string assinarArquivo(const std::string& nome, const std::string& ns, const std::string& arq) {
    return assinar(nome, ns, apoio::lerTudo(arq));
  }

  // ssh-keygen's own verdict: the signature over the bytes, by a signer whose key is `confiavel`.
  bool sshAceita(const std::string& confiavel, const std::string& ns, const std::string& bytes,
                 const std::string& assinatura) {
    gravar(pasta + "/permitidos", "tavik " + publica(confiavel) + "\n");
    gravar(pasta + "/conferir", bytes);
    gravar(pasta + "/conferir.sig", assinatura);
    return correr("ssh-keygen -Y verify -f " + pasta + "/permitidos -I tavik -n " + ns + " -s " + pasta +
                  "/conferir.sig < " + pasta + "/conferir") == 0;
  }

  // The fingerprint as ssh-keygen prints it.
  std::string digital(const std::string& nome) {
    auto r = apoio::rodar({"ssh-keygen", "-l", "-E", "sha256", "-f", privada(nome) + ".pub"});
    EXPECT_EQ(r.status, 0);
    const std::string& t = r.texto;
    auto ini = t.find("SHA256:");
    return ini == std::string::npos ? "" : t.substr(ini, t.find(' ', ini) - ini);
  }
};

}  // namespace assinatura_ssh
