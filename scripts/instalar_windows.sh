#!/usr/bin/env bash
# The Windows build's toolchain and libraries: MinGW-w64, Wine and NSIS from Debian, and every
# library the program links cross-built once from Debian 12's own source packages into a cache
# outside the clone. Each library sits in a folder named by its source version and a hash of our
# build flags and recipe, marked complete only when its install finished; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
raiz_clone=$PWD

sudo_=""; [[ $(id -u) -ne 0 ]] && sudo_="sudo"
pacotes=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine nsis
         dpkg-dev cmake ninja-build make pkg-config python3 perl unicode-data)
faltam=()
for p in "${pacotes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltam+=("$p")
done
# source packages come from Debian's own archive (its security archive serves no sources here),
# pinned to the release the machine runs
fontes=/etc/apt/sources.list.d/tavik-fontes.sources
if [[ ! -f $fontes ]]; then
  $sudo_ tee "$fontes" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  atualizar=1
fi
if ((${#faltam[@]})) || [[ -n ${atualizar:-} ]]; then
  echo "instalar_windows: faltam ${faltam[*]:-fontes}"
  $sudo_ apt-get update -qq
  ((${#faltam[@]})) && DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq --no-install-recommends "${faltam[@]}"
fi

alvo=x86_64-w64-mingw32
cache="${TAVIK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavik}/win64"
mkdir -p "$cache/fontes"
# two runs at once (a second make test, another clone) build each library once, not over each other
exec 9>"$cache/.trava"
flock 9
jobs=${JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
export CC=$alvo-gcc-posix CXX=$alvo-g++-posix AR=$alvo-ar RANLIB=$alvo-ranlib RC=$alvo-windres
export CFLAGS="-O2" CXXFLAGS="-O2"
# a change of compiler or flags gives new folders; a change of one recipe, a new folder for it
# (sed reads the whole output: a reader that stops early can fail the writer under pipefail)
bandeiras="$($CXX --version | sed -n 1p) $CFLAGS $CXXFLAGS"

# the toolchain file every CMake-built library uses
cmake_tc="$cache/mingw.cmake"
cat > "$cmake_tc.tmp" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $CC)
set(CMAKE_CXX_COMPILER $CXX)
set(CMAKE_RC_COMPILER $RC)
set(CMAKE_FIND_ROOT_PATH /usr/$alvo \${TAVIK_WIN_PREFIXOS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
mv "$cmake_tc.tmp" "$cmake_tc"

versao() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -1; }
prefixos=()

# the install folder of SOURCE-PACKAGE: its version and the hash of its recipe
prefixo_de() {
  local pacote=$1 v; v=$(versao "$pacote")
  [[ -n $v ]] || { echo "instalar_windows: sem pacote-fonte $pacote (linha deb-src?)" >&2; exit 1; }
  # the same name every time: a test through a pipe into `grep -q` sometimes failed under load
  # (the writer cut off by the early reader), which named a second folder for the same recipe
  local receita; receita=$(declare -f "construir_$pacote")
  local h; h=$( { echo "$bandeiras"; echo "$receita"
                  if [[ $receita == *com_cmake* ]]; then declare -f com_cmake; fi; } |
                sha256sum | cut -c1-12)
  echo "$cache/$pacote-${v//[:~+]/_}-$h"
}

# biblioteca SOURCE-PACKAGE: unpacks the source (Debian's patches applied) into $fonte and runs
# construir_SOURCE-PACKAGE with $prefixo as the install folder, unless a complete one is there
biblioteca() {
  local pacote=$1 v; v=$(versao "$pacote")
  prefixo=$(prefixo_de "$pacote")
  prefixos+=("$prefixo")
  [[ -f $prefixo/.completo ]] && return 0
  echo "instalar_windows: $pacote $v"
  local inicio=$SECONDS trabalho; trabalho=$(mktemp -d "$cache/fontes/$pacote.XXXXXX")
  (cd "$trabalho" && apt-get source -qq --download-only "$pacote=$v" >/dev/null 2>&1 &&
     dpkg-source -x --no-check ./*.dsc src >/dev/null)
  rm -rf "$prefixo"
  fonte=$trabalho/src
  # in the background so that errexit holds inside the recipe
  (cd "$fonte" && "construir_$pacote") > "$trabalho.log" 2>&1 &
  wait $! || {
    echo "instalar_windows: $pacote falhou; veja $trabalho.log" >&2; exit 1; }
  echo "$v $((SECONDS - inicio))s" > "$prefixo/.completo"
  rm -rf "$trabalho" "$trabalho.log"
}

# A pkg-config file for a library built without one: escrever_pc NAME VERSION LIBS [CFLAGS [REQUIRES]]
escrever_pc() {
  mkdir -p "$prefixo/lib/pkgconfig"
  printf 'prefix=%s\nincludedir=${prefix}/include\nlibdir=${prefix}/lib\nName: %s\nDescription: %s\nVersion: %s\nRequires: %s\nLibs: %s\nCflags: -I${includedir} %s\n' \
    "$prefixo" "$1" "$1" "$2" "${5:-}" "$3" "${4:-}" > "$prefixo/lib/pkgconfig/$1.pc"
}

# the prefix of a library built earlier in this run
onde() { local p; for p in "${prefixos[@]}"; do [[ $(basename "$p") == "$1"-[0-9]* ]] && echo "$p"; done; }

com_cmake() {
  # pkg-config, where a library's build asks it, sees only the libraries built here
  local pc=() p
  for p in "${prefixos[@]}"; do pc+=("$p/lib/pkgconfig" "$p/share/pkgconfig"); done
  PKG_CONFIG_LIBDIR=$(IFS=:; echo "${pc[*]}") PKG_CONFIG_PATH= cmake -S "${ORIGEM:-.}" -B _win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$cmake_tc" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefixo" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    "-DTAVIK_WIN_PREFIXOS=$(IFS=";"; echo "${prefixos[*]}")" "$@"
  # ALVO and COMPONENTES, when set, limit the build to one target and the install to its parts
  cmake --build _win -j "$jobs" ${ALVO:+--target "$ALVO"}
  if [[ -n ${COMPONENTES:-} ]]; then
    for p in $COMPONENTES; do cmake --install _win --component "$p"; done
  else
    cmake --install _win
  fi
}

construir_zlib() {
  # Debian's source drops zlib's Windows makefiles: the library's sources, compiled as they are
  mkdir -p "$prefixo/lib" "$prefixo/include" _obj
  local f
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    $CC $CFLAGS -I. -c $f.c -o _obj/$f.o
  done
  $AR rcs "$prefixo/lib/libz.a" _obj/*.o
  cp zlib.h zconf.h "$prefixo/include/"
  escrever_pc zlib 1.2.13 "-L\${libdir} -lz"
}
construir_openssl() {
  # static, no engines or tests; the legacy provider is built in for old PKCS #12 files
  AR=ar RANLIB=ranlib RC=windres ./Configure mingw64 --cross-compile-prefix=$alvo- --prefix="$prefixo" --libdir=lib no-shared \
    no-tests no-module no-engine no-dso CC=gcc-posix CXX=g++-posix
  make -j "$jobs" build_libs
  make install_dev
}
construir_curl() {
  # OpenSSL as the TLS library (the client checks pins and its own CAs in OpenSSL's handshake
  # callback); the trusted roots come from the Windows certificate store (CURLSSLOPT_NATIVE_CA)
  com_cmake -DBUILD_CURL_EXE=OFF -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_STATICLIB=ON \
    -DOPENSSL_ROOT_DIR="$(onde openssl)" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DZLIB_ROOT="$(onde zlib)"
}
construir_libdeflate() {
  # this version builds with a plain Makefile that knows no cross-compiler: the library's sources
  mkdir -p "$prefixo/lib" "$prefixo/include" _obj
  local f
  for f in lib/*.c lib/x86/*.c; do $CC $CFLAGS -I. -c "$f" -o "_obj/$(basename "$f" .c).o"; done
  $AR rcs "$prefixo/lib/libdeflate.a" _obj/*.o
  cp libdeflate.h "$prefixo/include/"
  escrever_pc libdeflate 1.14 "-L\${libdir} -ldeflate"
}
# argon2's own source package lacks its upstream tarball on the archive here; cryptsetup's source
# carries the same reference implementation, built alone as libargon2
construir_cryptsetup() {
  cd lib/crypto_backend/argon2
  mkdir -p "$prefixo/lib" "$prefixo/include"
  local o=() f
  for f in argon2 core encoding thread blake2/blake2b ref; do
    $CC $CFLAGS -I. -c $f.c -o "${f//\//_}.o"; o+=("${f//\//_}.o")
  done
  $AR rcs "$prefixo/lib/libargon2.a" "${o[@]}"
  cp argon2.h "$prefixo/include/"
  escrever_pc libargon2 20171227 "-L\${libdir} -largon2"
}
construir_libzstd() {
  ORIGEM=build/cmake com_cmake -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_MULTITHREAD_SUPPORT=OFF
}
construir_libspng() {
  # one source file; its CMake file cannot build the static library alone
  mkdir -p "$prefixo/lib" "$prefixo/include"
  $CC $CFLAGS -DSPNG_STATIC -I"$(onde zlib)/include" -c spng/spng.c -o spng.o
  $AR rcs "$prefixo/lib/libspng.a" spng.o
  cp spng/spng.h "$prefixo/include/"
  escrever_pc spng 0.7.3 "-L\${libdir} -lspng" -DSPNG_STATIC zlib
}
construir_libzip() {
  com_cmake -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_ROOT="$(onde zlib)"
}
construir_re2() {
  # Debian's source leaves out the generated Unicode tables: made again as Debian's build does
  perl re2/make_perl_groups.pl > re2/perl_groups.cc
  python3 re2/make_unicode_casefold.py > re2/unicode_casefold.cc
  python3 re2/make_unicode_groups.py > re2/unicode_groups.cc
  com_cmake -DRE2_BUILD_TESTING=OFF
  escrever_pc re2 20220601 "-L\${libdir} -lre2"
}
construir_libjpeg-turbo() { com_cmake -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF; }
construir_qpdf() {
  # qpdf only reads PDF objects here: its own hashes and ciphers, no outside crypto library; one
  # of its headers leans on <cstdint> arriving through the C library's headers, as glibc's do.
  # The library alone: its programs' build wants the compiler's DLLs, which a static build lacks
  ALVO=libqpdf COMPONENTES="lib dev" CXXFLAGS="$CXXFLAGS -include cstdint" com_cmake -DREQUIRE_CRYPTO_NATIVE=ON -DUSE_IMPLICIT_CRYPTO=OFF -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_STATIC_LIBS=ON -DINSTALL_EXAMPLES=OFF -DINSTALL_MANUAL=OFF -DBUILD_DOC=OFF \
    -DZLIB_ROOT="$(onde zlib)" \
    -DJPEG_INCLUDE_DIR="$(onde libjpeg-turbo)/include" \
    -DJPEG_LIBRARY="$(onde libjpeg-turbo)/lib/libjpeg.a"
}
construir_howardhinnant-date() {
  # the zone database is read from files shipped with the program, never downloaded
  com_cmake -DBUILD_TZ_LIB=ON -DUSE_SYSTEM_TZ_DB=OFF -DMANUAL_TZ_DB=ON -DENABLE_DATE_TESTING=OFF
}
construir_fmtlib() { com_cmake -DFMT_DOC=OFF -DFMT_TEST=OFF; }
construir_nlohmann-json3() { com_cmake -DJSON_BuildTests=OFF; }
construir_cpp-httplib() {
  # the single header, used as a header-only library with TLS and compression
  mkdir -p "$prefixo/include"; cp httplib.h "$prefixo/include/"
  escrever_pc cpp-httplib 0.11.4 "" "-DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT" "libssl libcrypto zlib"
}
construir_googletest() { com_cmake -Dgtest_disable_pthreads=OFF; }
construir_icu() {
  # ICU cross-builds against tools built for this machine first
  cd source
  mkdir -p _nativo _win
  (cd _nativo && env -u CC -u CXX -u AR -u RANLIB -u CFLAGS -u CXXFLAGS ../configure --disable-tests \
     --disable-samples --disable-extras --enable-static --disable-shared >/dev/null &&
   make -j "$jobs" >/dev/null)
  # its install for Windows puts the data library in bin/ without making the folder
  mkdir -p "$prefixo/bin" "$prefixo/lib"
  (cd _win && ../configure --host=$alvo --with-cross-build="$PWD/../_nativo" --prefix="$prefixo" \
     --enable-static --disable-shared --disable-tests --disable-samples --disable-extras \
     --disable-tools --with-data-packaging=static CPPFLAGS="-DU_STATIC_IMPLEMENTATION" &&
   make -j "$jobs" && make install)
}

# After zlib, three lines build side by side (a build's configure steps leave most cores idle):
# each library needs only zlib and those before it in its line
linha() { local p; for p in "$@"; do biblioteca "$p"; done; }
linhas=(
  "openssl curl"
  "libdeflate cryptsetup libzstd libspng libzip re2 libjpeg-turbo qpdf howardhinnant-date fmtlib
   nlohmann-json3 cpp-httplib googletest"
  "icu"
)
biblioteca zlib
pids=()
for l in "${linhas[@]}"; do
  # shellcheck disable=SC2086  # a line is a list of names
  linha $l &
  pids+=($!)
done
falhou=0
for p in "${pids[@]}"; do wait "$p" || falhou=1; done
((falhou)) && exit 1
for l in "${linhas[@]}"; do
  for p in $l; do prefixos+=("$(prefixo_de "$p")"); done
done

# the prefixes of this run, for the program's build (cmake/windows.cmake reads this file)
{ echo "# escrito por scripts/instalar_windows.sh"
  echo "set(TAVIK_WIN_PREFIXOS \"${prefixos[*]}\")"
  echo "separate_arguments(TAVIK_WIN_PREFIXOS)"
} > "$cache/prefixos.cmake.tmp"
mv "$cache/prefixos.cmake.tmp" "$cache/prefixos.cmake"

# ONNX Runtime's Windows library, beside the program: from the npm package's Windows build, like
# the Linux one (`npm pack`, never `npm install`), kept only with the expected SHA-256
ort_dll="$cache/onnxruntime-1.22.0/onnxruntime.dll"
ort_sha=ba2a8a791133d97d6a80da393815565709dd6936f457bc00d8ce4c707873e3a6
if [[ ! -f $ort_dll ]] || ! echo "$ort_sha  $ort_dll" | sha256sum -c --status; then
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent onnxruntime-node@1.22.0 >/dev/null)
  tar -xzf "$tmp"/onnxruntime-node-1.22.0.tgz -C "$tmp" package/bin/napi-v6/win32/x64/onnxruntime.dll
  if ! echo "$ort_sha  $tmp/package/bin/napi-v6/win32/x64/onnxruntime.dll" | sha256sum -c --status; then
    echo "instalar_windows: onnxruntime.dll do pacote npm com SHA-256 inesperado" >&2; exit 1
  fi
  mkdir -p "$(dirname "$ort_dll")"
  mv "$tmp/package/bin/napi-v6/win32/x64/onnxruntime.dll" "$ort_dll"
  rm -rf "$tmp"; trap - EXIT
fi
echo "instalar_windows: pronto em $cache"
