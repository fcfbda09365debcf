#!/bin/bash
# `make help` names every target of the Makefile (its .PHONY list, but all,
# which is test) and no target that is not there.
# usage: make-help.sh SOURCE_DIR
set -euo pipefail
makefile=$(realpath "$1")/Makefile
targets=$(sed -n 's/^\.PHONY: *//p' "$makefile" | tr ' ' '\n' | grep -vx all | sort)
listed=$(make -s -f "$makefile" -C "$(dirname "$makefile")" help | sed -n 's/^make \([a-z]*\)  .*/\1/p' | sort)
[ "$targets" = "$listed" ] ||
  { echo "make help lists:" $listed; echo "the Makefile has:" $targets; exit 1; }
echo "make help lists every target:" $listed
