#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt (or in the list of scripts/ named
# as the argument, e.g. packages-arm64.txt) that are missing. Packages of another architecture
# ("NAME:arm64") need that architecture added to dpkg first (multiarch).
# With the default list it also generates the locales the tests need (package "locales" holds
# their sources; Debian generates none of them by default).
# As root it runs apt-get and localedef; otherwise it prints the exact commands and stops.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list=${1:-packages.txt}
# The test that development settings ignore a comma-decimal locale sets de_DE.UTF-8.
wanted_locales=(de_DE.UTF-8)

# ensure_locales: generates each locale of wanted_locales that is missing.
ensure_locales() {
  [ "$list" = packages.txt ] || return 0
  local missing_locales=() name
  for name in "${wanted_locales[@]}"; do
    # `locale -a` lists "de_DE.utf8" for de_DE.UTF-8.
    if ! locale -a 2>/dev/null | grep -qix "${name%%.*}\.utf-\?8"; then
      missing_locales+=("$name")
    fi
  done
  [ ${#missing_locales[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "These locales are missing: ${missing_locales[*]}" >&2
    echo "Generate them as root, then run this command again:" >&2
    for name in "${missing_locales[@]}"; do
      echo "  localedef -i ${name%%.*} -c -f UTF-8 $name" >&2
    done
    exit 1
  fi
  for name in "${missing_locales[@]}"; do
    echo "Generating the locale $name"
    # -c: the Debian sources draw warnings that do not affect the result.
    localedef -i "${name%%.*}" -c -f UTF-8 "$name"
  done
}

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/$list")
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_locales
  exit 0
fi
new_archs=()
for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/.*:\([a-z0-9]*\)$/\1/p' | sort -u); do
  if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    new_archs+=("$arch")
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root, then run this command again:" >&2
  for arch in "${new_archs[@]}"; do
    echo "  dpkg --add-architecture $arch" >&2
  done
  [ ${#new_archs[@]} -eq 0 ] || echo "  apt-get update" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing missing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
for arch in "${new_archs[@]}"; do
  dpkg --add-architecture "$arch"
done
apt-get update -qq -o DPkg::Lock::Timeout=600
# Never removes a package to make room (a library of another architecture that is not multiarch
# would replace the host's), and waits for another apt run on the machine to finish.
apt-get install -y -qq --no-remove -o DPkg::Lock::Timeout=600 "${missing[@]}"
ensure_locales
