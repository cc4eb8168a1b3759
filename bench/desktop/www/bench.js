// The page side of the desktop benchmark. It reports its load event to the bench server, then
// runs the jobs the server hands it (/job, a long poll) and posts what it measured (/done).
"use strict";

const who = window.tavrin ? "tavrin" : "minimal";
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

// The UI process's resident memory before `f` and its peak while `f` runs, as the server
// reads them.
async function withPeak(f) {
  const before = await post("/mem", { who, op: "reset" });
  const result = await f();
  const after = await post("/mem", { who, op: "peak" });
  return [result, before.rss, after.hwm];
}

// The 64 MiB payload: the base64 text, and the same bytes for IndexedDB.
let payload = null;
async function loadPayload() {
  if (!payload) {
    const text = await (await fetch("/db.b64")).text();
    const bytes = await (await fetch("/db.b64")).arrayBuffer();
    payload = { text, bytes, db: await idbOpen() };
  }
  return payload;
}

// One round of the 64 MiB save and load, each beside IndexedDB.
async function bigRound() {
  const { text, bytes, db } = await loadPayload();
  const out = {};
  const expected = text.length / 4 * 3 - (text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0);

  const [[save, written], saveBefore, savePeak] =
    await withPeak(() => timed(() => window.tavrin.invoke("db_save", { data: text })));
  if (written !== expected) throw new Error("db_save answered " + JSON.stringify(written));
  Object.assign(out, { save, save_before: saveBefore, save_peak: savePeak });
  await sleep(300);

  [out.put] = await timed(() => idbPut(db, bytes));
  await sleep(300);

  const [[load, loaded], loadBefore, loadPeak] = await withPeak(() => timed(() => window.tavrin.invoke("db_load")));
  if (loaded !== text) throw new Error("db_load answered something else than was saved");
  Object.assign(out, { load, load_before: loadBefore, load_peak: loadPeak });
  await sleep(300);

  const [get, got] = await timed(() => idbGet(db));
  if (!(got instanceof ArrayBuffer) || got.byteLength !== bytes.byteLength) throw new Error("IndexedDB get failed");
  out.get = get;
  await sleep(300);
  return out;
}

// `calls` awaited small calls: `command` through the bridge, or a bare script message.
async function smallRound(calls, command) {
  let call;
  if (who === "tavrin") {
    call = () => window.tavrin.invoke(command);
  } else {
    const handler = window.webkit.messageHandlers.bench;
    call = () => handler.postMessage("0123456789abcdefghij\ndb_where\n{}");
  }
  const [ms] = await timed(async () => {
    for (let i = 0; i < calls; i++) await call();
  });
  return { small: ms };
}

(async () => {
  const load = await loadedAt;
  const token = await post("/loaded", { who, load, href: location.href });
  for (;;) {
    const job = await (await fetch("/job?token=" + token)).json();
    if (job.op === "none") continue;
    show(job.op);
    try {
      const result = job.op === "big" ? await bigRound() : await smallRound(job.calls, job.command || "db_where");
      await post("/done", { who, result });
    } catch (e) {
      await post("/done", { who, error: String((e && e.stack) || e) });
    }
    show("idle");
  }
})();
