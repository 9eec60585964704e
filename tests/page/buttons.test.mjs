// "Open Extension" and "Abandon Session": confirmation, the calls they make and their failures.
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

const quittable = () => h.sessionStatus({now: NOW, canQuit: true});
const feedback = (page) => h.text(page, '[data-dashboard-feedback]');
const disabled = (page, selector) => page.locator(selector).isDisabled();

describe('abandon session', {timeout: h.TEST_TIMEOUT_MS}, () => {
  test('a declined confirmation calls nothing', async () => {
    const p = await h.openPage(browser, server, {
      time: NOW,
      fixtures: {agent_status: h.ok(quittable())},
    });
    try {
      p.page.dialogAnswer = false;
      const before = await h.calls(p.page);
      await p.page.click('[data-abandon]');
      await h.settle(p.page);
      assert.deepEqual(p.dialogs, [{type: 'confirm', message: 'End the current focus session?'}]);
      assert.deepEqual(await h.calls(p.page), before);
      assert.equal(await disabled(p.page, '[data-abandon]'), false);
    } finally {
      await p.close();
    }
  });

  test('an accepted confirmation abandons with {} and then refreshes at once', async () => {
    const p = await h.openPage(browser, server, {
      time: NOW,
      fixtures: {agent_status: h.ok(quittable()), abandon_focus: {pending: true}},
    });
    try {
      await p.page.click('[data-abandon]');
      await h.settle(p.page);
      assert.equal(await disabled(p.page, '[data-abandon]'), true, 'disabled while it runs');

      await h.setFixture(p.page, 'agent_status', h.ok(h.noSessionStatus()));
      await p.page.evaluate(
          () => window.__settle(
              'abandon_focus', {result: {ok: true, message: 'Focus session abandoned.'}}),
      );
      await h.settle(p.page);
      const recorded = await p.page.evaluate(() => window.__calls);
      assert.deepEqual(recorded.slice(2), [
        // The status is fetched again after the confirmation: still the same session.
        {command: 'extension_status', args: {}},
        {command: 'agent_status', args: {}},
        {command: 'abandon_focus', args: {}},
        {command: 'extension_status', args: {}},
        {command: 'agent_status', args: {}},
      ]);
      assert.equal(await h.text(p.page, '[data-detail]'), 'Ready ✓');
      assert.equal(await p.page.locator('[data-abandon]').isVisible(), false);
      assert.equal(await disabled(p.page, '[data-abandon]'), false);
      assert.equal(p.dialogs.length, 1);
    } finally {
      await p.close();
    }
  });

  test('a confirmation answered after the session changed ends nothing and refreshes', async () => {
    const other = (canQuit) => h.sessionStatus({
      now: NOW,
      canQuit,
      sceneName: 'Lockdown',
      session: {id: 'session-2', sceneName: 'Lockdown', forceLevel: canQuit ? null : 'deadlock'},
    });
    const cases = [
      {name: 'another session that may be quit', status: h.ok(other(true)), shown: true},
      {name: 'another session, enforced', status: h.ok(other(false)), shown: false},
      {
        name: 'the same session, now enforced',
        status: h.ok(h.sessionStatus({now: NOW, canQuit: false})),
        shown: false,
      },
      {name: 'no session', status: h.ok(h.noSessionStatus()), shown: false},
      {name: 'no status', status: h.fail('agent state poisoned'), shown: false},
    ];
    for (const c of cases) {
      const p = await h.openPage(browser, server, {
        time: NOW,
        fixtures: {agent_status: h.ok(quittable())},
      });
      try {
        await h.whileConfirming(p.page, {agent_status: c.status});
        await p.page.click('[data-abandon]');
        await h.settle(p.page);
        assert.deepEqual(
            p.dialogs, [{type: 'confirm', message: 'End the current focus session?'}], c.name);
        assert.deepEqual(
            await h.calls(p.page),
            ['extension_status', 'agent_status', 'extension_status', 'agent_status'], c.name);
        assert.equal(await p.page.locator('[data-abandon]').isVisible(), c.shown, c.name);
        assert.equal(await disabled(p.page, '[data-abandon]'), false, c.name);
        if (c.name.startsWith('another')) {
          assert.equal(await h.text(p.page, '[data-title]'), 'Lockdown', c.name);
        }
      } finally {
        await p.close();
      }
    }
  });

  test('a confirmation answered with the same session still quittable abandons it', async () => {
    const p = await h.openPage(browser, server, {
      time: NOW,
      fixtures: {agent_status: h.ok(quittable())},
    });
    try {
      // The same session a moment on: less time left, one more event.
      const later = h.sessionStatus(
          {now: NOW, canQuit: true, endIn: 24 * 60_000, events: [h.appEvent(NOW, 'Steam')]});
      await h.whileConfirming(p.page, {agent_status: h.ok(later)});
      await p.page.click('[data-abandon]');
      await h.settle(p.page);
      assert.deepEqual(await h.calls(p.page), [
        'extension_status',
        'agent_status',
        'extension_status',
        'agent_status',
        'abandon_focus',
        'extension_status',
        'agent_status',
      ]);
    } finally {
      await p.close();
    }
  });

  test('a failed abandon alerts with the error text and enables the button again', async () => {
    const p = await h.openPage(browser, server, {
      time: NOW,
      fixtures: {agent_status: h.ok(quittable()), abandon_focus: h.fail('state file busy')},
    });
    try {
      await p.page.click('[data-abandon]');
      await h.settle(p.page);
      assert.deepEqual(p.dialogs, [
        {type: 'confirm', message: 'End the current focus session?'},
        {type: 'alert', message: 'Could not abandon focus session. state file busy'},
      ]);
      assert.equal(await disabled(p.page, '[data-abandon]'), false);
      assert.equal(await p.page.locator('[data-abandon]').isVisible(), true);
    } finally {
      await p.close();
    }
  });

  test(
      'without a session in the last status the button asks nothing and calls nothing',
      async () => {
        const cases = [h.ok(h.noSessionStatus()), h.fail('agent state poisoned')];
        for (const fixture of cases) {
          const p =
              await h.openPage(browser, server, {time: NOW, fixtures: {agent_status: fixture}});
          try {
            // The button is hidden then; a stale click (or a script) still reaches it.
            await p.page.evaluate(() => document.querySelector('[data-abandon]').click());
            await h.settle(p.page);
            assert.deepEqual(p.dialogs, []);
            assert.deepEqual(await h.calls(p.page), ['extension_status', 'agent_status']);
          } finally {
            await p.close();
          }
        }
      });
});

