#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need; safe to run again (does nothing when all is there).
set -euo pipefail
cd "$(dirname "$0")/.."

pacotes=(
  build-essential cmake ninja-build pkg-config ccache git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev
  libargon2-dev libre2-dev libicu-dev libhowardhinnant-date-dev zlib1g-dev libdeflate-dev
  libzstd-dev libzip-dev libspng-dev libqpdf-dev libxml2-dev libsqlite3-dev libp11-kit-dev
  sqlite3 qpdf poppler-utils libnss3-tools xmlsec1 openssl openssh-client zstd dcmtk dicom3tools curl softhsm2 opensc iproute2
  chromium chromium-l10n nodejs npm
  xvfb x11-utils libxml2-utils systemd dbus libglib2.0-bin python3-gi libayatana-appindicator3-1
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev python3
  python3-cryptography python3-pil fonts-dejavu-core python3-argon2 python3-onnx python3-numpy espeak-ng sox
  libopenjp2-tools python3-pydicom
  # what the benchmarks measure against, beside the tools above (sqlite3, zstd, curl, openssl,
  # dcmtk, qpdf, espeak-ng, sox, python3-numpy)
  python3-opencv time findutils tar coreutils
)

faltam=()
for p in "${pacotes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # node may come from outside Debian's packages: a working node counts as installed
    if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/nodejs/node}" >/dev/null; then continue; fi
    faltam+=("$p")
  fi
done
if ((${#faltam[@]})); then
  echo "instalar: faltam ${faltam[*]}"
  sudo_=""; [[ $(id -u) -ne 0 ]] && sudo_="sudo"
  $sudo_ apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq "${faltam[@]}"
fi

# npm ci only when the lock file changed since the last install
if [[ -f app/package.json ]]; then
  marca=app/node_modules/.tavik-lock
  if [[ ! -f "$marca" ]] || ! cmp -s app/package-lock.json "$marca"; then
    (cd app && npm ci --no-audit --no-fund --ignore-scripts)
    cp app/package-lock.json "$marca"
  fi
fi
# the end-to-end tests' own small package (playwright-core drives Debian's chromium)
if [[ -f tests/e2e/package.json ]]; then
  marca=tests/e2e/node_modules/.tavik-lock
  if [[ ! -f "$marca" ]] || ! cmp -s tests/e2e/package-lock.json "$marca"; then
    (cd tests/e2e && npm ci --no-audit --no-fund --ignore-scripts)
    cp tests/e2e/package-lock.json "$marca"
  fi
fi

# ONNX Runtime for the native AI: only its shared library, taken from the npm package by
# `npm pack` (never `npm install`, whose script downloads more) into a cache outside the clone,
# and kept only when its SHA-256 is the expected one. Tests and `make run` point TAVIK_ORT at it.
ort_pasta="${TAVIK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavik}/onnxruntime-1.22.0"
ort_so="$ort_pasta/libonnxruntime.so.1"
ort_sha=08cf3bf4218f0e816c2a534e960d85221274cb319569bdf1136b29da7065b015
if [[ ! -f "$ort_so" ]] || ! echo "$ort_sha  $ort_so" | sha256sum -c --status; then
  mkdir -p "$ort_pasta"
  tmp=$(mktemp -d "$ort_pasta/.pack.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent onnxruntime-node@1.22.0 >/dev/null)
  tar -xzf "$tmp"/onnxruntime-node-1.22.0.tgz -C "$tmp" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
  if ! echo "$ort_sha  $tmp/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" | sha256sum -c --status; then
    echo "instalar: libonnxruntime.so.1 do pacote npm com SHA-256 inesperado" >&2
    exit 1
  fi
  mv "$tmp/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$ort_so.tmp"
  mv "$ort_so.tmp" "$ort_so"
  rm -rf "$tmp"
  trap - EXIT
fi
