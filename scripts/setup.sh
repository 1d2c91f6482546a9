#!/usr/bin/env bash
# Installs the Debian packages that a job needs and the machine lacks.
#   bash scripts/setup.sh main     the library and the veltrane tool
#   bash scripts/setup.sh python   the Python package (pip install ./python)
#   bash scripts/setup.sh web      the npm package (npm ci, npm pack)
#   bash scripts/setup.sh r        the R package (R CMD build, R CMD INSTALL)
#   bash scripts/setup.sh test     everything the test stages need
# The lists are .ci/packages/*, one package a line, '#' starts a comment;
# main, python, web and r read the list of their name only, test reads them
# all.  A line "package ?command" wants the package only where the command
# is missing (node and npm may come from elsewhere than Debian, and
# Debian's npm would displace such a node).  As root,
# missing packages are installed with apt-get, quietly; otherwise the one
# command to run is printed and the script fails.  Nothing missing, nothing
# done.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
    main|python|web|r) lists=(".ci/packages/$1") ;;
    test) lists=(.ci/packages/*) ;;
    *) echo "usage: bash scripts/setup.sh main|python|web|r|test" >&2; exit 2 ;;
esac
wanted=$(sed -e 's/#.*//' "${lists[@]}" | while read -r package command _; do
    [ -n "$package" ] || continue
    case "$command" in
        \?*) command -v "${command#\?}" >/dev/null && continue ;;
    esac
    echo "$package"
done | sort -u)

missing=()
for package in $wanted; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Packages of a foreign architecture (wine32:i386) need it added first.
foreign=$(printf '%s\n' "${missing[@]}" | sed -n 's/.*:\([a-z0-9]*\)$/\1/p' | sort -u)
add_arch=""
for arch in $foreign; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || add_arch+="dpkg --add-architecture $arch && "
done

if [ "$(id -u)" != 0 ]; then
    sudo_arch=${add_arch//dpkg/sudo dpkg}
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: install them with:" >&2
    echo "  ${sudo_arch}sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
[ -n "$add_arch" ] && eval "${add_arch% && }"
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
