// Shared fixture for the page tests: a static server for dist/, headless Chromium and a stand-in
// command bridge that answers from fixtures and records every call.
import {readFile} from 'node:fs/promises';
import {createServer} from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

// No single test may hang the run; a whole suite gets this long.
export const TEST_TIMEOUT_MS = 120_000;

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const distRoot = path.join(repoRoot, 'dist');

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// Serves dist/ on an ephemeral loopback port; "/" is the page.
export async function startServer() {
  const server = createServer(async (req, res) => {
    try {
      const urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
      const file = path.join(distRoot, urlPath === '/' ? 'index.html' : urlPath);
      if (!file.startsWith(distRoot + path.sep)) throw new Error('outside dist');
      const body = await readFile(file);
      const type = contentTypes[path.extname(file)] ?? 'application/octet-stream';
      res.writeHead(200, {'content-type': type, 'cache-control': 'no-store'}).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const {port} = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: 60_000,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // Containers often give /dev/shm only a few megabytes.
      '--disable-dev-shm-usage',
    ],
  });
}

// Runs in the page before its script: window.__webview.invoke answers from window.__fixtures.
// A fixture is { result }, { error } or { pending: true } (a call that has not ended yet; it is
// settled later with window.__settle(command, fixture)). Fixtures given to whileConfirming take
// the place of others while the next confirmation is open.
function installBridge({fixtures, withBridge}) {
  window.__fixtures = fixtures;
  window.__whileConfirming = null;
  const confirm = window.confirm;
  window.confirm = function(message) {
    const answer = confirm.call(window, message);
    if (window.__whileConfirming) {
      Object.assign(window.__fixtures, window.__whileConfirming);
      window.__whileConfirming = null;
    }
    return answer;
  };
  window.__calls = [];
  window.__pending = [];
  window.__settle = (command, fixture) => {
    const waiting = window.__pending.filter((p) => p.command === command);
    window.__pending = window.__pending.filter((p) => p.command !== command);
    for (const p of waiting) {
      if ('error' in fixture)
        p.reject(fixture.error);
      else
        p.resolve(structuredClone(fixture.result));
    }
  };
  if (!withBridge) return;
  window.__webview = {
    invoke(command, args) {
      window.__calls.push({command, args: structuredClone(args)});
      const fixture = window.__fixtures[command];
      if (!fixture) return Promise.reject(`unknown command ${command}`);
      if (fixture.pending) {
        return new Promise((resolve, reject) => {
          window.__pending.push({command, resolve, reject});
        });
      }
      if ('error' in fixture) return Promise.reject(fixture.error);
      return Promise.resolve(structuredClone(fixture.result));
    },
  };
}

export const noSessionStatus = (events = []) => ({
  ok: true,
  platform: 'windows',
  enforce: false,
  agentMode: 'standard',
  canQuit: true,
  helperInstalled: false,
  port: 4517,
  intervalMs: 1500,
  session: null,
  sceneName: null,
  appRules: [],
  blockedApps: [],
  eventCount: events.length,
  events,
  lastAction: 'idle',
  lastScan: null,
});

export const sessionStatus = ({now, endIn = 25 * 60_000, canQuit = false, events = [], ...more}) =>
    ({
      ...noSessionStatus(events),
      enforce: !canQuit,
      agentMode: canQuit ? 'debug' : 'strict',
      canQuit,
      session: {
        id: 'session-1',
        sceneId: 'scene-1',
        sceneName: 'Deep Work',
        task: 'Draft the quarterly report',
        forceLevel: canQuit ? 'debug' : 'strict',
        intervention: null,
        startAt: now - 5 * 60_000,
        endAt: now + endIn,
        ...(more.session ?? {}),
      },
      sceneName: 'sceneName' in more ? more.sceneName : 'Deep Work',
      lastAction: 'active-clear',
    });

let eventSeq = 0;
// One app event as the scanner records it; createdAt is decimal text.
export function appEvent(createdAt, targetName, action = 'closed', more = {}) {
  eventSeq += 1;
  return {
    id: `event-${createdAt}-${eventSeq}`,
    sessionId: 'session-1',
    targetType: 'app',
    targetName,
    rawValue: `${String(targetName).toLowerCase()}.exe`,
    pid: 1000 + eventSeq,
    action,
    createdAt: String(createdAt),
    ...more,
  };
}

export function abandonEvent(createdAt) {
  return {
    id: `event-${createdAt}-abandon`,
    sessionId: 'session-1',
    targetType: 'agent',
    targetName: 'Abandon Session',
    rawValue: 'strict',
    pid: 42,
    action: 'abandoned',
    createdAt: String(createdAt),
  };
}

export const ok = (result) => ({result});
export const fail = (error) => ({error});

/**
 * Opens the page with a fake clock fixed at `time` (ms) and the given fixtures, and waits for the
 * first refresh to finish. The clock stands still; timers only run when the test moves it (`tick`).
 */
export async function openPage(browser, server, options = {}) {
  const {
    time = Date.UTC(2026, 2, 17, 10, 0, 0),
    timezoneId = 'UTC',
    viewport = {width: 780, height: 720},
    withBridge = true,
    fixtures = {},
  } = options;
  const context = await browser.newContext({timezoneId, locale: 'en-US', viewport});
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  const consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  const dialogs = [];
  page.dialogAnswer = true;
  page.on('dialog', async (dialog) => {
    dialogs.push({type: dialog.type(), message: dialog.message()});
    if (dialog.type() === 'confirm' && !page.dialogAnswer)
      await dialog.dismiss();
    else
      await dialog.accept();
  });
  // The clock stands still at `time` until the test moves it.
  await page.clock.install({time: time - 60_000});
  await page.clock.pauseAt(time);
  const allFixtures = {
    extension_status: ok({installed: true, extensionId: 'abcdefghijklmnop'}),
    agent_status: ok(noSessionStatus()),
    open_dashboard: ok({message: 'Opened.', needsInstall: false, extensionPath: null}),
    abandon_focus: ok({ok: true, message: 'Focus session abandoned.'}),
    ...fixtures,
  };
  await page.addInitScript(installBridge, {fixtures: allFixtures, withBridge});
  await page.goto(server.url);
  await settle(page);
  return {
    page,
    errors,
    consoleErrors,
    dialogs,
    close: () => context.close(),
  };
}

// Lets pending promise chains in the page run to the end.
export async function settle(page) {
  for (let i = 0; i < 3; i += 1) {
    await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  }
  await page.evaluate(() => document.readyState);
}

export async function setFixture(page, command, fixture) {
  await page.evaluate(([c, f]) => {
    window.__fixtures[c] = f;
  }, [command, fixture]);
}

// The page's script stands still while a confirmation is open; the agent does not. These
// fixtures take effect while the next one is open, before the page hears its answer.
export async function whileConfirming(page, fixtures) {
  await page.evaluate((f) => {
    window.__whileConfirming = f;
  }, fixtures);
}

export async function calls(page) {
  return page.evaluate(() => window.__calls.map((c) => c.command));
}

// Advances the fake clock (which fires the page's refresh timer) and lets the refreshes finish.
export async function tick(page, ms = 1000) {
  await page.clock.runFor(ms);
  await settle(page);
}

export async function text(page, selector) { return page.locator(selector).first().textContent(); }
