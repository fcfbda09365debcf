#!/bin/bash
# The native library exports the four operations and nothing else.
set -euo pipefail
expected=$'deliverVBA\nreceiveVBA\ntrigger_readVBA\ntrigger_writeVBA'
actual=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $1:"
  echo "$actual"
  echo "expected exactly:"
  echo "$expected"
  exit 1
fi
echo "exports exactly the four operations"
