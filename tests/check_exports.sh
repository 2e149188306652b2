#!/usr/bin/env bash
# Fails when the shared library exports any C++ symbol that is not part of
# MedraConverter (its members, vtable and type information).
set -euo pipefail
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
bad=$(echo "$symbols" | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' \
  | c++filt | grep -v -E '(^|[ :])telvan::application::medra::MedraConverter(::|$)' || true)
count=$(echo "$symbols" | c++filt | grep -c 'telvan::application::medra::MedraConverter' || true)
if [ -n "$bad" ]; then
  echo "unexpected exported symbols:"; echo "$bad"; exit 1
fi
if [ "$count" -lt 6 ]; then
  echo "MedraConverter is not exported ($count symbols)"; exit 1
fi
echo "exports: $count MedraConverter symbols, nothing else"
