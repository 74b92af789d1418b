// The controls kept across reloads (in the browser's storage for this page) and in the
// page's address, so that a link gives them to someone else. The address wins over what
// was kept; a value that does not fit a control is left out, and named.
const KEY = "ombrelune-arc2-settings";

// name in the address -> [control id, what the value is]
export const FIELDS = {
  amount: ["amount", "number"],
  gain: ["gain", "number"],
  mode: ["mode", "choice"],
  oversample: ["oversample", "choice"],
  invert: ["invert", "toggle"],
  bypass: ["bypass", "toggle"],
  mix: ["mix", "number"],
  autogain: ["auto-gain", "toggle"],
};

// The control's value as it goes into the address: a number as the slider holds it.
function valueOf(element, kind) {
  return kind === "toggle" ? (element.checked ? "1" : "0") : element.value;
}

// Sets the control to text if it fits; returns whether it did.
function put(element, kind, text) {
  if (kind === "toggle") {
    if (text !== "0" && text !== "1") return false;
    element.checked = text === "1";
    return true;
  }
  if (kind === "choice") {
    if (![...element.options].some((o) => o.value === text)) return false;
    element.value = text;
    return true;
  }
  const v = Number(text);
  if (text.trim() === "" || !Number.isFinite(v) || v < Number(element.min) || v > Number(element.max)) return false;
  element.value = text;
  return true;
}

// What differs from the defaults, in the address's order.
export function query(doc = document) {
  const params = new URLSearchParams();
  for (const [name, [id, kind]] of Object.entries(FIELDS)) {
    const element = doc.getElementById(id);
    const standard = kind === "toggle" ? (element.defaultChecked ? "1" : "0") : defaultOf(element, kind);
    const value = valueOf(element, kind);
    if (kind === "number" ? Number(value) !== Number(standard) : value !== standard) params.set(name, value);
  }
  return params.toString();
}

function defaultOf(element, kind) {
  if (kind === "choice") return [...element.options].find((o) => o.defaultSelected)?.value ?? element.options[0].value;
  return element.defaultValue;
}

// The kept settings, then the address's; returns the names the address gave that did not fit.
export function restore(doc = document, search = location.search) {
  let kept = {};
  try {
    kept = JSON.parse(localStorage.getItem(KEY) ?? "{}") ?? {};
  } catch {
    kept = {};
  }
  const given = new URLSearchParams(search);
  const refused = [];
  for (const [name, [id, kind]] of Object.entries(FIELDS)) {
    const element = doc.getElementById(id);
    if (typeof kept[name] === "string") put(element, kind, kept[name]);
    if (given.has(name) && !put(element, kind, given.get(name))) refused.push(`${name}=${given.get(name)}`);
  }
  return refused;
}

// After every change: kept, and in the address bar without a new history entry.
export function keep(doc = document) {
  const kept = {};
  for (const [name, [id, kind]] of Object.entries(FIELDS)) kept[name] = valueOf(doc.getElementById(id), kind);
  try {
    localStorage.setItem(KEY, JSON.stringify(kept));
  } catch {
    // Storage refused: the address still holds them.
  }
  const q = query(doc);
  history.replaceState(null, "", q === "" ? location.pathname : `${location.pathname}?${q}`);
}

// Every control back at its default, nothing kept.
export function reset(doc = document) {
  for (const [id, kind] of Object.values(FIELDS)) {
    const element = doc.getElementById(id);
    if (kind === "toggle") element.checked = element.defaultChecked;
    else element.value = defaultOf(element, kind);
  }
  try {
    localStorage.removeItem(KEY);
  } catch {
    // nothing was kept
  }
  history.replaceState(null, "", location.pathname);
}