describe('open extension', {timeout: h.TEST_TIMEOUT_MS}, () => {
  test('a failed open shows its own text until the next refresh', async () => {
    const p = await h.openPage(browser, server, {
      time: NOW,
      fixtures: {
        extension_status: h.ok({installed: false, extensionId: null}),
        open_dashboard: {pending: true},
      },
    });
    try {
      await p.page.click('[data-open-dashboard]');
      await h.settle(p.page);
      assert.equal(await disabled(p.page, '[data-open-dashboard]'), true, 'disabled while it runs');
      assert.equal((await h.calls(p.page)).at(-1), 'open_dashboard');

      await p.page.evaluate(() => window.__settle('open_dashboard', {error: 'chrome not found'}));
      await h.settle(p.page);
      assert.equal(await feedback(p.page), 'Could not open the browser extension.');
      assert.equal(await disabled(p.page, '[data-open-dashboard]'), false);
      assert.deepEqual(p.dialogs, []);

      await h.tick(p.page);
      assert.equal(
          await feedback(p.page),
          'Browser extension not connected. Open the extension when you are ready.',
      );
    } finally {
      await p.close();
    }
  });

  test('a successful open changes nothing on the page', async () => {
    const p = await h.openPage(browser, server, {time: NOW});
    try {
      const before = await p.page.locator('main').innerHTML();
      await p.page.click('[data-open-dashboard]');
      await h.settle(p.page);
      const recorded = await p.page.evaluate(() => window.__calls);
      assert.deepEqual(recorded.at(-1), {command: 'open_dashboard', args: {}});
      assert.equal(await p.page.locator('main').innerHTML(), before);
      assert.equal(await feedback(p.page), 'Browser extension connected ✓');
    } finally {
      await p.close();
    }
  });
});
