// Block calendar: what counts as a block, month and day counts, the selection rule, the day detail
// and the navigation.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import * as h from './harness.mjs';

const at = (month, day, hour, minute = 0, year = 2026) =>
    Date.UTC(year, month - 1, day, hour, minute);
// Friday 20 March 2026, 10:00 UTC.
const NOW = at(3, 20, 10);

const EVENTS = [
  h.appEvent(at(1, 10, 12), 'Steam'),
  h.appEvent(at(3, 12, 9, 0, 2025), 'Steam'),
  h.appEvent(at(3, 3, 9, 0, 2025), 'Slack'),
  h.appEvent(at(3, 12, 11, 0, 2025), 'Slack', 'detected'),
  h.appEvent(at(3, 5, 9), 'Steam'),
  h.appEvent(at(3, 5, 11), 'Slack', 'detected'),
  h.appEvent(at(3, 5, 10), 'Steam'),
  h.appEvent(at(3, 17, 8), 'Discord'),
  h.appEvent(at(3, 20, 9, 15), 'Slack'),
  h.appEvent(at(3, 20, 9, 45), 'Steam', 'detected'),
  h.appEvent(at(3, 20, 9, 45), 'Game', 'KILLED'),
  h.appEvent(at(3, 20, 8), 'Mail', 'Suspended'),
  h.appEvent(at(3, 20, 7), '', 'blocked', {rawValue: 'notepad.exe'}),
  h.appEvent(at(3, 20, 6), '', '', {rawValue: ''}),
  // Never counted: abandonments and anything that is not an app.
  h.abandonEvent(at(3, 20, 9, 50)),
  h.appEvent(at(3, 20, 9, 55), 'Quit', 'ABANDONED'),
  h.appEvent(at(3, 20, 9, 56), 'youtube.com', 'closed', {targetType: 'site'}),
  h.appEvent(at(3, 17, 9), 'Abandon Session', 'closed', {targetType: 'agent'}),
  h.appEvent(at(4, 2, 9), 'Web', 'closed', {targetType: 'website'}),
  // Upper-case target type still names an app.
  h.appEvent(at(3, 17, 10), 'Discord', 'closed', {targetType: 'APP'}),
];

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

function open(options = {}) {
  const {events = EVENTS, ...rest} = options;
  return h.openPage(browser, server, {
    time: NOW,
    fixtures: {agent_status: h.ok(h.noSessionStatus(events))},
    ...rest,
  });
}

async function calendar(page) {
  return page.evaluate(() => {
    const texts =
        (root, selector) => [...root.querySelectorAll(selector)].map((n) => n.textContent);
    const grid = document.querySelector('[data-day-grid]');
    return {
      year: document.querySelector('[data-calendar-year]').textContent,
      months: [...document.querySelectorAll('[data-month-grid] .month-button')].map(
          (b) => ({
            month: b.dataset.month,
            name: b.querySelector('span').textContent,
            count: b.querySelector('strong').textContent,
            classes: b.className,
          })),
      leading: grid.querySelectorAll('span.day-cell.empty[aria-hidden="true"]').length,
      days: [...grid.querySelectorAll('button.day-cell')].map(
          (b) => ({
            key: b.dataset.dateKey,
            label: b.getAttribute('aria-label'),
            count: b.querySelector('strong')?.textContent ?? null,
            classes: b.className,
          })),
      title: document.querySelector('[data-day-title]').textContent,
      rows: [...document.querySelectorAll('[data-day-events] article')].map(
          (a) => ({
            classes: a.className,
            parts: [...a.children].map((c) => `${c.tagName.toLowerCase()}:${c.textContent}`),
          })),
      empty: texts(document, '[data-day-events] .empty-state'),
    };
  });
}

const selectedKeys = (view) =>
    view.days.filter((d) => d.classes.split(' ').includes('selected')).map((d) => d.key);
const monthCounts = (view) => view.months.map((m) => Number(m.count));

