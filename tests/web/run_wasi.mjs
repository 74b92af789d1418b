// Runs a WASI program (a test built with emscripten's STANDALONE_WASM) under Node's own WASI,
// with its arguments, and exits with its status. The few file-system calls emscripten's C
// library imports outside WASI (GoogleTest's output folders) answer "not supported".
//   node run_wasi.mjs PROGRAM.wasm [ARGUMENTS...]
import { readFile } from "node:fs/promises";
import process from "node:process";
import { WASI } from "node:wasi";

const ENOSYS = 52; // WASI's number, which emscripten's C library takes negated
const [program, ...args] = process.argv.slice(2);
const wasi = new WASI({ version: "preview1", args: [program, ...args], env: {}, returnOnExit: true });
const module = await WebAssembly.compile(await readFile(program));
const env = {};
for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
  if (from !== "env") continue;
  if (kind !== "function" || !name.startsWith("__syscall_")) throw new Error(`${program} imports env.${name}`);
  env[name] = () => -ENOSYS;
}
// wasiImport rather than getImportObject(): Debian 12's Node 18 has only the first.
const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.wasiImport, env });
process.exitCode = wasi.start(instance);
