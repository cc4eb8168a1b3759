// Reporting to the demo service, and (when it runs with --test-hooks) scripts the desktop
// tests hand to this page.
window.demoHooks = (() => {
  // One id per document: scripts are addressed to the document that will run them.
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const report = (event, data = {}) =>
    fetch("/log", {
      method: "POST",
      keepalive: true,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ event, page, origin: location.origin, href: location.href, ...data }),
    }).catch(() => {});

  const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;
  const post = (result) =>
    fetch("/test/result", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(result) });

  const poll = async (who = page) => {
    for (;;) {
      let response;
      try {
        response = await fetch("/test/next?who=" + encodeURIComponent(who), { cache: "no-store" });
      } catch (e) {
        await new Promise((r) => setTimeout(r, 500));
        continue;
      }
      if (response.status === 404) return;  // no test hooks
      if (response.status !== 200) continue;
      const job = await response.json();
      let result;
      try {
        result = { id: job.id, ok: true, value: await new AsyncFunction(job.js)() };
      } catch (e) {
        result = { id: job.id, ok: false, value: typeof e === "string" ? e : String(e && e.message !== undefined ? e.message : e) };
      }
      if (result.value === undefined) result.value = null;
      await post(result).catch(() => {});
    }
  };
  return { report, poll, page };
})();
