#pragma once
// What the imaging readers rely on of the two outside programs whose files they read. Both
// programs keep writing their own files while we read them: we only ever open those files for
// reading (modoLeitura), never create, change, delete or lock one of them.
#include <fcntl.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace externos {

// The only way an outside program's file is opened.
inline constexpr int modoLeitura = O_RDONLY | O_CLOEXEC;

// The SQLite files as their writer leaves them beside the database.
inline constexpr std::string_view sufixoDiario = "-journal";
inline constexpr std::string_view sufixoWal = "-wal";
inline constexpr std::array<unsigned char, 8> magicDiario = {0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7};
inline constexpr std::uint32_t magicWalLE = 0x377F0682;  // checksums in little-endian words
inline constexpr std::uint32_t magicWalBE = 0x377F0683;  // in big-endian words
inline constexpr std::string_view magicBanco{"SQLite format 3\0", 16};

}  // namespace externos

namespace nanopix {
inline constexpr std::string_view executavel = "NanoPix.exe";
inline constexpr std::string_view pastaDoExecutavel = "NanoPix";
inline constexpr std::string_view tituloDaJanela = "NanoPix";
inline constexpr std::string_view pastaDeDados = "PatientData";  // its usual name
// the database below the data folder, and the smallest file that can be one
inline constexpr std::string_view pastaDoBanco = "database";
inline constexpr std::string_view arquivoDoBanco = "NanoPix.db3";
inline constexpr std::uint64_t menorBanco = 512;
inline constexpr std::string_view ajustes = "settings.dat";
inline constexpr std::string_view tabelaPacientes = "Patient";
inline constexpr std::string_view tabelaEstudos = "Study";
inline constexpr std::string_view extensaoImagem = ".iosb";  // a Zstandard frame
}  // namespace nanopix

namespace sopro {
inline constexpr std::string_view executavel = "SOPRO Imaging.exe";
inline constexpr std::string_view pastaDoExecutavel = "Sopro Imaging";
inline constexpr std::string_view valorRegistroDocumentos = "PUBLIC_DOC";
// the patient list (UTF-16LE) and one acquisition list per year, ACQyyyy.IDX (8-bit text)
inline constexpr std::string_view listaPacientes = "PATFILE.IDX";
inline constexpr std::string_view prefixoAquisicoes = "ACQ";
inline constexpr std::string_view sufixoAquisicoes = ".IDX";
inline constexpr char separadorCampos = ';';
// its per-user settings, the one file we change (on request, after keeping a copy)
inline constexpr std::string_view pastaAjustes = "SOPRO-Imaging";
inline constexpr std::string_view arquivoAjustes = "SOPRO Imaging.INI";
inline constexpr std::string_view secaoLinhaDeComando = "CMDLINE";
inline constexpr std::string_view chaveMetodo = "Methode";
inline constexpr std::string_view metodoPacienteNaLinha = "3";
}  // namespace sopro
