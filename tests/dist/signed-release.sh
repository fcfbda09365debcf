#!/bin/bash
# Signs a release with a throwaway self-signed certificate made here:
# `make dist` with SIGN_PKCS12 and SIGN_PASSWORD_FILE, which names the
# certificate as given and the four files it signed. With a wrong password it fails and leaves nothing of
# its own in the output folder. Then each module and
# checker in the zip verifies against that certificate, where the built,
# unsigned file does not; each module without its signature is the built
# module byte for byte; and the signed checkers pass the signed modules under
# Wine. The password is never printed. Last, the zip README's comparison of
# a signed release with a rebuilt zip, run as written, holds for this one.
# usage: signed-release.sh SOURCE_DIR WORK_DIR WINE_PREFIX X86_BUILD X64_BUILD
set -euo pipefail
source_dir=$(realpath "$1") work=$(realpath -m "$2") prefix=$(realpath -m "$3")
declare -A build=([x86]=$(realpath "$4") [x64]=$(realpath "$5"))
rm -rf "$work"
mkdir -p "$work/unpacked"

# The key and the password stay in this folder, readable by its owner only.
(
  umask 077
  openssl rand -hex 24 >"$work/password"
  openssl req -x509 -newkey rsa:2048 -noenc -keyout "$work/key.pem" -out "$work/cert.pem" \
    -days 2 -subj "/CN=dblbridge test signing" -addext extendedKeyUsage=codeSigning 2>/dev/null
  openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" \
    -passout file:"$work/password" -out "$work/signing.p12"
)

# A wrong password: signing fails, and the output folder holds what it held.
refused=$work/refused
mkdir -p "$refused"
echo "an earlier file" >"$refused/earlier.txt"
echo "not the password" >"$work/wrong-password"
if make -C "$source_dir" dist DIST_DIR="$refused" SIGN_PKCS12="$work/signing.p12" \
  SIGN_PASSWORD_FILE="$work/wrong-password" >"$work/refused.log" 2>&1; then
  echo "make dist signed with a wrong password"
  exit 1
fi
grep -q "signing x86/dblbridge.dll failed" "$work/refused.log" ||
  { cat "$work/refused.log"; echo "make dist failed, but not in signing"; exit 1; }
left=$(cd "$refused" && find . -mindepth 1 ! -name earlier.txt)
[ -z "$left" ] || { echo "a failed signing left behind:"; echo "$left"; exit 1; }
echo "wrong password: make dist failed in signing and left nothing behind"

# The certificate named relative to the tree, as a user names it: make dist
# must name it so in what it prints.
certificate=$(realpath --relative-to="$source_dir" "$work/signing.p12")
make -C "$source_dir" dist DIST_DIR="$work" SIGN_PKCS12="$certificate" \
  SIGN_PASSWORD_FILE="$work/password" >"$work/dist.log" 2>&1 || { cat "$work/dist.log"; exit 1; }
if grep -qF -f "$work/password" "$work/dist.log"; then
  echo "make dist printed the signing password"
  exit 1
fi
said=$(grep -o 'signed with .*' "$work/dist.log") || { echo "make dist does not say what it signed"; exit 1; }
[[ $said == "signed with $certificate, without a time stamp: "* ]] ||
  { echo "make dist does not name the certificate as given ($certificate): $said"; exit 1; }
for file in x86/dblbridge.dll x86/dblbridge-check.exe x64/dblbridge.dll x64/dblbridge-check.exe; do
  [[ $said == *"$file"* ]] || { echo "make dist does not name $file as signed: $said"; exit 1; }
done
cmake -E chdir "$work/unpacked" cmake -E tar xf "$work"/dblbridge-*-windows.zip
release=$(echo "$work"/unpacked/dblbridge-*)

for arch in x86 x64; do
  for file in dblbridge.dll dblbridge-check.exe; do
    signed=$release/$arch/$file unsigned=${build[$arch]}/bin/$file
    if osslsigncode verify -CAfile "$work/cert.pem" -in "$unsigned" >/dev/null 2>&1; then
      echo "$unsigned verifies without a signature"
      exit 1
    fi
    osslsigncode verify -CAfile "$work/cert.pem" -in "$signed" >"$signed.verify" 2>&1 ||
      { cat "$signed.verify"; echo "$arch/$file: the signature does not verify"; exit 1; }
    echo "$arch/$file: signature verified"
  done
  # The module is the reproducible build's, byte for byte, plus the
  # signature. (Signing pads a file to 8 bytes first; the module needs none.)
  module=$release/$arch/dblbridge.dll
  osslsigncode remove-signature -in "$module" -out "$module.removed" >/dev/null
  cmp "$module.removed" "${build[$arch]}/bin/dblbridge.dll" ||
    { echo "$arch/dblbridge.dll: signing changed more than the signature"; exit 1; }
  echo "$arch/dblbridge.dll: without its signature, the built module byte for byte"
done

# Each signed checker checks the signed module beside it.
for arch in x86 x64; do
  bits=$([ $arch = x86 ] && echo 32 || echo 64)
  report=$("$source_dir/checker/expect-verdict.sh" PASS "is a sound $bits-bit dblbridge.dll\$" \
    "$source_dir/cmake/wine-run.sh" "$prefix" "$release/$arch/dblbridge-check.exe") ||
    { echo "$report"; exit 1; }
  echo "$arch: the signed checker passes the signed module"
done

# The zip's README's comparison of a signed release with a rebuilt one, run
# as written (its second sh block after "Rebuilding this zip"), with this
# release in release/ and the unsigned zip of the same tree in rebuilt/:
# diff must show the lines of the four signed files and no other, and the
# module without its signature must be the rebuilt one.
compare=$work/compare
mkdir -p "$compare/release" "$compare/rebuilt"
make -C "$source_dir" dist DIST_DIR="$work/unsigned" >"$work/unsigned.log" 2>&1 ||
  { cat "$work/unsigned.log"; exit 1; }
cmake -E chdir "$compare/release" cmake -E tar xf "$(echo "$work"/dblbridge-*-windows.zip)"
cmake -E chdir "$compare/rebuilt" cmake -E tar xf "$(echo "$work"/unsigned/dblbridge-*-windows.zip)"
steps=$work/compare-steps.sh
awk '/^## Rebuilding this zip/ { section = 1 } section && /^```sh$/ { ++blocks; inside = blocks == 2; next }
  inside && /^```$/ { exit } inside { print }' "$release/README.md" >"$steps"
[ -s "$steps" ] || { echo "the zip's README says nowhere how to compare a signed release"; exit 1; }
echo "--- the README's comparison of a signed release:"
cat "$steps"
output=$(cd "$compare" && bash -u "$steps" 2>&1) || true
differing=$(sed -n 's/^[<>] [0-9a-f]\{64\}  //p' <<<"$output" | sort | uniq -c | sed 's/^ *//')
expected=$(printf '2 %s\n' x64/dblbridge-check.exe x64/dblbridge.dll x86/dblbridge-check.exe x86/dblbridge.dll)
[ "$differing" = "$expected" ] ||
  { echo "$output"; echo "diff of the two SHA256SUMS does not show exactly the four signed files"; exit 1; }
[ "$(tail -n 1 <<<"$output")" = "the same module" ] ||
  { echo "$output"; echo "the README's comparison did not end with: the same module"; exit 1; }
echo "the README's comparison: SHA256SUMS differ in the four signed files alone, the module is the rebuilt one"
