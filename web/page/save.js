// Where a render's WAV goes, written a piece at a time so that an hour of it is never held
// in memory: a file the person picks where the browser offers a save dialog, else the
// browser's own storage for this page (the origin private file system), else, where
// neither is offered, memory. Each sink is {where: "picked" | "storage" | "memory",
// write(bytes), close(): Promise<File>, abort()}.

export const canPick = typeof window.showSaveFilePicker === "function";
const hasStorage = typeof navigator.storage?.getDirectory === "function";

async function writableSink(handle, where) {
  const writable = await handle.createWritable();
  return {
    where,
    write: (bytes) => writable.write(bytes),
    async close() {
      await writable.close();
      return handle.getFile();
    },
    abort: () => writable.abort().catch(() => {}),
  };
}

// The file the person picks; null if they close the dialog without one.
export async function pickedSink(suggestedName) {
  let handle;
  try {
    handle = await window.showSaveFilePicker({
      suggestedName,
      types: [{ description: "WAV file", accept: { "audio/wav": [".wav"] } }],
    });
  } catch (error) {
    if (error.name === "AbortError") return null;
    throw error;
  }
  return { ...(await writableSink(handle, "picked")), name: handle.name };
}

// This tab's one file in the page's storage, replaced by each render: its name is kept for
// the tab's life, so a reload reuses it. Files of tabs long closed are cleared at start.
const STORED = "ombrelune-arc2-render-file";
function storedName() {
  let name = sessionStorage.getItem(STORED);
  if (name === null) {
    name = `render-${crypto.randomUUID()}.wav`;
    sessionStorage.setItem(STORED, name);
  }
  return name;
}

export async function clearOldRenders(olderThanMs = 24 * 3600 * 1000) {
  if (!hasStorage) return;
  const root = await navigator.storage.getDirectory();
  const mine = storedName();
  for await (const [name, handle] of root.entries()) {
    if (!name.startsWith("render-") || name === mine || handle.kind !== "file") continue;
    const file = await handle.getFile();
    if (Date.now() - file.lastModified > olderThanMs) await root.removeEntry(name).catch(() => {});
  }
}

async function storageSink() {
  const root = await navigator.storage.getDirectory();
  const handle = await root.getFileHandle(storedName(), { create: true });
  if (typeof handle.createWritable !== "function") return null;
  return writableSink(handle, "storage");
}

function memorySink() {
  const parts = [];
  return {
    where: "memory",
    write: (bytes) => void parts.push(bytes),
    close: async () => new File(parts, "render.wav", { type: "audio/wav" }),
    abort: () => void parts.splice(0),
  };
}

// The page's storage where it has one, else memory.
export async function pageSink() {
  if (hasStorage) {
    try {
      const sink = await storageSink();
      if (sink !== null) return sink;
    } catch {
      // Storage refused (a private window, say): memory, which close() then checks.
    }
  }
  return memorySink();
}

// Whether file holds what was written: its size, its first bytes and its last. A browser
// that could not keep it fails here, not later in the download; the Error says why.
export async function checked(file, bytes, first, last) {
  if (file.size !== bytes) throw new Error(`the file holds ${file.size} bytes of ${bytes}`);
  const same = async (at, expected) => {
    const got = new Uint8Array(await file.slice(at, at + expected.length).arrayBuffer());
    return got.length === expected.length && got.every((b, i) => b === expected[i]);
  };
  let good;
  try {
    good = (await same(0, first)) && (await same(bytes - last.length, last));
  } catch (error) {
    throw new Error(`the browser could not keep the file (${error.message})`);
  }
  if (!good) throw new Error("the file does not hold what was written");
  return file;
}
