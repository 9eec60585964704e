// Session status panel: heading, remaining time, note, abandon visibility and extension feedback.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import * as h from './harness.mjs';

const NOW = Date.UTC(2026, 2, 17, 10, 0, 0);
let server;
let browser;

before(async () => {
  server = await h.startServer();
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function panel(page) {
  return page.evaluate(() => ({
                         title: document.querySelector('[data-title]').textContent,
                         detail: document.querySelector('[data-detail]').textContent,
                         note: document.querySelector('[data-session-note]').textContent,
                         abandonHidden: document.querySelector('[data-abandon]').hidden,
                         abandonVisible: document.querySelector('[data-abandon]').checkVisibility(),
                         feedback: document.querySelector('[data-dashboard-feedback]').textContent,
                       }));
}

const WAITING = 'Waiting for a focus session. Start a session from the Chrome extension.';

describe('status panel', {timeout: h.TEST_TIMEOUT_MS}, () => {
  test(
      'without a session: ready, waiting note, no abandon button; both commands get {}',
      async () => {
        const p = await h.openPage(browser, server, {time: NOW});
        try {
          assert.deepEqual(await panel(p.page), {
            title: 'Desktop protection',
            detail: 'Ready ✓',
            note: WAITING,
            abandonHidden: true,
            abandonVisible: false,
            feedback: 'Browser extension connected ✓',
          });
          const recorded = await p.page.evaluate(() => window.__calls);
          assert.deepEqual(recorded, [
            {command: 'extension_status', args: {}},
            {command: 'agent_status', args: {}},
          ]);
          assert.deepEqual(p.errors, []);
        } finally {
          await p.close();
        }
      });

  test(
      'a failed agent_status replaces a live session by "Not responding" and an empty calendar',
      async () => {
        const events = [h.appEvent(NOW - 60_000, 'Slack'), h.appEvent(NOW - 30_000, 'Steam')];
        const p = await h.openPage(browser, server, {
          time: NOW,
          fixtures: {agent_status: h.ok(h.sessionStatus({now: NOW, canQuit: true, events}))},
        });
        try {
          assert.equal((await panel(p.page)).abandonVisible, true);
          assert.equal(await p.page.locator('[data-day-grid] .has-events').count(), 1);

          await h.setFixture(p.page, 'agent_status', h.fail('agent state poisoned'));
          await h.tick(p.page);
          assert.deepEqual(await panel(p.page), {
            title: 'Desktop protection',
            detail: 'Not responding',
            note: WAITING,
            abandonHidden: true,
            abandonVisible: false,
            feedback: 'Browser extension connected ✓',
          });
          assert.equal(await p.page.locator('.has-events').count(), 0);
          assert.equal(
              await h.text(p.page, '[data-day-events]'), 'No desktop app blocks on this day.');
          assert.ok(
              p.consoleErrors.some((line) => line.includes('agent state poisoned')),
              `console: ${p.consoleErrors}`);

          // A later success brings the session back.
          await h.setFixture(p.page, 'agent_status', h.ok(h.sessionStatus({now: NOW, events})));
          await h.tick(p.page);
          assert.equal((await panel(p.page)).title, 'Deep Work');
        } finally {
          await p.close();
        }
      });

  test('without the command bridge every call fails like a failed command', async () => {
    const p = await h.openPage(browser, server, {time: NOW, withBridge: false});
    try {
      const shown = await panel(p.page);
      assert.equal(shown.detail, 'Not responding');
      assert.equal(shown.feedback, 'Browser extension status unavailable.');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  test('remaining time counts a started second as a whole one', async () => {
    const at = (offset) => (refreshAt) => refreshAt + offset;
    const cases = [
      // [endAt given the moment of the refresh, expected detail]
      [at(0), '0:00 remaining'],
      [at(1), '0:01 remaining'],
      [at(59_500), '1:00 remaining'],
      [at(59_001), '1:00 remaining'],
      [at(60_000), '1:00 remaining'],
      [at(3_599_000), '59:59 remaining'],
      [at(3_599_001), '1:00:00 remaining'],
      [at(90_061_000), '25:01:01 remaining'],
      [at(-120_000), '0:00 remaining'],
      [(refreshAt) => String(refreshAt + 125_000), '2:05 remaining'],
      [() => null, '0:00 remaining'],
      [() => undefined, '0:00 remaining'],
      [() => 'soon', '0:00 remaining'],
      [() => '', '0:00 remaining'],
      [() => 0, '0:00 remaining'],
    ];
    const p = await h.openPage(browser, server, {time: NOW});
    try {
      for (const [end, expected] of cases) {
        // The next refresh runs one second from the page's present.
        const refreshAt = (await p.page.evaluate(() => Date.now())) + 1000;
        const status = h.sessionStatus({now: NOW});
        status.session.endAt = end(refreshAt);
        await h.setFixture(p.page, 'agent_status', h.ok(status));
        await h.tick(p.page);
        assert.equal((await panel(p.page)).detail, expected, `endAt ${end}`);
      }
    } finally {
      await p.close();
    }
  });

  test('a far end beyond what a Date holds still counts down', async () => {
    const p = await h.openPage(browser, server, {time: NOW});
    try {
      // Whole seconds of the difference, split by hand.
      const clock = (ms) => {
        const s = (ms + 999n) / 1000n;
        const two = (n) => String(n).padStart(2, '0');
        return `${s / 3600n}:${two((s % 3600n) / 60n)}:${two(s % 60n)} remaining`;
      };
      const cases = [
        [8.64e15 + 1000, (at) => clock(BigInt(8.64e15 + 1000) - BigInt(at))],
        [1e16, (at) => clock(10n ** 16n - BigInt(at))],
        ['10000000000000000', (at) => clock(10n ** 16n - BigInt(at))],
        // Hours beyond what a Number writes without an exponent: every digit, 24 of them.
        [1e30, () => /^\d{24}:\d{2}:\d{2} remaining$/],
      ];
      for (const [endAt, expect] of cases) {
        // The next refresh runs one second from the page's present.
        const expected = expect((await p.page.evaluate(() => Date.now())) + 1000);
        const status = h.sessionStatus({now: NOW});
        status.session.endAt = endAt;
        await h.setFixture(p.page, 'agent_status', h.ok(status));
        await h.tick(p.page);
        const shown = await panel(p.page);
        if (expected instanceof RegExp)
          assert.match(shown.detail, expected, `endAt ${endAt}`);
        else
          assert.equal(shown.detail, expected, `endAt ${endAt}`);
        assert.equal(await p.page.isVisible('[data-abandon]'), false);
      }
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  test('a refresh rewrites only the texts that changed', async () => {
    const status = h.sessionStatus({now: NOW});
    const p = await h.openPage(browser, server, {time: NOW, fixtures: {agent_status: h.ok(status)}});
    try {
      await p.page.evaluate(() => {
        window.__mutations = [];
        new MutationObserver((records) => {
          for (const r of records) {
            const node = r.target.nodeType === Node.TEXT_NODE ? r.target.parentElement : r.target;
            window.__mutations.push(`${r.type}:${node.getAttributeNames().find((a) => a.startsWith('data-')) ?? node.tagName}`);
          }
        }).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
      });
      await h.tick(p.page);
      // Only the remaining time moved on.
      assert.deepEqual(await p.page.evaluate(() => window.__mutations), ['childList:data-detail']);
    } finally {
      await p.close();
    }
  });

  test('heading and note fall back when names and task are missing or empty', async () => {
    const cases = [
      // [status sceneName, session sceneName, task, heading, note]
      ['Deep Work', 'Reading', 'Write', 'Deep Work', 'Task: Write'],
      [null, 'Reading', null, 'Reading', 'Task: Protecting your focus.'],
      ['', 'Reading', '', 'Reading', 'Task: Protecting your focus.'],
      [null, '', undefined, 'Focus', 'Task: Protecting your focus.'],
      [
        '<b>Scene</b>', 'x', '<img src=x onerror="window.__owned=1">', '<b>Scene</b>',
        'Task: <img src=x onerror="window.__owned=1">'
      ],
    ];
    const p = await h.openPage(browser, server, {time: NOW});
    try {
      for (const [statusScene, sessionScene, task, title, note] of cases) {
        const status = h.sessionStatus({now: NOW, sceneName: statusScene});
        status.session.sceneName = sessionScene;
        status.session.task = task;
        await h.setFixture(p.page, 'agent_status', h.ok(status));
        await h.tick(p.page);
        const shown = await panel(p.page);
        assert.deepEqual([shown.title, shown.note], [title, note], `case ${title}`);
      }
      const injected = await p.page.evaluate(
          () => document.querySelectorAll('.status-panel b, .status-panel img').length +
              (window.__owned ?? 0),
      );
      assert.equal(injected, 0);
    } finally {
      await p.close();
    }
  });

  test('the abandon button shows exactly when canQuit is true', async () => {
    const cases = [
      // [canQuit, endAt relative to now, shown, detail]
      [false, 600_000, false, '10:00 remaining'],
      [true, 600_000, true, '10:00 remaining'],
      [undefined, 600_000, false, '10:00 remaining'],
      ['true', 600_000, false, '10:00 remaining'],
      // Ended but not yet cleared by the agent: still quittable, nothing left.
      [true, -5_000, true, '0:00 remaining'],
    ];
    const p = await h.openPage(browser, server, {time: NOW});
    try {
      for (const [canQuit, endIn, shown, detail] of cases) {
        const refreshAt = (await p.page.evaluate(() => Date.now())) + 1000;
        const status = h.sessionStatus({now: refreshAt, endIn});
        status.canQuit = canQuit;
        await h.setFixture(p.page, 'agent_status', h.ok(status));
        await h.tick(p.page);
        const seen = await panel(p.page);
        assert.deepEqual([seen.abandonVisible, seen.detail], [shown, detail], `canQuit ${canQuit}`);
      }
      // The session disappears: the button goes with it.
      await h.setFixture(p.page, 'agent_status', h.ok(h.noSessionStatus()));
      await h.tick(p.page);
      assert.equal((await panel(p.page)).abandonVisible, false);
    } finally {
      await p.close();
    }
  });

  test('the feedback line follows the extension status', async () => {
    const cases = [
      [h.ok({installed: true, extensionId: 'abc'}), 'Browser extension connected ✓'],
      [
        h.ok({installed: false, extensionId: null}),
        'Browser extension not connected. Open the extension when you are ready.'
      ],
      [
        h.ok({installed: 'yes'}),
        'Browser extension not connected. Open the extension when you are ready.'
      ],
      [h.ok(null), 'Browser extension not connected. Open the extension when you are ready.'],
      [h.fail('profile unreadable'), 'Browser extension status unavailable.'],
    ];
    const p = await h.openPage(browser, server, {time: NOW});
    try {
      for (const [fixture, expected] of cases) {
        await h.setFixture(p.page, 'extension_status', fixture);
        await h.tick(p.page);
        assert.equal((await panel(p.page)).feedback, expected);
        // A failing extension lookup does not stop the agent status.
        assert.equal((await panel(p.page)).detail, 'Ready ✓');
      }
    } finally {
      await p.close();
    }
  });

  test(
      'polls both commands once a second, extension first, and never prepares an install',
      async () => {
        const p = await h.openPage(browser, server, {time: NOW});
        try {
          await h.tick(p.page, 3000);
          assert.deepEqual(await h.calls(p.page), [
            'extension_status',
            'agent_status',
            'extension_status',
            'agent_status',
            'extension_status',
            'agent_status',
            'extension_status',
            'agent_status',
          ]);

          // The timer does not wait for a refresh whose agent status is still outstanding.
          await h.setFixture(p.page, 'agent_status', {pending: true});
          await h.tick(p.page, 2000);
          assert.deepEqual((await h.calls(p.page)).slice(8), [
            'extension_status',
            'agent_status',
            'extension_status',
            'agent_status',
          ]);
          const late = h.sessionStatus({now: NOW});
          await p.page.evaluate((result) => window.__settle('agent_status', {result}), late);
          await h.settle(p.page);
          assert.equal((await panel(p.page)).title, 'Deep Work');
        } finally {
          await p.close();
        }
      });
});
