// The page side of the desktop benchmark. After the load event it asks the bench server what
// to do (/task) and posts what it measured to /report.
"use strict";

const loadedAt = new Promise((resolve) => addEventListener("load", () => resolve(Date.now())));

const post = (path, body) =>
  fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) })
    .then((r) => r.json());
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const show = (text) => { document.getElementById("state").textContent = text; };

function idbOpen() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open("bench", 1);
    request.onupgradeneeded = () => request.result.createObjectStore("blobs");
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function idbPut(db, value) {
  return new Promise((resolve, reject) => {
    const tx = db.transaction("blobs", "readwrite");
    tx.objectStore("blobs").put(value, "db");
    tx.oncomplete = () => resolve();
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
}

function idbGet(db) {
  return new Promise((resolve, reject) => {
    const request = db.transaction("blobs", "readonly").objectStore("blobs").get("db");
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// Milliseconds from the start of `f` to the resolution of its promise, and the value.
async function timed(f) {
  const start = performance.now();
  const value = await f();
  return [performance.now() - start, value];
}

// The UI process's peak resident memory while `f` runs, as the server reads it.
async function withPeak(f) {
  const before = await post("/mem", { op: "reset" });
  const result = await f();
  const after = await post("/mem", { op: "peak" });
  return [result, before.rss, after.hwm];
}

async function tavrinRuns(task) {
  const text = await (await fetch("/db.b64")).text();
  const bytes = await (await fetch("/db.b64")).arrayBuffer();
  const db = await idbOpen();
  const out = { save: [], put: [], load: [], get: [], small: [], save_before: [], save_peak: [],
                load_before: [], load_peak: [] };
  for (let run = 0; run < task.warmup + task.runs; run++) {
    const keep = run >= task.warmup;
    const add = (name, value) => { if (keep) out[name].push(value); };
    show("run " + run + ": db_save");

    const [[save, written], saveBefore, savePeak] =
      await withPeak(() => timed(() => window.tavrin.invoke("db_save", { data: text })));
    if (written !== text.length / 4 * 3 - (text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0)) {
      throw new Error("db_save answered " + JSON.stringify(written));
    }
    add("save", save); add("save_before", saveBefore); add("save_peak", savePeak);
    await sleep(300);

    const [put] = await timed(() => idbPut(db, bytes));
    add("put", put);
    await sleep(300);

    let loaded;
    const [[load, value], loadBefore, loadPeak] = await withPeak(() => timed(() => window.tavrin.invoke("db_load")));
    loaded = value;
    if (typeof loaded !== "string" || loaded.length !== text.length || (run === 0 && loaded !== text)) {
      throw new Error("db_load answered something else than was saved");
    }
    loaded = null;
    add("load", load); add("load_before", loadBefore); add("load_peak", loadPeak);
    await sleep(300);

    const [get, got] = await timed(() => idbGet(db));
    if (!(got instanceof ArrayBuffer) || got.byteLength !== bytes.byteLength) throw new Error("IndexedDB get failed");
    add("get", get);
    await sleep(300);

    show("run " + run + ": small calls");
    const [small] = await timed(async () => {
      for (let i = 0; i < task.calls; i++) await window.tavrin.invoke("db_where");
    });
    add("small", small);
    await sleep(100);
  }
  return out;
}

async function minimalRuns(task) {
  const handler = window.webkit.messageHandlers.bench;
  const message = "0123456789abcdefghij\ndb_where\n{}";
  const out = { small: [] };
  for (let run = 0; run < task.warmup + task.runs; run++) {
    show("run " + run + ": small calls");
    const [small] = await timed(async () => {
      for (let i = 0; i < task.calls; i++) await handler.postMessage(message);
    });
    if (run >= task.warmup) out.small.push(small);
    await sleep(100);
  }
  return out;
}

(async () => {
  const load = await loadedAt;
  try {
    const task = await (await fetch("/task")).json();
    if (task.mode === "startup") {
      await post("/report", { kind: "startup", load });
    } else if (task.mode === "tavrin") {
      await post("/report", { kind: "tavrin", results: await tavrinRuns(task) });
    } else if (task.mode === "minimal") {
      await post("/report", { kind: "minimal", results: await minimalRuns(task) });
    }
    show("done");
  } catch (e) {
    show("failed: " + e);
    await post("/report", { kind: "error", error: String((e && e.stack) || e) });
  }
})();
