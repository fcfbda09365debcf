#!/bin/bash
# `make help` names every target of the Makefile (its .PHONY list, but all,
# which is test) and no target that is not there, and every setting that
# has a default (NAME ?= ...) by its name.
# usage: make-help.sh SOURCE_DIR
set -euo pipefail
makefile=$(realpath "$1")/Makefile
targets=$(sed -n 's/^\.PHONY: *//p' "$makefile" | tr ' ' '\n' | grep -vx all | sort)
listed=$(make -s -f "$makefile" -C "$(dirname "$makefile")" help | sed -n 's/^make \([a-z]*\)  .*/\1/p' | sort)
[ "$targets" = "$listed" ] ||
  { echo "make help lists:" $listed; echo "the Makefile has:" $targets; exit 1; }
echo "make help lists every target:" $listed
# Every setting that the Makefile takes from the command line (each
# variable it gives a default with ?=) is named in the help text.
settings=$(sed -n 's/^\([A-Z_][A-Z0-9_]*\) *?=.*/\1/p' "$makefile" | sort -u)
[ -n "$settings" ] || { echo "the Makefile has no setting with a default"; exit 1; }
help=$(make -s -f "$makefile" -C "$(dirname "$makefile")" help)
unnamed=()
for setting in $settings; do
  grep -qE "(^|[^A-Z_])$setting([^A-Z_]|$)" <<<"$help" || unnamed+=("$setting")
done
[ ${#unnamed[@]} -eq 0 ] || { echo "make help does not name the settings:" "${unnamed[@]}"; exit 1; }
echo "make help names every setting:" $settings
