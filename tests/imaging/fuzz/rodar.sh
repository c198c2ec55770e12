#!/usr/bin/env bash
# Builds the database reader's libFuzzer target with clang and runs it for a fixed time, seeded
# with databases and logs made by the sqlite3 tool and python3's sqlite3 module.
# Usage: rodar.sh <clang++ 16 or later> <work folder> [seconds]
set -euo pipefail
clang=${1:?clang++}
pasta=${2:?pasta de trabalho}
segundos=${3:-60}
fontes=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$pasta/corpus" "$pasta/bancos"

# clang 16 builds libstdc++'s <expected> (conditionally trivial members) but does not announce
# the concepts level that header asks for; clang 14 cannot build it at all
"$clang" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -D__cpp_concepts=202002L -Wno-macro-redefined -DFMT_HEADER_ONLY -I"$fontes" "$fontes/tests/imaging/fuzz/sqlite_leitor_fuzz.cpp" \
  "$fontes"/imaging/sql_arquivos.cpp "$fontes"/imaging/sqlite_*.cpp \
  "$fontes"/base/texto.cpp "$fontes"/base/relogio.cpp "$fontes"/base/config.cpp \
  "$fontes"/base/arquivo.cpp "$fontes"/base/arquivo_sistema_linux.cpp "$fontes"/base/memoria_linux.cpp "$fontes"/base/falhas.cpp "$fontes"/base/edicao.cpp -DTAVIK_EDICAO_TEXTO=\"\" \
  $(pkg-config --libs icu-uc) -o "$pasta/sqlite_leitor_fuzz"

# seeds: small databases of several page sizes and encodings, and a log with three commits
/usr/bin/python3 - "$pasta" <<'PY'
import os, shutil, sqlite3, struct, sys
pasta = sys.argv[1]
def semente(nome, principal, log=b''):
    with open(os.path.join(pasta, 'corpus', nome), 'wb') as f:
        f.write(struct.pack('>I', len(principal)) + principal + log)
casos = [(512, 'UTF-8', 0), (512, 'UTF-16le', 32), (1024, 'UTF-16be', 0), (4096, 'UTF-8', 0)]
for tam, cod, reserva in casos:
    db = os.path.join(pasta, 'bancos', 'b%d%s.db' % (tam, cod))
    if os.path.exists(db):
        os.remove(db)
    c = sqlite3.connect(db, isolation_level=None)
    c.execute('PRAGMA page_size=%d' % tam)
    c.execute("PRAGMA encoding='%s'" % cod)
    c.executescript('''
      CREATE TABLE tipos(id INTEGER PRIMARY KEY, v);
      INSERT INTO tipos(v) VALUES (NULL), (1), (-129), (2147483648), (-9223372036854775808), (-0.0), (1e308),
        ('Zé 😀'), (x'00ff'), (replace(hex(zeroblob(700)), '00', 'aç'));
      CREATE TABLE pk_desc(id INTEGER PRIMARY KEY DESC, n TEXT);
      INSERT INTO pk_desc VALUES (5, 'cinco');
      CREATE TABLE "Nomes, estranhos"([Data Nasc] TEXT, "a,b" INTEGER, PRIMARY KEY ("a,b"));
      INSERT INTO "Nomes, estranhos" VALUES ('2001-02-03', 7);
      CREATE TABLE alterada(x TEXT);
      INSERT INTO alterada VALUES ('antigo');
      ALTER TABLE alterada ADD COLUMN y INTEGER;
      CREATE TABLE Study(id INTEGER PRIMARY KEY, p, d) WITHOUT ROWID;
    ''')
    c.close()
    semente('b%d%s' % (tam, cod), open(db, 'rb').read())
db = os.path.join(pasta, 'bancos', 'wal.db')
for extra in ('', '-wal', '-shm'):
    if os.path.exists(db + extra):
        os.remove(db + extra)
c = sqlite3.connect(db, isolation_level=None)
c.execute('PRAGMA page_size=512')
c.execute('CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)')
c.execute("INSERT INTO t VALUES (1, 'a')")
c.execute('PRAGMA journal_mode=WAL')
c.execute('PRAGMA wal_autocheckpoint=0')
for i in range(2, 5):
    c.execute("INSERT INTO t VALUES (?, ?)", (i, 'v' * (i * 100)))
semente('wal', open(db, 'rb').read(), open(db + '-wal', 'rb').read())
c.close()
PY

# -timeout: one input may not take a second; a slow one is a fault of its own
"$pasta/sqlite_leitor_fuzz" -max_total_time="$segundos" -timeout=5 -rss_limit_mb=2048 \
  -max_len=65536 -artifact_prefix="$pasta/" -print_final_stats=1 "$pasta/corpus"
