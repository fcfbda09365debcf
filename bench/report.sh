#!/bin/sh
# Merges the rows the benchmark programs write (bench/bench_main.cpp) into
# one table: every operation and size, for every build, in nanoseconds per
# element (per call at n = 0) beside its bare steps, the median ratio of the
# two over the rounds with the middle half of the rounds' ratios, and at
# n = 0 the median time per call the operation takes beyond its bare steps;
# the add chain alone for reference. Then the floating-point guard: the bare
# steps with it beside the bare steps alone, and the guard alone; each
# operation beside the bare steps with the guard. Then each
# summing operation beside its bare steps without the sum, the difference
# per element held against the add chain. Then the worst medians of the
# operations, and last whether each bound that the benchmark's page and the
# contract claim held in this run, and which rows met the goal at 0
# elements. A bound that does not hold is printed as such; the report still
# ends with status 0, as a benchmark is no test.
# Usage: report.sh ROWS-FILE...
set -eu
if [ $# -eq 0 ]; then
  echo "usage: $0 ROWS-FILE..." >&2
  exit 2
fi
for rows in "$@"; do
  if [ ! -s "$rows" ]; then
    echo "$0: no benchmark rows in $rows" >&2
    exit 1
  fi
done

# The bounds the pages claim, checked on every run.
awk -v boundOn=1.05 -v boundSum=1.25 -v boundGuard=25 -v goalNs=2 '
function seen(list, count, value,    i) {
  for (i = 1; i <= count; ++i) {
    if (list[i] == value) return 1
  }
  return 0
}
# What a row is divided by: the elements moved (deliverVBA moves at most
# 1000 whatever n is), or 1 for a call that moves none.
function elements(name, n) {
  if (name == "deliverVBA" && n > 1000) n = 1000
  return n > 0 ? n : 1
}
function figure(ns, n) {
  return n > 0 ? sprintf("%10.3f  ", ns) : sprintf("%10.1f *", ns)
}
function header(first, second, third) {
  printf "%-17s %8s  %-13s %12s %12s %7s  %-13s %9s\n", first, "n", "build", second, third, "ratio", "middle half", "+ns/call"
}
# One row of either table; returns 0 for a row without bare steps.
function show(label, name, n, build,    key, per) {
  key = name SUBSEP n SUBSEP build
  per = elements(name, n)
  if (bare[key] == "-") {
    printf "%-17s %8d  %-13s %12s %12s %7s  %-13s %9s\n", label, n, build, figure(operation[key] / per, n), "-", "-", "-", "-"
    return 0
  }
  if (bare[key] <= 0) {
    printf "no time for the bare steps of %s at n = %d (%s)\n", name, n, build > "/dev/stderr"
    exit 1
  }
  printf "%-17s %8d  %-13s %12s %12s %7.3f  %5.3f-%5.3f   %9s\n", label, n, build, figure(operation[key] / per, n), figure(bare[key] / per, n), ratio[key], low[key], high[key], n == 0 ? sprintf("%.1f", extra[key]) : "-"
  return 1
}
# A table of the rows named PREFIX followed by an operation (and, after the
# guard rows, the guard alone), under a blank line and a header.
function extraTable(prefix, title, second, third,    i, j, k, label, shown) {
  shown = 0
  for (i = 1; i <= nameCount; ++i) {
    if (index(names[i], prefix) != 1 && !(prefix == "guard:" && names[i] == "fp-guard")) continue
    label = names[i] == "fp-guard" ? "fp-guard alone" : substr(names[i], length(prefix) + 1)
    for (j = 1; j <= sizeCount; ++j) {
      for (k = 1; k <= buildCount; ++k) {
        if (!((names[i] SUBSEP sizes[j] SUBSEP builds[k]) in operation)) continue
        if (shown++ == 0) {
          print ""
          header(title, second, third)
        }
        show(label, names[i], sizes[j] + 0, builds[k])
      }
    }
  }
}
# The Windows program writes its lines with CR LF.
{ sub(/\r$/, "") }
$1 == "row" && NF == 10 {
  build = $2; name = $3; n = $4
  if (!seen(names, nameCount, name)) names[++nameCount] = name
  if (!seen(sizes, sizeCount, n)) sizes[++sizeCount] = n
  if (!seen(builds, buildCount, build)) builds[++buildCount] = build
  key = name SUBSEP n SUBSEP build
  operation[key] = $5; bare[key] = $6
  ratio[key] = $7; low[key] = $8; high[key] = $9; extra[key] = $10
  next
}
$1 == "row" {
  printf "malformed row in %s: %s\n", FILENAME, $0 > "/dev/stderr"
  bad = 1
}
END {
  if (bad) exit 1
  header("operation", "ns/element", "bare steps")
  worst = 0; worstOn = 0; worstExtra = ""
  for (i = 1; i <= nameCount; ++i) {
    if (names[i] ~ /^(guard|sum|beyond):/ || names[i] == "fp-guard") continue
    for (j = 1; j <= sizeCount; ++j) {
      for (k = 1; k <= buildCount; ++k) {
        key = names[i] SUBSEP sizes[j] SUBSEP builds[k]
        if (!(key in operation)) continue
        n = sizes[j] + 0
        if (!show(names[i], names[i], n, builds[k])) continue
        where = names[i] ", n = " n ", " builds[k]
        if (ratio[key] > worst) { worst = ratio[key]; worstWhere = where }
        if (n >= 1000 && ratio[key] > worstOn) { worstOn = ratio[key]; worstOnWhere = where }
        if (n == 0 && (worstExtra == "" || extra[key] > worstExtra)) { worstExtra = extra[key]; worstExtraWhere = where }
      }
    }
  }
  if (worst == 0 || worstOn == 0 || worstExtra == "") {
    print "rows missing: need operations at n = 0 and from 1000 on" > "/dev/stderr"
    exit 1
  }
  extraTable("guard:", "steps + guard", "with guard", "bare steps")
  extraTable("beyond:", "beyond the guard", "operation", "with guard")
  sums = 0
  for (i = 1; i <= nameCount; ++i) {
    if (names[i] !~ /^sum:/) continue
    label = substr(names[i], 5)
    for (j = 1; j <= sizeCount; ++j) {
      for (k = 1; k <= buildCount; ++k) {
        key = names[i] SUBSEP sizes[j] SUBSEP builds[k]
        chain = "add-chain" SUBSEP sizes[j] SUBSEP builds[k]
        if (!(key in operation) || !(chain in operation)) continue
        n = sizes[j] + 0
        if (sums++ == 0) {
          print ""
          printf "%-17s %8s  %-13s %10s %12s %9s %10s %7s\n", "sum inside", "n", "build", "operation", "without sum", "the sum", "add-chain", "ratio"
        }
        sum = extra[key] / n
        printf "%-17s %8d  %-13s %10.3f %12.3f %9.3f %10.3f %7.2f\n", label, n, builds[k], operation[key] / n, bare[key] / n, sum, operation[chain] / n, sum / (operation[chain] / n)
        if (n == 1000 && sum / (operation[chain] / n) > worstSum) { worstSum = sum / (operation[chain] / n); worstSumWhere = label ", " builds[k] }
      }
    }
  }
  print ""
  print "* nanoseconds per call. deliverVBA moves min(n, 1000) elements, and is divided by those."
  print "Medians over every round; ratio: operation / bare steps round by round, with the middle half"
  print "of the rounds (first to third quartile); +ns/call: at n = 0, operation - bare steps round by round."
  print "bare steps: the same runtime calls and work, written in the benchmark from what each"
  print "operation does, with nothing of the library. add-chain: the index-order additions alone over"
  print "a warm array, the floor of any exact sum. steps + guard: the bare steps with the floating-point"
  print "guard of the library, made where each operation makes it, beside the bare steps alone;"
  print "fp-guard alone: the guard made and dropped around nothing. beyond the guard: the operation"
  print "beside the bare steps with the guard. sum inside, in ns/element: the operation beside its"
  print "bare steps without the sum; the sum: their difference round by round; ratio: the sum / the"
  print "add chain."
  if (sums > 0) print "Worst sum against its add chain at 1000 elements: " worstSumWhere "."
  print "Worst from 1000 elements on: " worstOnWhere "."
  print "Worst extra time at 0 elements: " worstExtraWhere "."
  print "Worst of all: " worstWhere "."
  printf "worst overhead over the bare steps from 1000 elements on: %.2f\303\227\n", worstOn
  printf "worst extra time per call at 0 elements: %.1f ns\n", worstExtra
  printf "worst overhead over the bare steps: %.2f\303\227\n", worst

  # The bounds that docs/benchmark.md and docs/contract.md claim, each
  # judged on this run.
  guardWorst = ""; goalMet = 0; goalRows = 0; goalMissed = ""
  for (i = 1; i <= nameCount; ++i) {
    for (k = 1; k <= buildCount; ++k) {
      key = names[i] SUBSEP 0 SUBSEP builds[k]
      if (!(key in operation)) continue
      if (names[i] ~ /^guard:/ && (guardWorst == "" || extra[key] > guardWorst)) {
        guardWorst = extra[key]; guardWhere = substr(names[i], 7) ", " builds[k]
      }
      if (names[i] ~ /^beyond:/) {
        ++goalRows
        if (extra[key] <= goalNs) ++goalMet
        else goalMissed = goalMissed sprintf("\n      %s, %s: %.1f ns", substr(names[i], 8), builds[k], extra[key])
      }
    }
  }
  print ""
  print "The bounds of docs/benchmark.md and docs/contract.md, in this run:"
  verdict(worstOn <= boundOn, sprintf("from 1000 elements on, every operation within %.2f\303\227 of its bare steps (median): worst %.3f\303\227, %s", boundOn, worstOn, worstOnWhere))
  if (sums > 0) verdict(worstSum <= boundSum, sprintf("at 1000 elements, the sum inside every summing operation within %.2f\303\227 of its add chain: worst %.2f\303\227, %s", boundSum, worstSum, worstSumWhere))
  if (guardWorst != "") verdict(guardWorst <= boundGuard, sprintf("the floating-point guard adds at most %d ns a call to the bare steps at 0 elements: worst %.1f ns, %s", boundGuard, guardWorst, guardWhere))
  if (goalRows > 0) printf "  %-13s at 0 elements, at most %d ns a call beyond the bare steps with the guard: met by %d of %d rows%s\n", "goal", goalNs, goalMet, goalRows, goalMet < goalRows ? "; missed by" goalMissed : ""
}
function verdict(held, what) {
  printf "  %-13s %s\n", held ? "holds" : "DOES NOT HOLD", what
}
' "$@"
