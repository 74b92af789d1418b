#!/usr/bin/python3
"""The kernels' and the oversampler's WebAssembly paths under Node (V8, Chromium's engine), as
`make bench` runs them: bench/wasm_paths_bench.cpp built as the engine is (with SIMD: its
scalar and simd128 paths) and built without SIMD (the scalar paths alone, as the engine was
built before it had SIMD paths), run in turn for a few rounds; the least of each figure.

    bench/wasm_paths_bench.py NODE RUN_WASI SIMD_PROGRAM NO_SIMD_PROGRAM
"""
import subprocess
import sys

ROUNDS = 3


def figures(node, run_wasi, program):
    """{(what..., path): ns} from one run of program. Node died once by SIGSEGV in some hundred
    runs on a loaded machine, never again when run alone: such a run is said and run again."""
    run = subprocess.run([node, run_wasi, program], capture_output=True, text=True)
    if run.returncode < 0:
        print("%s: Node died by signal %d; running it again" % (program, -run.returncode), file=sys.stderr)
        run = subprocess.run([node, run_wasi, program], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("%s failed (%d): %s" % (program, run.returncode, run.stderr))
    out = run.stdout
    found = {}
    for line in out.splitlines():
        *key, ns = line.split()
        found[tuple(key)] = float(ns)
    return found


def main():
    node, run_wasi, simd_program, plain_program = sys.argv[1:5]
    least = {}
    for _ in range(ROUNDS):
        for build, program in (("simd", simd_program), ("plain", plain_program)):
            for key, ns in figures(node, run_wasi, program).items():
                least[(build,) + key] = min(ns, least.get((build,) + key, ns))
    version = subprocess.run([node, "--version"], capture_output=True, text=True, check=True).stdout.strip()
    print("The WebAssembly paths under Node %s: ns per sample, the least of %d runs of each build, in turn (each"
          " figure the median of its own timings). Built without SIMD: the scalar path alone; built with SIMD, as the"
          " page's engine is: the scalar path (which the compiler vectorizes in part) and the simd128 path.\n"
          % (version, ROUNDS))
    print("| Kernels | Amount | Scalar, no SIMD build | Scalar, SIMD build | simd128 | No SIMD / simd128 |")
    print("|---|---|---:|---:|---:|---:|")
    for formula in ("0dB", "-6dB"):
        for amount in ("streaming", "held"):
            plain = least[("plain", "kernels", formula, amount, "scalar")]
            scalar = least[("simd", "kernels", formula, amount, "scalar")]
            simd = least[("simd", "kernels", formula, amount, "simd128")]
            print("| %s | %s | %.2f | %.2f | %.2f | %.2f |" % (formula, amount, plain, scalar, simd, plain / simd))
    print()
    print("| Oversampler, up and down, per base sample | Scalar, no SIMD build | Scalar, SIMD build | simd128 |"
          " No SIMD / simd128 |")
    print("|---:|---:|---:|---:|---:|")
    for factor in ("2", "4", "8", "16"):
        plain = least[("plain", "oversampler", factor, "scalar")]
        scalar = least[("simd", "oversampler", factor, "scalar")]
        simd = least[("simd", "oversampler", factor, "simd128")]
        print("| %sx | %.2f | %.2f | %.2f | %.2f |" % (factor, plain, scalar, simd, plain / simd))


if __name__ == "__main__":
    main()
