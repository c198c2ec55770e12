#pragma once
// A SOPRO Imaging image folder made at test time: the patient list in UTF-16LE and the
// acquisition lists in Latin-1, both encoded by iconv, and small image files.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/arquivo.hpp"
#include "tests/apoio/hora_arquivo.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

// The UTF-8 text in another encoding, as iconv writes it.
inline std::string iconvPara(const std::string& codificacao, const std::string& texto) {
  std::string pasta = pastaTemporaria("sopro-iconv");
  std::ofstream(pasta + "/t", std::ios::binary) << texto;
  auto s = rodar({"iconv", "-f", "UTF-8", "-t", codificacao, pasta + "/t"});
  std::filesystem::remove_all(pasta);
  EXPECT_EQ(s.status, 0);
  return s.texto;
}

inline void gravarBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The patient list: a byte-order mark, CR LF and LF lines, a lone surrogate and an odd last byte.
inline std::string listaPacientes() {
  return "\xFF\xFE" +
         iconvPara("UTF-16LE",
                   "1;Ana;Silva;14/07/1985\r\n12;Fulano;Beltrano;31/02/1980\n0;X;Y\n7;;Sicrano\n"
                   "8; Zé ;Ninguém;01/01/1800\n9;;\n-3;Neg;A\n3;Velho;Nome\n3;Caio;Souza;5/6/1990\n5;Lu") +
         std::string("\x00\xD8", 2) + iconvPara("UTF-16LE", ";Souza\n") + "A";
}

inline std::string pngBytes() { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\x07'); }
inline std::string jpegBytes() { return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(20, 'j'); }
inline std::string bmpBytes() { return "BM" + std::string(30, 'b'); }

struct PastaSopro {
  std::string pai, raiz;

  explicit PastaSopro(const std::string& p) : pai(p), raiz(p + "/Images SOPRO-Imaging") {
    gravarBytes(raiz + "/PATFILE.IDX", listaPacientes());
    // 2024 in CR LF lines, 2025 in LF lines; the first line of 2025 repeats one of 2024
    gravarBytes(raiz + "/ACQ2024.IDX",
                iconvPara("LATIN1",
                          "0315-0942; Sensor Á ;a;b;c;d;e;f;1;D:\\Images SOPRO-Imaging\\2024\\03\\img.jpg\r\n"
                          "0316-0942;S;a;b;c;d;e;1;curto.jpg\r\n"
                          "0317-0942;S;a;b;c;d;e;f;1;x\\raio.TIF\r\n"
                          "0318-0942;S;a;b;c;d;e;f;0;zero.png\r\n"
                          "0401-1000;S;a;b;c;d;e;f;12;C:\\Outro\\dup\\A\\foto.png\r\n"
                          "0402-1000;S;a;b;c;d;e;f;12;C:\\Outro\\dup\\Z\\foto.png\r\n"
                          "0403-1000;S;a;b;c;d;e;f;12;..\\..\\segredo.jpg\r\n"
                          "0404-1000;;a;b;c;d;e;f;99;ok\\bmp.bmp\r\n"
                          "9999;S;a;b;c;d;e;f;1;gif.png\r\n"
                          "0405-1000;S;a;b;c;d;e;f;7;fila.png\r\n"));
    gravarBytes(raiz + "/ACQ2025.IDX",
                iconvPara("LATIN1",
                          "0315-0942;Outro;a;b;c;d;e;f;1;D:\\Images SOPRO-Imaging\\2024\\03\\img.jpg\n"
                          "0101-0800;S2;a;b;c;d;e;f;1;2025\\sem.jpg\n"
                          "0102-0800;S2;a;b;c;d;e;f;7;2025/j.jpeg"));
    gravarBytes(raiz + "/acq20x5.idx", "0102-0800;S2;a;b;c;d;e;f;7;nao.jpeg\n");
    gravarBytes(raiz + "/2024/03/img.jpg", jpegBytes());
    gravarBytes(raiz + "/x/A/foto.png", pngBytes());
    gravarBytes(raiz + "/y/B/foto.png", pngBytes() + "B");
    gravarBytes(raiz + "/ok/bmp.bmp", bmpBytes());
    gravarBytes(raiz + "/gif.png", "GIF89a" + std::string(20, '\0'));
    gravarBytes(raiz + "/2025/j.jpeg", jpegBytes() + "J");
    gravarBytes(pai + "/segredo.jpg", jpegBytes() + "segredo");
    ::mkfifo((raiz + "/fila.png").c_str(), 0600);
  }

  // Every regular file below the folder with its bytes and modification time.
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
