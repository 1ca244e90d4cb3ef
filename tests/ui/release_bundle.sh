#!/usr/bin/env bash
# A release build of the page: it takes the identity settings from its
# environment, stops naming a missing one, and carries no identity stand-in code
# (which the stand-in build, for contrast, does).
#   release_bundle.sh <ui folder> <stand-in build output>
set -euo pipefail
ui=$1
standin_dist=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

settings=(
  VITE_IDENTITY_API_KEY=AIzaSyReleaseBundleCheck00000000000000
  VITE_IDENTITY_AUTH_DOMAIN=release-check.example.org
  VITE_IDENTITY_STORAGE_BUCKET=release-check.appspot.com
  VITE_IDENTITY_MESSAGING_SENDER_ID=123456789012
  VITE_IDENTITY_APP_ID=1:123456789012:web:abcdef
  VITE_IDENTITY_MEASUREMENT_ID=G-RELEASE1
)
build() { (cd "$ui" && env "$@" npx vite build --mode production --outDir "$work/dist" --emptyOutDir --logLevel error); }

failed=0
fail() { echo "FAILED: $*"; failed=1; }

# One setting missing: the build stops and names it.
if out=$(build "${settings[@]:0:3}" "${settings[@]:4}" 2>&1); then
  fail "a release build without VITE_IDENTITY_MESSAGING_SENDER_ID succeeded"
elif ! grep -q "VITE_IDENTITY_MESSAGING_SENDER_ID" <<<"$out"; then
  fail "the failed build does not name the missing setting: $out"
fi

build "${settings[@]}" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
bundle=$(cat "$work"/dist/assets/*.js)
grep -q "AIzaSyReleaseBundleCheck00000000000000" <<<"$bundle" || fail "the release bundle lacks the API key from its environment"
for marker in identityEmulatorUrl "Running in emulator mode" korvanta-local-stand-in-key; do
  grep -q -- "$marker" <<<"$bundle" && fail "the release bundle carries stand-in code ($marker)"
done
standin=$(cat "$standin_dist"/assets/*.js)
grep -q identityEmulatorUrl <<<"$standin" || fail "the stand-in build lacks the stand-in switch (the check above proves nothing)"

((failed)) && exit 1
echo "release bundle: settings from the environment, no stand-in code"
