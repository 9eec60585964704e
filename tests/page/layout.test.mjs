// The page at the window's default and minimum sizes: layout rules and screenshots to look at.
import assert from 'node:assert/strict';
import {mkdir} from 'node:fs/promises';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import * as h from './harness.mjs';

const at = (day, hour, minute = 0) => Date.UTC(2026, 2, day, hour, minute);
const NOW = at(20, 10);
const ARTIFACTS = path.join(
    process.env.TARNWICK_ARTIFACTS ?? path.join(h.repoRoot, 'build', 'artifacts'),
    'page',
);

const EVENTS = [
  h.appEvent(at(3, 9), 'Steam'),
  h.appEvent(at(5, 9), 'Steam'),
  h.appEvent(at(5, 11), 'Slack', 'detected'),
  h.appEvent(at(5, 10), 'Steam'),
  h.appEvent(at(11, 14), 'Discord'),
  h.appEvent(at(17, 8), 'Discord'),
  h.appEvent(at(20, 8, 12), 'Slack'),
  h.appEvent(at(20, 9, 5), 'Steam', 'detected'),
  h.appEvent(at(20, 9, 41), 'Microsoft Solitaire Collection', 'closed'),
  h.abandonEvent(at(19, 12)),
  h.appEvent(Date.UTC(2026, 0, 14, 9), 'Steam'),
];

const sizes = [
  {width: 780, height: 720},
  {width: 360, height: 520},
];

let server;
let browser;

