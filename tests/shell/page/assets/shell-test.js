// The page the shell tests load. It announces itself with invoke("ready"), then carries out
// what the test asks for through the event "run" and answers with invoke("report").
const shell = window.__sayloom;
const report = (value) => shell.invoke('report', value);
const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error, errorType: typeof error }),
  );
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const received = [];
let unlistenTick = null;

const actions = {
  async invoke({ name, args }) {
    return settle(shell.invoke(name, args));
  },
  async headers({ path }) {
    const response = await fetch(path);
    const body = await response.text();
    return {
      status: response.status,
      contentType: response.headers.get('content-type'),
      csp: response.headers.get('content-security-policy'),
      length: body.length,
      body: body.slice(0, 200),
    };
  },
  async probe({ url }) {
    return settle(fetch(url, { mode: 'no-cors' }).then(() => 'fetched'));
  },
  async page() {
    return {
      href: location.href,
      inlineScriptRan: window.inlineScriptRan === true,
      styled: getComputedStyle(document.getElementById('root')).color,
      secure: window.isSecureContext,
      uuid: typeof crypto.randomUUID === 'function',
    };
  },
  async navigate({ url }) {
    try {
      location.href = url;
    } catch (error) {
      return { threw: String(error) };
    }
    await sleep(500);
    return { href: location.href };
  },
  async open({ url }) {
    const opened = window.open(url);
    return { opened: opened !== null && opened !== undefined };
  },
  async seenBeforeAnswer({ name }) {
    const before = received.length;
    const answer = await settle(shell.invoke(name));
    return { answer, seen: received.length - before };
  },
  async events() {
    return received.splice(0);
  },
  async unlisten() {
    if (unlistenTick) unlistenTick();
    unlistenTick = null;
    return true;
  },
  async raw({ args }) {
    // Posts straight to the message channel, past the bridge's JSON.stringify.
    const channel = window.webkit.messageHandlers.sayloom;
    return settle(channel.postMessage({ cmd: 'echo', args }).then((text) => JSON.parse(text)));
  },
  async tamper() {
    // The bridge cannot be replaced by page code.
    try {
      window.__sayloom = null;
    } catch (error) {
      // strict-mode modules throw on a read-only property
    }
    return { still: window.__sayloom === shell, frozen: Object.isFrozen(shell) };
  },
};

async function main() {
  unlistenTick = await shell.listen('tick', (payload) => received.push(payload));
  await shell.listen('run', async (payload) => {
    const { id, action } = payload;
    let result;
    try {
      result = await actions[action](payload);
    } catch (error) {
      result = { thrown: String(error) };
    }
    await report({ id, result });
  });
  await shell.invoke('ready', { href: location.href });
}

main();
