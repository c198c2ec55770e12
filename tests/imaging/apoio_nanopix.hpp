#pragma once
// A NanoPix data folder made at test time: its database written by the sqlite3 tool, image files
// and .iosb files (FlatBuffers written by hand, compressed by the zstd tool).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/arquivo.hpp"
#include "tests/apoio/hora_arquivo.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/imaging/apoio_iosb.hpp"
#include "tests/imaging/apoio_sqlite.hpp"

namespace apoio {

inline void gravarArquivo(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string comprimirZstd(const std::string& dados) {
  std::string pasta = pastaTemporaria("np-zstd");
  gravarArquivo(pasta + "/cru", dados);
  auto s = rodar({"zstd", "-q", "-c", pasta + "/cru"});
  std::filesystem::remove_all(pasta);
  EXPECT_EQ(s.status, 0);
  return s.texto;
}

// A PNG's first bytes: the type test needs only its signature.
inline std::string pngPequeno() { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\x07'); }

struct PastaNanoPix {
  std::string raiz;  // the data folder ("PatientData")
  bool wal;          // writes stay in the log: no checkpoint when the tool closes
  std::string banco() const { return raiz + "/database/NanoPix.db3"; }

  explicit PastaNanoPix(const std::string& pai, bool wal = false) : raiz(pai + "/PatientData"), wal(wal) {
    std::filesystem::create_directories(raiz + "/database");
    sqlite3(banco(), std::string(wal ? "PRAGMA journal_mode=WAL;" : "") +
                         "CREATE TABLE Patient(pk TEXT, id TEXT, first_name TEXT, last_name TEXT, sex TEXT, "
                         "birthdate TEXT, social_id TEXT, phone TEXT, email TEXT, zipcode TEXT, address TEXT);"
                         "CREATE TABLE Study(pk INTEGER, patient_id TEXT, sop_instance_uid TEXT, image_name TEXT, "
                         "image_type TEXT, datetime TEXT, created_datetime TEXT, body_part_examined TEXT);",
            antes());
  }
  std::vector<std::string> antes() const {
    return wal ? std::vector<std::string>{".dbconfig no_ckpt_on_close on"} : std::vector<std::string>{};
  }
  void sql(const std::string& s) { sqlite3(banco(), s, antes()); }
  void arquivo(const std::string& rel, const std::string& bytes) { gravarArquivo(raiz + "/" + rel, bytes); }
  void iosb(const std::string& rel, const Iosb& x) { arquivo(rel, comprimirZstd(montar(x))); }

  // Every file below the folder with its bytes and modification time, to show nothing changed.
  std::map<std::string, std::pair<std::string, long long>> retrato() const {
    std::map<std::string, std::pair<std::string, long long>> r;
    for (auto& e : std::filesystem::recursive_directory_iterator(caminhoFs(raiz))) {
      if (!e.is_regular_file()) continue;
      std::string nome = textoDoCaminho(e.path());
      r[nome] = {lerTudo(nome), modificadoNsDe(nome)};
    }
    return r;
  }
};

}  // namespace apoio
