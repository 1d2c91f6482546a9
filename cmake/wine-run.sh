#!/bin/sh
# wine-run.sh ARCH PREFIX PROGRAM [ARGS...]: runs a Windows program under
# Wine, as the test runner's emulator for cross builds.  ARCH is win32 for
# a prefix of 32-bit Windows, win64 for 64-bit Windows (which runs 32-bit
# programs too).
#
# - The prefix is the build tree's own; WINEDEBUG=-all keeps Wine's
#   diagnostics out of the output; mscoree and mshtml are disabled, so a new
#   prefix never offers to install Mono or Gecko (a dialog with no display).
# - The program writes to files, not to the runner's pipes: Wine's own
#   background processes, started by the first program of a session, inherit
#   the program's output and would hold those pipes open for seconds after
#   the program has exited.
# - Text-mode output of Windows programs ends lines in CR LF; the CRs are
#   dropped, so that the runner reads the lines as it reads native ones.
# The exit status is the program's.
set -u
arch=$1
prefix=$2
shift 2
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
wine "$@" </dev/null >"$out" 2>"$err"
status=$?
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
exit "$status"
