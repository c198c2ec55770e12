#pragma once
// Write-ahead-log fixtures made by python3's sqlite3 module with the connection still open, and
// a rewriter of their logs (another magic, page size or commit size, checksums made anew).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/imaging/apoio_sqlite.hpp"

namespace apoio {

// In pasta: copia.db and copia.db-wal taken after three transactions with the log never
// checkpointed, and depois.db/depois.db-wal after two more (200 rows over many pages, then one
// row on the last page) with a checkpoint that restarted the log between them. Prints the log's size after each of the first three transactions.
inline const char* const scriptWal = R"py(
import os, shutil, sqlite3, sys
d = sys.argv[1]
db = os.path.join(d, 'wal.db')
c = sqlite3.connect(db, isolation_level=None)
c.execute('PRAGMA page_size=1024')
c.execute('CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)')
c.execute("INSERT INTO t VALUES (1, 'a'), (2, 'b')")
c.execute('PRAGMA journal_mode=WAL')
c.execute('PRAGMA wal_autocheckpoint=0')
def passo(sqls):
    c.execute('BEGIN')
    for s in sqls:
        c.execute(s)
    c.execute('COMMIT')
    print(os.path.getsize(db + '-wal'))
passo(["UPDATE t SET v = 'a1' WHERE id = 1", "INSERT INTO t VALUES (3, 'c')"])
passo(["UPDATE t SET v = 'a2' WHERE id = 1", "INSERT INTO t VALUES (4, 'd')"])
passo(["INSERT INTO t VALUES (5, 'e')", "DELETE FROM t WHERE id = 2"])
shutil.copy(db, os.path.join(d, 'copia.db'))
shutil.copy(db + '-wal', os.path.join(d, 'copia.db-wal'))
c.execute('BEGIN')
c.executemany('INSERT INTO t VALUES (?, ?)', [(i, 'f' * 50) for i in range(100, 300)])
c.execute('COMMIT')
c.execute('PRAGMA wal_checkpoint(RESTART)')
c.execute("INSERT INTO t VALUES (1000, 'g')")
shutil.copy(db, os.path.join(d, 'depois.db'))
shutil.copy(db + '-wal', os.path.join(d, 'depois.db-wal'))
sys.stdout.flush()
os._exit(0)
)py";

// Rewrites a log: magic, page size in the header (0 keeps it), size of every commit frame (0
// keeps it); every checksum is computed again in the byte order the magic selects.
inline const char* const scriptReescrever = R"py(
import struct, sys
src, dst, magic, tam, commit = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), int(sys.argv[4]), int(sys.argv[5])
b = bytearray(open(src, 'rb').read())
ps = struct.unpack('>I', b[8:12])[0]
ordem = '>' if magic & 1 else '<'
def soma(dados, s0, s1):
    w = struct.unpack(ordem + '%dI' % (len(dados) // 4), bytes(dados))
    for i in range(0, len(w), 2):
        s0 = (s0 + w[i] + s1) & 0xffffffff
        s1 = (s1 + w[i + 1] + s0) & 0xffffffff
    return s0, s1
struct.pack_into('>I', b, 0, magic)
if tam:
    struct.pack_into('>I', b, 8, tam)
s0, s1 = soma(b[0:24], 0, 0)
struct.pack_into('>II', b, 24, s0, s1)
pos = 32
while pos + 24 + ps <= len(b):
    if commit and struct.unpack('>I', b[pos + 4:pos + 8])[0]:
        struct.pack_into('>I', b, pos + 4, commit)
    s0, s1 = soma(b[pos:pos + 8], s0, s1)
    s0, s1 = soma(b[pos + 24:pos + 24 + ps], s0, s1)
    struct.pack_into('>II', b, pos + 16, s0, s1)
    pos += 24 + ps
open(dst, 'wb').write(b)
)py";

struct FixtureWal {
  std::string pasta;
  std::vector<long> tamanhos;  // of the log after each of the first three transactions
};

inline FixtureWal fazerWal() {
  FixtureWal f{pastaTemporaria("sqlite-wal"), {}};
  auto s = rodar({python3(), "-c", scriptWal, f.pasta});
  EXPECT_EQ(s.status, 0);
  for (auto& linha : partes(s.texto, '\n')) f.tamanhos.push_back(std::stol(linha));
  return f;
}

inline void reescreverWal(const std::string& de, const std::string& para, const std::string& magic,
                          int tam = 0, int commit = 0) {
  auto s = rodar({python3(), "-c", scriptReescrever, de, para, magic, std::to_string(tam), std::to_string(commit)});
  EXPECT_EQ(s.status, 0);
}

}  // namespace apoio
