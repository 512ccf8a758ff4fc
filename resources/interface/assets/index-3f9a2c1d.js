// The least page that exercises the shell: it shows the product name and
// version, calls two built commands, listens to one event and draws its
// own title bar for the frameless window. It has no screens.
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
const key = window.__ZAZUV_INVOKE_KEY__;

// One call over the command channel: a program command by name, or a
// facility operation ("window.minimise"); resolves with the reply or
// rejects with the error.
export async function invoke(cmd, args = {}) {
  if (!channel) throw new Error('no command channel');
  const answer = await channel.postMessage({ key, cmd, args });
  if (answer && answer.ok === false) throw answer.err;
  return answer ? answer.value : null;
}

const listeners = new Map();
// The shell delivers each event by calling this with its name and payload.
window.__zazuvEvent = (name, payload) => {
  for (const fn of listeners.get(name) || []) fn(payload);
  for (const fn of listeners.get('*') || []) fn(name, payload);
};
export function listen(name, fn) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(fn);
}

function el(tag, attrs = {}, text = '') {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  if (text) node.textContent = text;
  return node;
}

async function outcome(fn) {
  try {
    return { ok: true, value: await fn() };
  } catch (e) {
    return { ok: false, error: String(e && e.message ? e.message : e) };
  }
}

// The test build's calls: each sent through the channel in turn, after the
// previous answer, and the answers handed back to the shell.
async function runTestCalls() {
  let calls = null;
  try {
    calls = await invoke('shell.test_calls');
  } catch (e) {
    return;
  }
  if (!Array.isArray(calls)) return;
  const answers = [];
  for (const call of calls) {
    const answer = await channel.postMessage({ key, cmd: call.name, args: call.args || {} });
    answers.push(answer && answer.ok === false ? { err: answer.err } : { ok: answer ? answer.value : null });
  }
  await invoke('shell.test_answers', { answers });
}

// The probes' fetches: each address's outcome and whether the page was
// told of the security policy's refusal.
async function probeFetches(urls) {
  const refused = new Set();
  const seen = (e) => { refused.add(e.blockedURI); };
  document.addEventListener('securitypolicyviolation', seen);
  const results = [];
  for (const url of urls) {
    const r = await outcome(() => fetch(url).then((res) => res.status));
    results.push({ url, ...r });
  }
  // The reports are queued as tasks of their own; a refused fetch's comes
  // within moments of its failure.
  const blocked = (url) => {
    const { href, origin } = new URL(url);
    return [...refused].some((u) => u === href || u === origin);
  };
  const end = performance.now() + 2000;
  while (performance.now() < end && !results.every((r) => r.ok || blocked(r.url))) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  document.removeEventListener('securitypolicyviolation', seen);
  return results.map((r) => ({ ...r, refused_by_policy: blocked(r.url) }));
}

// The calls a test of the shell checks: refused and unknown ones, a
// message without the key, the security policy, a timed round trip.
async function selfTest(report, probes) {
  report.refused = await outcome(() => invoke('window.maximise'));
  report.size = await outcome(() => invoke('window.inner_size'));
  report.maximised = await outcome(() => invoke('window.is_maximised'));
  report.vibrancy = await outcome(() => invoke('window_vibrancy_set', { effect: 'mica', dark: true }));
  report.unknown = await outcome(() => invoke('no_such_command'));
  // A message without the invoke key gets no answer from the shell.
  report.without_key = await outcome(() => channel.postMessage({ key: 'not-the-key', cmd: 'app_capabilities', args: {} }));

  // What the security policy lets through: no inline script, no web fetch,
  // the project-file scheme answered by the shell.
  window.__inlineRan = false;
  const inline = document.createElement('script');
  inline.textContent = 'window.__inlineRan = true;';
  document.head.append(inline);
  report.inline_script_ran = window.__inlineRan;
  report.web_fetch = await outcome(() => fetch('https://example.com/').then((r) => r.status));
  report.asset_fetch = await outcome(() => fetch('zazuv-asset://localhost/pic%2Fa.png').then((r) => r.status));
  if (Array.isArray(probes.fetch)) report.fetches = await probeFetches(probes.fetch);

  // A command round trip, timed over a few calls.
  const rounds = 20;
  const t0 = performance.now();
  for (let i = 0; i < rounds; i++) await invoke('app_capabilities');
  report.round_trip_ms = (performance.now() - t0) / rounds;
}

async function main() {
  const app = document.getElementById('app');
  const bar = el('div', { class: 'titlebar' });
  const name = el('span', { class: 'name' }, 'Zazuv');
  const min = el('button', { title: 'Minimise' }, '\u2013');
  const max = el('button', { title: 'Maximise' }, '\u25a1');
  const close = el('button', { title: 'Close' }, '\u00d7');
  bar.append(name, min, max, close);
  bar.addEventListener('mousedown', (e) => {
    if (e.target === bar || e.target === name) invoke('window.start_dragging').catch(() => {});
  });
  min.onclick = () => invoke('window.minimise');
  max.onclick = () => invoke('window.toggle_maximise');
  close.onclick = () => invoke('window.close');
  const status = el('p', { class: 'status' });
  app.append(bar, status);

  const report = { title: document.title };
  report.name = await outcome(() => invoke('app.name'));
  report.version = await outcome(() => invoke('app.version'));
  name.textContent = report.name.ok ? `${report.name.value} ${report.version.value || ''}` : 'Zazuv';
  report.capabilities = await outcome(() => invoke('app_capabilities'));
  report.recent = await outcome(() => invoke('recent_projects'));
  listen('zazuv://open-progress', (p) => { status.textContent = `Opening ${p.done} of ${p.total}`; });

  // The start-up reopen: the project the last run had open, confirmed once
  // it is open again.
  report.startup = await outcome(() => invoke('project_startup'));
  const reopen = report.startup.ok && report.startup.value;
  if (reopen && reopen.outcome === 'open') {
    report.opened = await outcome(() => invoke('project_open', { path: reopen.path }));
    await outcome(() => invoke('project_startup_done', { opened: report.opened.ok }));
    if (report.opened.ok) report.project_title = report.opened.value.project.title;
  }
  // The self-test runs only when the test build's hook asks for it.
  let probes = null;
  try {
    probes = await invoke('shell.test_probes');
  } catch (e) {
    probes = null;
  }
  if (probes) await selfTest(report, probes);

  status.textContent = !report.capabilities.ok
    ? 'The backend did not answer.'
    : report.project_title ? `Ready: ${report.project_title}` : 'Ready.';
  await outcome(() => invoke('shell.page_report', { report }));
  await runTestCalls();
  // Every later event is told back to the shell, which a test can watch.
  listen('*', (name) => { invoke('shell.page_event', { event: name }).catch(() => {}); });
}

main();
