// The notes page: a real SQLite database (sql.js) kept by Tavrin through db_load / db_save.
"use strict";

const $ = (id) => document.getElementById(id);
const bridge = window.tavrin;
let SQL = null;
let db = null;

function routeInfo() {
  const path = location.pathname, query = new URLSearchParams(location.search);
  const page = /^\/p\/(\d+)\/?$/.exec(path);
  if (page) return { name: "page", title: "Заметка " + page[1], note: Number(page[1]) };
  if (path === "/new" || path === "/new/") return { name: "new", title: "Новая заметка" };
  if (query.get("view") === "graph") return { name: "graph", title: "Граф заметок" };
  if (query.get("update") === "1") return { name: "update", title: "Обновление" };
  return { name: "home", title: "Заметки" };
}

const route = routeInfo();

function setStatus(text, isError = false) {
  $("status").textContent = text;
  $("status").className = isError ? "error" : "muted";
}

function toBase64(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function notes() {
  if (!db) return [];
  const result = db.exec("SELECT id, text FROM notes ORDER BY id");
  return result.length ? result[0].values.map(([id, text]) => ({ id, text })) : [];
}

function render() {
  const list = $("notes");
  list.textContent = "";
  for (const note of notes()) {
    const item = document.createElement("li");
    const link = document.createElement("a");
    link.href = "/p/" + note.id;
    link.textContent = note.text;
    item.append(link);
    list.append(item);
  }
  const detail = $("detail");
  if (route.name === "page") {
    const note = notes().find((n) => n.id === route.note);
    detail.hidden = false;
    detail.textContent = note ? note.text : "Нет заметки с номером " + route.note;
  } else if (route.name === "graph") {
    detail.hidden = false;
    detail.textContent = "Граф: " + notes().length + " узл(ов), связей пока нет.";
  }
}

function showWhere(where) {
  $("where").textContent = "База: " + where.file + (where.exists ? " (" + where.size + " байт)" : " (ещё нет)") +
    " · Tavrin " + where.version;
}

async function save() {
  const bytes = db.export();
  const written = await bridge.invoke("db_save", { data: toBase64(bytes) });
  setStatus("Сохранено: " + written + " байт");
  bridge.invoke("db_where").then(showWhere, () => {});
  return written;
}

async function addNote(text) {
  db.run("INSERT INTO notes(text, created) VALUES (?, datetime('now'))", [String(text)]);
  render();
  try {
    const written = await save();
    demoHooks.report("saved", { bytes: written, notes: notes() });
    return written;
  } catch (e) {
    setStatus("Не сохранено: " + e, true);
    demoHooks.report("save-failed", { error: String(e) });
    throw e;
  }
}

async function loadSql() {
  try {
    return await initSqlJs({ locateFile: (file) => "/sql/" + file });
  } catch (e) {
    // A web view without WebAssembly: the asm.js build does the same, slower.
    await new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = "/sql/sql-asm.js";
      script.onload = resolve;
      script.onerror = reject;
      document.head.append(script);
    });
    return await initSqlJs();
  }
}

async function start() {
  document.title = "Tavrin — " + route.title;
  $("route").textContent = route.title;
  $("route-text").textContent = location.pathname + location.search;
  demoHooks.poll();
  if (!bridge) {
    setStatus("Эта страница хранит заметки через Tavrin: откройте её в приложении.", true);
    demoHooks.report("ready", { route: route.name, hasBridge: false });
    return;
  }

  bridge.listen("deep-link://new-url", (event) => {
    $("link").textContent = "Ссылка: " + JSON.stringify(event.payload);
    demoHooks.report("deep-link", { payload: event.payload });
  }).catch((e) => demoHooks.report("listen-failed", { error: String(e) }));

  let where = null, loaded = null;
  try {
    SQL = await loadSql();
    where = await bridge.invoke("db_where");
    showWhere(where);
    loaded = await bridge.invoke("db_load");
    db = loaded ? new SQL.Database(fromBase64(loaded)) : new SQL.Database();
  } catch (e) {
    setStatus("Ошибка: " + e, true);
    demoHooks.report("ready", { route: route.name, hasBridge: true, error: String(e) });
    return;
  }
  db.run("CREATE TABLE IF NOT EXISTS notes(id INTEGER PRIMARY KEY, text TEXT NOT NULL, created TEXT)");
  render();
  setStatus(loaded ? "Заметок: " + notes().length : "Новая база: заметки ещё не сохранялись.");

  $("new-note").addEventListener("submit", (event) => {
    event.preventDefault();
    const text = $("note-text").value.trim();
    if (!text) return;
    $("note-text").value = "";
    addNote(text).catch(() => {});
  });
  if (route.name === "new") $("note-text").focus();
  if (route.name === "update") {
    bridge.invoke("update_check").then(
      (info) => setStatus(info ? "Есть обновление: " + info.version : "Обновлений нет"),
      (e) => setStatus("Проверка обновлений: " + e, true));
  }
  demoHooks.report("ready", { route: route.name, hasBridge: true, where, loaded: loaded !== null, notes: notes() });
}

window.demo = { addNote, notes, save, route };
start();
