#!/usr/bin/env bash
# The kernel tests on a CPU with AVX2 and no AVX-512: qemu's user-mode emulator with its
# widest CPU ("max"), whose CPUID has no AVX-512F, as its code generator cannot run it. The
# run must pass, choose AVX (nothing AVX-512 timed), and say of each AVX-512 case that it was
# skipped and why. The special-value cases are left out: qemu's emulated SSE picks another
# NaN than the hardware where two NaNs meet (0·inf against a NaN Level), on every path.
# usage: without_avx512.sh QEMU KERNEL_TESTS
set -euo pipefail
qemu=$1
tests=$2
out=$("$qemu" -cpu max "$tests" --gtest_filter='KernelDispatch.*:KernelPaths.*:InterruptedPaths.*:LinkedModulePaths.*:-KernelPaths.SpecialValues*' 2>&1) || {
  echo "$out"
  echo "FAULT: the kernel tests failed on a CPU without AVX-512"
  exit 1
}
faults=0
expect() {
  grep -qE "$1" <<<"$out" || { echo "FAULT: $2"; faults=$((faults + 1)); }
}
expect '^chosen: avx \(this CPU \(or its operating system\) lacks AVX-512F; 512-bit over 256-bit division time 0\.00\)' \
  "the choice was not AVX, for lack of AVX-512F, untimed"
expect 'lacks avx512, so that path cannot run here' "no AVX-512 case said why it was skipped"
for suite in KernelPaths.EveryCountAndStartOffset KernelPaths.InPlace InterruptedPaths.OutputsAreTheScalarLoopsBitForBit \
  LinkedModulePaths.EachRoutineAtEveryStackAlignment; do
  expect "^\[  SKIPPED \] $suite/avx512" "$suite/avx512 was not skipped"
  expect "^\[       OK \] $suite/avx " "$suite/avx did not run and pass"
done
[ "$faults" -eq 0 ] || { echo "$out"; exit 1; }
echo "checked: on qemu's AVX2 CPU the kernels choose AVX untimed, and every AVX-512 case skips with its reason"
