#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Does nothing when all of them are already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libicu-dev libssl-dev libsqlite3-dev libgsf-1-dev
  qt6-base-dev xvfb xauth libxtst6 openbox xdotool x11-utils
  python3 python3-pycryptodome python3-dateutil zip unzip 7zip openssl ziptool
  fonts-urw-base35 libwmf-bin libxml2-utils poppler-utils python3-xlrd qpdf ofx libfinance-qif-perl
  cups cups-client printer-driver-cups-pdf
)

cd "$(dirname "$0")/.."

# The number-to-words cross-check uses an independent implementation from npm;
# its tests skip themselves when node or the package is missing.
install_node_checkers() {
  if command -v npm >/dev/null 2>&1 && [ ! -d app/output/tests/xcheck/node_modules ]; then
    npm ci --prefix app/output/tests/xcheck --no-audit --no-fund --loglevel=error ||
      echo "warning: the npm cross-check package could not be installed; its tests will skip"
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  install_node_checkers
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_node_checkers