before(async () => {
  await mkdir(ARTIFACTS, {recursive: true});
  server = await h.startServer();
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

function layout(page) {
  return page.evaluate(() => {
    const columns = (selector) => {
      const node = document.querySelector(selector);
      return node ? getComputedStyle(node).gridTemplateColumns.split(' ').length : null;
    };
    const box = (node) => node.getBoundingClientRect();
    const panels = [...document.querySelectorAll('.status-panel, .calendar-panel')];
    const inside = (node) => {
      const b = box(node);
      const panel = box(node.closest('section'));
      return b.left >= panel.left - 0.5 && b.right <= panel.right + 0.5;
    };
    const shell = box(document.querySelector('.shell'));
    return {
      overflowX: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      shellLeft: Math.round(shell.left),
      shellTop: Math.round(shell.top + window.scrollY),
      panelGap: Math.round(box(panels[1]).top - box(panels[0]).bottom),
      monthColumns: columns('.month-grid'),
      dayColumns: columns('.day-calendar'),
      rowColumns: columns('.day-event-list'),
      buttonHeights: [...document.querySelectorAll('.secondary, .danger')].map(
          (b) => b.checkVisibility() ? box(b).height : null,
          ),
      // Each day sits under its weekday's header.
      daysAligned: [...document.querySelectorAll('[data-day-grid] > *')].every((cell, i) => {
        const header = document.querySelectorAll('.weekday')[i % 7];
        return Math.abs(box(cell).left - box(header).left) < 0.5 &&
            Math.abs(box(cell).width - box(header).width) < 0.5;
      }),
      allInside:
          [...document.querySelectorAll('main button, main strong, main p, main h1, main h3')]
              .filter((n) => n.checkVisibility())
              .every(inside),
    };
  });
}

describe('layout', {timeout: h.TEST_TIMEOUT_MS}, () => {
  for (const viewport of sizes) {
    const name = `${viewport.width}x${viewport.height}`;
    test(`a session with blocks at ${name}`, async () => {
      const status =
          h.sessionStatus({now: NOW, endIn: 23 * 60_000 + 14_000, canQuit: true, events: EVENTS});
      const p = await h.openPage(browser, server, {
        time: NOW,
        viewport,
        fixtures: {agent_status: h.ok(status)},
      });
      try {
        await p.page.screenshot({path: path.join(ARTIFACTS, `session-${name}.png`)});
        await p.page.screenshot(
            {path: path.join(ARTIFACTS, `session-${name}-full.png`), fullPage: true});
        const seen = await layout(p.page);
        const narrow = viewport.width <= 560;
        assert.equal(seen.overflowX, 0, 'no sideways scrolling');
        assert.equal(seen.allInside, true, 'every text and button stays inside its panel');
        assert.equal(seen.shellTop, narrow ? 18 : 40);
        assert.equal(seen.panelGap, 18);
        assert.equal(seen.monthColumns, narrow ? 3 : 6);
        assert.equal(seen.dayColumns, 7);
        assert.equal(seen.daysAligned, true);
        assert.equal(seen.rowColumns, narrow ? 1 : 3);
        for (const height of seen.buttonHeights) assert.ok(height >= 44, `button height ${height}`);
        assert.equal(seen.buttonHeights.length, 2);

        // A past day's compact rows.
        await p.page.click('[data-date-key="2026-03-05"]');
        await p.page.screenshot(
            {path: path.join(ARTIFACTS, `past-day-${name}-full.png`), fullPage: true});
        assert.equal((await layout(p.page)).allInside, true);
      } finally {
        await p.close();
      }
    });

    test(`no agent and a long scene name fit at ${name}`, async () => {
      const status = h.sessionStatus({
        now: NOW,
        sceneName: 'Quarterly-planning-and-architecture-review-without-interruptions',
        session:
            {task: 'Read every design note, then write the summary for the whole team before noon'},
      });
      const p = await h.openPage(browser, server, {
        time: NOW,
        viewport,
        fixtures: {agent_status: h.ok(status), extension_status: h.fail('no profile')},
      });
      try {
        await p.page.screenshot({path: path.join(ARTIFACTS, `long-names-${name}.png`)});
        let seen = await layout(p.page);
        assert.equal(seen.overflowX, 0);
        assert.equal(seen.allInside, true);

        await h.setFixture(p.page, 'agent_status', h.fail('agent state poisoned'));
        await h.tick(p.page);
        await p.page.screenshot({path: path.join(ARTIFACTS, `not-responding-${name}.png`)});
        seen = await layout(p.page);
        assert.equal(seen.overflowX, 0);
        assert.deepEqual(seen.buttonHeights.filter((x) => x !== null).length, 1);
      } finally {
        await p.close();
      }
    });
  }

  test('a far-future end wraps inside the status panel at every width', async () => {
    // The agent writes an end of 2^128 - 1 ms as a JSON number; the page reads it as a double.
    const status = h.sessionStatus({now: NOW, canQuit: true, events: EVENTS});
    status.session.endAt = 340282366920938463463374607431768211455;
    for (const width of [360, 420, 560, 561, 780]) {
      const p = await h.openPage(browser, server, {
        time: NOW,
        viewport: {width, height: 720},
        fixtures: {agent_status: h.ok(status)},
      });
      try {
        if (width === 360) {
          await p.page.screenshot({path: path.join(ARTIFACTS, 'far-future-end-360.png')});
        }
        const seen = await layout(p.page);
        assert.equal(seen.overflowX, 0, `sideways scrolling at ${width} px`);
        assert.equal(seen.allInside, true, `a text or button leaves its panel at ${width} px`);
        assert.deepEqual(seen.buttonHeights.map((x) => x !== null), [true, true]);
        const detail = await p.page.$eval('[data-detail]', (n) => ({
          text: n.textContent,
          cut: n.scrollWidth > n.clientWidth,
        }));
        assert.match(detail.text, /^\d{30,}:\d\d:\d\d remaining$/);
        assert.equal(detail.cut, false, `the remaining time is cut at ${width} px`);
        const feedbackCut = await p.page.$eval(
            '[data-dashboard-feedback]',
            (n) => n.scrollWidth > n.clientWidth ||
                n.getBoundingClientRect().right > document.documentElement.clientWidth);
        assert.equal(feedbackCut, false, `the feedback line is cut at ${width} px`);
      } finally {
        await p.close();
      }
    }
  });

  test('the rows of a day share one column layout', async () => {
    const events = [
      h.appEvent(at(20, 9, 41), 'Microsoft Solitaire Collection', 'detected'),
      h.appEvent(at(20, 8, 12), 'Slack'),
      h.appEvent('', 'Steam', 'suspended'),  // no time: "--:--"
      h.appEvent(at(5, 9), 'Steam'),
      h.appEvent(at(5, 10), 'Microsoft Solitaire Collection'),
      h.appEvent(at(5, 11), 'Microsoft Solitaire Collection'),
    ];
    const edges = (page, selector) => page.evaluate((sel) => {
      return [...document.querySelectorAll(sel)].map((n) => {
        const b = n.getBoundingClientRect();
        return [Math.round(b.left), Math.round(b.right)];
      });
    }, selector);
    const status = h.sessionStatus({now: NOW, events});
    const p = await h.openPage(browser, server, {time: NOW, fixtures: {agent_status: h.ok(status)}});
    try {
      assert.deepEqual(
          await p.page.$$eval('[data-day-events] time', (n) => n.map((t) => t.textContent)),
          ['09:41 AM', '08:12 AM', '--:--']);
      const lefts = (boxes) => new Set(boxes.map(([left]) => left));
      const rights = (boxes) => new Set(boxes.map(([, right]) => right));
      const actions = await edges(p.page, '[data-day-events] .event-action');
      const times = await edges(p.page, '[data-day-events] time');
      assert.equal(actions.length, 3);
      assert.equal(lefts(actions).size, 1, `action labels start apart: ${actions}`);
      assert.equal(lefts(times).size, 1, `times start apart: ${times}`);
      assert.equal(rights(times).size, 1, `times end apart: ${times}`);

      await p.page.click('[data-date-key="2026-03-05"]');
      const counts = await edges(p.page, '[data-day-events] .event-count');
      assert.equal(counts.length, 2);
      assert.equal(rights(counts).size, 1, `counts end apart: ${counts}`);
    } finally {
      await p.close();
    }
  });

  test('the narrow layout starts at 560 px', async () => {
    for (const [width, months, top] of [[561, 6, 40], [560, 3, 18]]) {
      const p = await h.openPage(browser, server, {time: NOW, viewport: {width, height: 720}});
      try {
        const seen = await layout(p.page);
        assert.deepEqual(
            [seen.monthColumns, seen.shellTop, seen.overflowX], [months, top, 0], `width ${width}`);
      } finally {
        await p.close();
      }
    }
  });
});
