// A stand-in acquisition program for the sensor bridge's tests, copied under the names of the real
// ones. It writes its arguments (one a line, after its working folder) to the file named by
// TAVIK_FALSO_SENSOR, then runs until that file's ".parar" sibling appears (at most a minute).
// With TAVIK_FALSO_SENSOR_IMAGEM and TAVIK_FALSO_SENSOR_PASTA it also "takes" a radiograph: that
// file appears whole in that folder, as an acquisition program saves its image.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  const char* saida = std::getenv("TAVIK_FALSO_SENSOR");
  if (!saida) return 2;
  {
    std::ofstream f(std::string(saida) + ".tmp", std::ios::binary);
    f << std::filesystem::current_path().string() << "\n";
    for (int i = 1; i < argc; ++i) f << argv[i] << "\n";
  }
  std::filesystem::rename(std::string(saida) + ".tmp", saida);
  const char* imagem = std::getenv("TAVIK_FALSO_SENSOR_IMAGEM");
  const char* pasta = std::getenv("TAVIK_FALSO_SENSOR_PASTA");
  if (imagem && pasta) {
    namespace fs = std::filesystem;
    const std::string parcial = std::string(saida) + ".imagem";
    std::error_code ec;
    fs::copy_file(imagem, parcial, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(parcial, fs::path(pasta) / fs::path(imagem).filename(), ec);
    if (ec) return 3;
  }
  const std::string parar = std::string(saida) + ".parar";
  for (int i = 0; i < 3000 && !std::filesystem::exists(parar); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
