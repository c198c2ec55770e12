#pragma once
// An Intraoral Sensor data folder made at test time: patient folders with their "auxdata"
// (registration files named both ways, tooth lists with and without the byte-2 marker), images
// around the size limit, and the program file beside "Images".
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "imaging/alliage.hpp"
#include "tests/apoio/hora_local.hpp"
#include "tests/imaging/apoio_sopro.hpp"

namespace apoio {

// Moves a file's modification time to a local date and time.
inline void tocarEm(const std::string& arquivo, int a, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = a - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  std::time_t quando = std::chrono::system_clock::to_time_t(instanteLocal(tm));
  timespec t[2] = {{quando, 0}, {quando, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, arquivo.c_str(), t, 0), 0);
}

struct PastaAlliage {
  std::string programa, raiz;  // the program's folder and its "Images"

  explicit PastaAlliage(const std::string& pai) : programa(pai + "/Saevo"), raiz(pai + "/Saevo/Images") {
    gravarBytes(programa + "/Intraoral Sensor.exe", "MZ");
    std::string img = pngBytes() + std::string(40, 'p');  // 72 bytes
    // a folder named "record - name", no registration file; teeth with the marker and without
    std::string f = raiz + "/123 - Fulano de Tal";
    gravarBytes(f + "/auxdata/thtlst", "cabeçalho\n11 a_1_1_2024__10_00_00.png\n"
                                       "11\x02" "a_1_1_2024__10_00_00.png\tx\r\n12\x02" "A_1_1_2024__10_00_00.PNG\n"
                                       "13\x02 a_1_1_2024__10_00_00.png \t\n11\x02" "a_1_1_2024__10_00_00.png\n"
                                       "21 b.png\n22 b.png\n23xb.png\n24 B.PNG\t9\n99 b.png\n1\n");
    gravarBytes(f + "/a_1_1_2024__10_00_00.png", img);
    gravarBytes(f + "/b.png", img + "b");
    gravarBytes(f + "/pequeno.png", std::string(img, 0, 63));
    gravarBytes(f + "/Odontogram.PNG", img);
    gravarBytes(f + "/notas.txt", img);
    tocarEm(f + "/b.png", 2024, 2, 1, 8, 0);
    tocarEm(f + "/a_1_1_2024__10_00_00.png", 2024, 1, 1, 10, 5);
    // registration by alHex, in Latin-1, with a field that runs over two lines
    std::string z = raiz + "/Zé";
    gravarBytes(z + "/auxdata/" + alHex("Zé"),
                iconvPara("LATIN1", "ignorada #ptnm#Nada\n#ptnm# Fulano\n#scnm#Beltrano\n#dtna#1980-02-10\n#sexo#0\n"
                                    "#teln#(11) 99999-0000\n#emai#fu@x.com.br\n#docn#529.982.247-25\n"
                                    "#addr#Rua da Estação,\n   12\n#xxxx#nada\n"));
    gravarBytes(z + "/c.jpg", jpegBytes() + std::string(60, 'c'));
    tocarEm(z + "/c.jpg", 2024, 3, 1, 9, 0);
    // registration by alMD5, UTF-8 with its mark; only a surname
    std::string m = raiz + "/Maria";
    gravarBytes(m + "/auxdata/" + alMD5("Maria"),
                "\xEF\xBB\xBF" "v1\r\n#scnm#Beltrano\r\n#sexo#F\r\n#emai#sem arroba@x\r\n#docn#111.111.111-11\r\n");
    gravarBytes(m + "/raio_31_2_2024__10_00_00.bmp", bmpBytes() + std::string(40, 'm'));
    tocarEm(m + "/raio_31_2_2024__10_00_00.bmp", 2024, 3, 6, 9, 0);
    // registration files at the size limit: 65,537 bytes is not read, 65,536 bytes is
    std::string g = raiz + "/Grande";
    std::string grande = "x\n#ptnm#Grande Demais\n";
    gravarBytes(g + "/auxdata/" + alHex("Grande"), grande + std::string(65537 - grande.size(), ' '));
    std::string l = raiz + "/Limite";
    std::string limite = "x\n#ptnm#No Limite\n";
    gravarBytes(l + "/auxdata/" + alHex("Limite"), limite + std::string(65536 - limite.size(), ' '));
    // not patients
    gravarBytes(raiz + "/.oculta/auxdata/thtlst", "x");
    gravarBytes(raiz + "/solta/x.png", img);
    gravarBytes(raiz + "/arquivo.png", img);
  }
};

}  // namespace apoio