describe('block calendar', {timeout: h.TEST_TIMEOUT_MS}, () => {
  test('counts only app blocks, by month and by local day', async () => {
    const p = await open();
    try {
      const view = await calendar(p.page);
      assert.equal(view.year, '2026');
      assert.deepEqual(
          view.months.map((m) => m.name),
          ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'],
      );
      assert.deepEqual(view.months.map((m) => m.month), [...Array(12).keys()].map(String));
      assert.deepEqual(monthCounts(view), [1, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
      assert.equal(view.months[0].classes, 'month-button has-events');
      assert.equal(view.months[1].classes, 'month-button');
      assert.equal(view.months[2].classes, 'month-button selected has-events');

      assert.equal(view.leading, 0, 'March 2026 begins on a Sunday');
      assert.equal(view.days.length, 31);
      const byKey = Object.fromEntries(view.days.map((d) => [d.key, d]));
      assert.deepEqual(byKey['2026-03-05'], {
        key: '2026-03-05',
        label: 'Mar 2026 5, 3 blocks',
        count: '3',
        classes: 'day-cell has-events',
      });
      assert.deepEqual(byKey['2026-03-17'], {
        key: '2026-03-17',
        label: 'Mar 2026 17, 2 blocks',
        count: '2',
        classes: 'day-cell has-events',
      });
      assert.deepEqual(byKey['2026-03-20'], {
        key: '2026-03-20',
        label: 'Mar 2026 20, 6 blocks',
        count: '6',
        classes: 'day-cell selected has-events',
      });
      assert.deepEqual(byKey['2026-03-01'], {
        key: '2026-03-01',
        label: 'Mar 2026 1, 0 blocks',
        count: null,
        classes: 'day-cell',
      });
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  test('today\'s detail lists every block, newest first, with its action and time', async () => {
    const p = await open();
    try {
      const view = await calendar(p.page);
      assert.equal(view.title, 'March 20, 2026');
      assert.deepEqual(view.rows, [
        // Equal times keep the order of the list.
        {classes: 'day-event-row', parts: ['strong:Steam', 'span:Detected', 'time:09:45 AM']},
        {classes: 'day-event-row', parts: ['strong:Game', 'span:Blocked', 'time:09:45 AM']},
        {classes: 'day-event-row', parts: ['strong:Slack', 'span:Blocked', 'time:09:15 AM']},
        {classes: 'day-event-row', parts: ['strong:Mail', 'span:Suspended', 'time:08:00 AM']},
        {classes: 'day-event-row', parts: ['strong:notepad.exe', 'span:Blocked', 'time:07:00 AM']},
        {classes: 'day-event-row', parts: ['strong:Blocked app', 'span:Blocked', 'time:06:00 AM']},
      ]);
    } finally {
      await p.close();
    }
  });

  test('an event without a readable time counts as today and shows no time', async () => {
    const events = [
      h.appEvent(at(3, 20, 9), 'Slack'),
      ...['', '0', 'later'].map(
          (createdAt) => h.appEvent(0, `App ${createdAt}`, 'closed', {createdAt})),
      h.appEvent(0, 'Missing', 'closed', {createdAt: undefined}),
    ];
    const p = await open({events, time: at(2, 3, 12)});
    try {
      const view = await calendar(p.page);
      assert.equal(view.title, 'February 3, 2026');
      assert.deepEqual(monthCounts(view), [0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
      assert.deepEqual(
          view.rows.map((r) => r.parts),
          [
            ['strong:App ', 'span:Blocked', 'time:--:--'],
            ['strong:App 0', 'span:Blocked', 'time:--:--'],
            ['strong:App later', 'span:Blocked', 'time:--:--'],
            ['strong:Missing', 'span:Blocked', 'time:--:--'],
          ],
      );
    } finally {
      await p.close();
    }
  });

  test('a past day lists one compact row per app, the most recently blocked first', async () => {
    const p = await open();
    try {
      // A click on the count inside the cell selects the day.
      await p.page.click('[data-date-key="2026-03-05"] strong');
      let view = await calendar(p.page);
      assert.deepEqual(selectedKeys(view), ['2026-03-05']);
      assert.equal(view.title, 'March 5, 2026');
      assert.deepEqual(view.rows, [
        {classes: 'day-event-row compact', parts: ['strong:Slack', 'span:1 block']},
        {classes: 'day-event-row compact', parts: ['strong:Steam', 'span:2 blocks']},
      ]);

      // The selection survives the next refresh.
      await h.tick(p.page);
      view = await calendar(p.page);
      assert.deepEqual(selectedKeys(view), ['2026-03-05']);

      await p.page.click('[data-date-key="2026-03-17"]');
      view = await calendar(p.page);
      assert.deepEqual(view.rows, [
        {classes: 'day-event-row compact', parts: ['strong:Discord', 'span:2 blocks']},
      ]);
    } finally {
      await p.close();
    }
  });

  test('one block on a past day: "1 block" in the list, "1 blocks" on the cell', async () => {
    const p = await open({events: [h.appEvent(at(3, 9, 14), 'Steam')]});
    try {
      await p.page.click('[data-date-key="2026-03-09"]');
      const view = await calendar(p.page);
      assert.equal(view.days.find((d) => d.key === '2026-03-09').label, 'Mar 2026 9, 1 blocks');
      assert.deepEqual(view.rows.map((r) => r.parts), [['strong:Steam', 'span:1 block']]);
    } finally {
      await p.close();
    }
  });

  test('the selection rule picks the earliest day with blocks, else the 1st', async () => {
    const p = await open();
    try {
      // Today (the 20th) stays selected while March is shown.
      assert.deepEqual(selectedKeys(await calendar(p.page)), ['2026-03-20']);

      const steps = [
        // [action, shown year, selected key, heading]
        ['[data-month="2"]', '2026', '2026-03-05', 'March 5, 2026'],
        ['[data-month="3"]', '2026', '2026-04-01', 'April 1, 2026'],
        ['[data-month="2"] span', '2026', '2026-03-05', 'March 5, 2026'],
        ['[data-calendar-prev-year]', '2025', '2025-03-03', 'March 3, 2025'],
        ['[data-calendar-next-year]', '2026', '2026-03-05', 'March 5, 2026'],
        ['[data-calendar-next-year]', '2027', '2027-03-01', 'March 1, 2027'],
        ['[data-calendar-today]', '2026', '2026-03-20', 'March 20, 2026'],
      ];
      for (const [selector, year, key, title] of steps) {
        await p.page.click(selector);
        const view = await calendar(p.page);
        assert.deepEqual(
            [view.year, selectedKeys(view), view.title], [year, [key], title], selector);
      }

      await p.page.click('[data-month="3"]');
      const april = await calendar(p.page);
      assert.deepEqual(april.rows, []);
      assert.deepEqual(april.empty, ['No desktop app blocks on this day.']);
    } finally {
      await p.close();
    }
  });

  test(
      'the previous year shows its own counts and selects by the rule in the same month',
      async () => {
        const p = await open();
        try {
          await p.page.click('[data-calendar-prev-year]');
          const view = await calendar(p.page);
          assert.equal(view.year, '2025');
          assert.deepEqual(monthCounts(view), [0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
          assert.equal(view.months[2].classes, 'month-button selected has-events');
          assert.deepEqual(view.rows.map((r) => r.parts), [['strong:Slack', 'span:1 block']]);
        } finally {
          await p.close();
        }
      });

  test('the day grid starts on the right weekday and holds every day of the month', async () => {
    const cases = [
      // [year steps from 2026, month index, leading empty cells, days]
      [0, 0, 4, 31],  // January 2026 begins on a Thursday
      [0, 1, 0, 28], [0, 3, 3, 30],
      [2, 1, 2, 29],    // February 2028, a leap year, begins on a Tuesday
      [-26, 1, 2, 29],  // February 2000
    ];
    const p = await open({events: []});
    try {
      for (const [steps, month, leading, days] of cases) {
        await p.page.click('[data-calendar-today]');
        const button = steps < 0 ? '[data-calendar-prev-year]' : '[data-calendar-next-year]';
        for (let i = 0; i < Math.abs(steps); i += 1) await p.page.click(button);
        await p.page.click(`[data-month="${month}"]`);
        const view = await calendar(p.page);
        assert.deepEqual(
            [view.leading, view.days.length], [leading, days], `${view.year}-${month}`);
        assert.equal(view.days[0].key, `${view.year}-${String(month + 1).padStart(2, '0')}-01`);
      }
      // Empty cells ignore the pointer and take no space visibly.
      const style = await p.page.evaluate(() => {
        const cell = document.querySelector('.day-cell.empty');
        const s = getComputedStyle(cell);
        return [s.visibility, s.pointerEvents];
      });
      assert.deepEqual(style, ['hidden', 'none']);
    } finally {
      await p.close();
    }
  });

  test('days and months follow the local time zone', async () => {
    const events = [
      h.appEvent(at(3, 5, 20), 'Steam'),   // 6 March, 05:00 in Tokyo
      h.appEvent(at(3, 31, 16), 'Slack'),  // 1 April, 01:00 in Tokyo
    ];
    const p = await open({events, timezoneId: 'Asia/Tokyo', time: at(3, 6, 3)});
    try {
      const view = await calendar(p.page);
      assert.deepEqual(monthCounts(view).slice(0, 4), [0, 0, 1, 1]);
      assert.deepEqual(view.days.filter((d) => d.count).map((d) => d.key), ['2026-03-06']);
      assert.deepEqual(selectedKeys(view), ['2026-03-06']);
      assert.deepEqual(
          view.rows.map((r) => r.parts), [['strong:Steam', 'span:Blocked', 'time:05:00 AM']]);
    } finally {
      await p.close();
    }
  });

  test('an app name holding markup is shown as text', async () => {
    const evil = '<img src=x onerror="window.__owned=1">&amp;\'"';
    const events = [
      h.appEvent(at(3, 20, 9), evil, '<b>zapped</b>'),
      h.appEvent(at(3, 5, 9), '', 'closed', {rawValue: '<script>window.__owned=2</script>'}),
    ];
    const p = await open({events});
    try {
      let view = await calendar(p.page);
      assert.deepEqual(
          view.rows[0].parts, [`strong:${evil}`, 'span:<b>zapped</b>', 'time:09:00 AM']);
      await p.page.click('[data-date-key="2026-03-05"]');
      view = await calendar(p.page);
      assert.deepEqual(
          view.rows[0].parts, ['strong:<script>window.__owned=2</script>', 'span:1 block']);
      const injected = await p.page.evaluate(
          () => ({
            elements: document
                          .querySelectorAll(
                              '.calendar-panel img, .calendar-panel b, .calendar-panel script')
                          .length,
            owned: window.__owned ?? null,
          }));
      assert.deepEqual(injected, {elements: 0, owned: null});
    } finally {
      await p.close();
    }
  });

  test(
      'an event list that is not a list, or odd entries in it, show an empty calendar',
      async () => {
        const p = await open({events: []});
        try {
          for (const events
                   of [null, 'events', {0: h.appEvent(at(3, 20, 9), 'Steam')},
                       [null, 7, 'x', []]]) {
            const status = h.noSessionStatus();
            status.events = events;
            await h.setFixture(p.page, 'agent_status', h.ok(status));
            await h.tick(p.page);
            const view = await calendar(p.page);
            assert.deepEqual(monthCounts(view), Array(12).fill(0), JSON.stringify(events));
            assert.deepEqual(view.empty, ['No desktop app blocks on this day.']);
          }
          assert.deepEqual(p.errors, []);
        } finally {
          await p.close();
        }
      });

  test('each refresh shows what changed in the events since the one before', async () => {
    const base = [h.appEvent(at(3, 20, 8), 'Slack'), h.appEvent(at(3, 5, 9), 'Steam')];
    const p = await open({events: base});
    try {
      const steps = [
        // [what the next answer holds, March count, today's rows]
        ['the same events again', base, 2, [['strong:Slack', 'span:Blocked', 'time:08:00 AM']]],
        ['one more block', [...base, h.appEvent(at(3, 20, 9), 'Game')], 3,
         [['strong:Game', 'span:Blocked', 'time:09:00 AM'],
          ['strong:Slack', 'span:Blocked', 'time:08:00 AM']]],
        ['an action changed in place', [h.appEvent(at(3, 20, 8), 'Slack', 'detected'), base[1]], 2,
         [['strong:Slack', 'span:Detected', 'time:08:00 AM']]],
        ['a name changed in place', [h.appEvent(at(3, 20, 8), 'Mail', 'detected'), base[1]], 2,
         [['strong:Mail', 'span:Detected', 'time:08:00 AM']]],
        ['a block now abandoned', [h.appEvent(at(3, 20, 8), 'Mail', 'abandoned'), base[1]], 1,
         null],
      ];
      for (const [what, events, march, rows] of steps) {
        await h.setFixture(p.page, 'agent_status', h.ok(h.noSessionStatus(events)));
        await h.tick(p.page);
        const view = await calendar(p.page);
        assert.equal(monthCounts(view)[2], march, what);
        if (rows) {
          assert.deepEqual(view.rows.map((r) => r.parts), rows, what);
        } else {
          assert.deepEqual(view.empty, ['No desktop app blocks on this day.'], what);
        }
      }
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  test('a page left open past midnight keeps its day, now listed per app', async () => {
    const lateEvening = at(3, 20, 23, 59);
    const events = [h.appEvent(at(3, 20, 23), 'Slack'), h.appEvent(at(3, 20, 23, 30), 'Slack')];
    const p = await open({events, time: lateEvening});
    try {
      let view = await calendar(p.page);
      assert.deepEqual(view.rows.map((r) => r.parts), [
        ['strong:Slack', 'span:Blocked', 'time:11:30 PM'],
        ['strong:Slack', 'span:Blocked', 'time:11:00 PM'],
      ]);
      await h.tick(p.page, 61_000);
      view = await calendar(p.page);
      assert.deepEqual(selectedKeys(view), ['2026-03-20']);
      assert.equal(view.title, 'March 20, 2026');
      assert.deepEqual(view.rows.map((r) => r.parts), [['strong:Slack', 'span:2 blocks']]);
    } finally {
      await p.close();
    }
  });

  test('the keyboard focus stays on its day or month across choices and refreshes', async () => {
    const p = await open();
    const focused = () => p.page.evaluate(() => {
      const node = document.activeElement;
      return node?.dataset?.dateKey ??
          (node?.dataset?.month ? `month ${node.dataset.month}` : null);
    });
    try {
      await p.page.focus('[data-date-key="2026-03-17"]');
      await h.tick(p.page, 2000);
      assert.equal(await focused(), '2026-03-17');

      await p.page.keyboard.press('Enter');
      assert.deepEqual(selectedKeys(await calendar(p.page)), ['2026-03-17']);
      assert.equal(await focused(), '2026-03-17');

      await p.page.focus('[data-month="0"]');
      await p.page.keyboard.press('Space');
      assert.equal((await calendar(p.page)).title, 'January 10, 2026');
      assert.equal(await focused(), 'month 0');
      await h.tick(p.page);
      assert.equal(await focused(), 'month 0');
    } finally {
      await p.close();
    }
  });
});
