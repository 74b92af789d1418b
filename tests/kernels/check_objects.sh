#!/usr/bin/env bash
# Reads the module's compiled objects and checks what no sample test can see:
#  1. the baseline objects (the SSE2 path among them) hold no VEX or EVEX instruction and
#     name no ymm or zmm register, so nothing an SSE2-only CPU runs can be AVX code;
#  2. the AVX and AVX-512 objects hold AVX code only in functions of their own: every function
#     the linker could merge with another object's copy (external or weak linkage) is free of
#     it, so the linker cannot hand another caller an AVX copy of a shared function;
#  2a. EVEX (AVX-512) code only in the AVX-512 objects: none in the AVX object, which runs on
#     CPUs without AVX-512, and some in each AVX-512 object;
#  3. with --no-x87 (optimised builds): no x87 instruction in the kernel objects nor in the
#     block routines, the guard's own code included, which is why the guard leaves the x87
#     control word alone there.
# usage: check_objects.sh OBJDUMP NM [--no-x87] --baseline OBJ... --avx OBJ... [--avx512 OBJ...]
#        --routines OBJ
# Each OBJ may be a CMake list (semicolon-separated). Prints what it found; fails on a fault.
set -euo pipefail
objdump=$1
nm=$2
shift 2
noX87=0
baseline=() avx=() avx512=() routines=()
list=
for arg in "$@"; do
  case "$arg" in
    --no-x87) noX87=1 ;;
    --baseline | --avx | --avx512 | --routines) list=${arg#--} ;;
    *)
      IFS=';' read -r -a objs <<<"$arg"
      case "$list" in
        baseline) baseline+=("${objs[@]}") ;;
        avx) avx+=("${objs[@]}") ;;
        avx512) avx512+=("${objs[@]}") ;;
        routines) routines+=("${objs[@]}") ;;
        *) echo "object $arg before --baseline, --avx or --routines" >&2; exit 2 ;;
      esac ;;
  esac
done
[ ${#baseline[@]} -gt 0 ] && [ ${#avx[@]} -gt 0 ] || { echo "no objects given" >&2; exit 2; }

# "function<TAB>mnemonic<TAB>operands" for every instruction; local labels (.L…) stay in
# the function they are part of.
instructions() {
  "$objdump" -d --no-show-raw-insn "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = $2; gsub(/[<>:]/, "", name); if (name !~ /^\.L/) fn = name; next }
    /^ +[0-9a-f]+:\t/ { split($0, f, "\t"); m = f[2]; sub(/ .*/, "", m); ops = f[2]; sub(/^[^ ]+ */, "", ops);
                        if (m != "") print fn "\t" m "\t" ops }'
}
isWide='^v|%[yz]mm'

faults=0
fault() {
  echo "FAULT: $*"
  faults=$((faults + 1))
}

for obj in "${baseline[@]}" "${routines[@]}"; do
  wide=$(instructions "$obj" | awk -F'\t' -v re="$isWide" '$2 ~ re || $3 ~ re' | head -5)
  [ -z "$wide" ] || fault "$(basename "$obj") holds AVX instructions:"$'\n'"$wide"
done

# "function<TAB>bytes<TAB>mnemonic operands" of every EVEX-encoded instruction: its first byte
# (after any segment or address-size prefix) is 62, or it names a zmm or mask register.
evexInstructions() {
  "$objdump" -d "$1" | awk -F'\t' '
    /^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); if (name !~ /^\.L/) fn = name; next }
    NF >= 3 && $1 ~ /^ +[0-9a-f]+:$/ {
      bytes = $2; sub(/^((26|2e|36|3e|64|65|67) )*/, "", bytes)
      if ((bytes ~ /^62 / && $3 ~ /^[vk]/) || $3 ~ /%zmm|%k[0-7]/) print fn "\t" $2 "\t" $3 }'
}

for obj in "${avx[@]}"; do
  evex=$(evexInstructions "$obj" | head -5)
  [ -z "$evex" ] || fault "$(basename "$obj") holds EVEX (AVX-512) instructions, though it runs where AVX-512 may be missing:"$'\n'"$evex"
done
for obj in "${avx512[@]}"; do
  [ -n "$(evexInstructions "$obj" | head -1)" ] || fault "no EVEX instruction in $(basename "$obj"): is that the AVX-512 path?"
done

avxSeen=0
for obj in "${avx[@]}" "${avx512[@]}"; do
  # Functions the linker may share between objects: external or weak, defined here.
  shared=$("$nm" --defined-only "$obj" | awk '$2 ~ /^[TWVu]$/ { print $3 }' | sed 's/^_//' | sort -u)
  reported=
  while IFS=$'\t' read -r fn m ops; do
    avxSeen=1
    if grep -qxF "${fn#_}" <<<"$shared" && ! grep -qxF "$fn" <<<"$reported"; then
      fault "$(basename "$obj"): $fn may be taken by the linker for another object's copy, and holds $m $ops"
      reported+="$fn"$'\n'
    fi
  done < <(instructions "$obj" | awk -F'\t' -v re="$isWide" '$2 ~ re || $3 ~ re')
done
[ "$avxSeen" = 1 ] || fault "no AVX instruction in ${avx[*]}: is that the AVX path?"

if [ "$noX87" = 1 ]; then
  for obj in "${baseline[@]}" "${avx[@]}" "${avx512[@]}"; do
    x87=$(instructions "$obj" | awk -F'\t' '$2 ~ /^f/' | head -5)
    [ -z "$x87" ] || fault "$(basename "$obj") holds x87 instructions:"$'\n'"$x87"
  done
  for obj in "${routines[@]}"; do
    x87=$(instructions "$obj" | awk -F'\t' '$1 ~ /process/ && $2 ~ /^f/' | head -5)
    [ -z "$x87" ] || fault "a block routine in $(basename "$obj") holds x87 instructions:"$'\n'"$x87"
  done
fi

if [ "$faults" -gt 0 ]; then exit 1; fi
echo "checked: no AVX in ${#baseline[@]} baseline objects; AVX only in functions of the AVX objects' own; EVEX in ${#avx512[@]} AVX-512 objects and in no other$([ "$noX87" = 1 ] && echo "; no x87 instruction in the kernels or the block routines")"
