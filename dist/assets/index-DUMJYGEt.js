// Tarnwick window page: session status, the two buttons and the block calendar.
// Everything shown comes from the agent's command answers; nothing is kept between runs.

const REFRESH_MS = 1000;
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const WAITING_NOTE = 'Waiting for a focus session. Start a session from the Chrome extension.';
// Latest instant a JavaScript Date can hold.
const MAX_TIME_MS = 8.64e15;

// The user's locale, with the same options as toLocaleTimeString and toLocaleDateString; made
// once, since each of those calls builds a new formatter and a day lists up to 200 times.
const TIME_OF_DAY = new Intl.DateTimeFormat(undefined, {hour: '2-digit', minute: '2-digit'});
const DAY_TITLE =
    new Intl.DateTimeFormat(undefined, {month: 'long', day: 'numeric', year: 'numeric'});

const find = (name) => document.querySelector(`[${name}]`);
const el = {
  title: find('data-title'),
  detail: find('data-detail'),
  note: find('data-session-note'),
  openDashboard: find('data-open-dashboard'),
  abandon: find('data-abandon'),
  feedback: find('data-dashboard-feedback'),
  today: find('data-calendar-today'),
  prevYear: find('data-calendar-prev-year'),
  year: find('data-calendar-year'),
  nextYear: find('data-calendar-next-year'),
  monthGrid: find('data-month-grid'),
  dayGrid: find('data-day-grid'),
  dayTitle: find('data-day-title'),
  dayEvents: find('data-day-events'),
};

const now = new Date();
const state = {
  lastStatus: null,
  shownYear: now.getFullYear(),
  shownMonth: now.getMonth(),
  selectedDateKey: toDateKey(),
};

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A text from the agent, or '' for anything that is not a string.
function text(value) { return typeof value === 'string' ? value : ''; }

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

async function invoke(command) {
  const bridge = window.__webview;
  if (!bridge || typeof bridge.invoke !== 'function') {
    throw new Error('command bridge unavailable');
  }
  return bridge.invoke(command, {});
}

function escapeHtml(value) {
  return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#039;');
}

function formatRemaining(ms) {
  const value = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : 0;
  // Whole seconds as a BigInt: a far end gives more hours than a Number writes digit by digit.
  const total = BigInt(Math.ceil(value / 1000));
  const hours = total / 3600n;
  const minutes = (total % 3600n) / 60n;
  const seconds = String(total % 60n).padStart(2, '0');
  if (hours > 0n) return `${hours}:${String(minutes).padStart(2, '0')}:${seconds}`;
  return `${minutes}:${seconds}`;
}

// Milliseconds of a time value, or null when it holds none. No calendar limit: the remaining
// time is only a difference of two numbers.
function timeNumber(value) {
  let ms = null;
  if (typeof value === 'number')
    ms = value;
  else if (typeof value === 'string' && value.trim() !== '')
    ms = Number(value);
  if (ms === null || !Number.isFinite(ms) || ms <= 0) return null;
  return ms;
}

// Milliseconds since the epoch that a Date can hold, or null.
function parseTime(value) {
  const ms = timeNumber(value);
  return ms === null || ms > MAX_TIME_MS ? null : ms;
}

function pad(number, width) { return String(number).padStart(width, '0'); }

function dateKeyOf(year, monthIndex, day) {
  return `${pad(year, 4)}-${pad(monthIndex + 1, 2)}-${pad(day, 2)}`;
}

function monthKeyOf(year, monthIndex) { return `${pad(year, 4)}-${pad(monthIndex + 1, 2)}`; }

function toDateKey(value) {
  const ms = parseTime(value);
  const date = ms === null ? new Date() : new Date(ms);
  return dateKeyOf(date.getFullYear(), date.getMonth(), date.getDate());
}

// A local date; setFullYear keeps years below 100 from being read as 19xx.
function localDate(year, monthIndex, day) {
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, monthIndex, day);
  return date;
}

// Writes a text only when it differs, so an unchanged text is not laid out or repainted. A new
// text node rather than new data in the old one: the engine answers a change of a node's data
// with some twenty display-refresh ticks, a replaced node with one repaint.
function setText(element, value) {
  if (element.textContent !== value) element.textContent = value;
}

function setHidden(element, hidden) {
  if (element.hidden !== hidden) element.hidden = hidden;
}

function setClass(element, name, on) {
  if (element.classList.contains(name) !== on) element.classList.toggle(name, on);
}

function hasSession(status) { return isObject(status) && isObject(status.session); }

function renderStatus(status) {
  const current = isObject(status) ? status : {};
  const session = hasSession(current) ? current.session : null;
  if (!session) {
    setText(el.title, 'Desktop protection');
    setText(el.detail, current.ok === false ? 'Not responding' : 'Ready ✓');
    setClass(el.detail, 'offline', current.ok === false);
    setText(el.note, WAITING_NOTE);
    setHidden(el.abandon, true);
  } else {
    setText(el.title, text(current.sceneName) || text(session.sceneName) || 'Focus');
    const endAt = timeNumber(session.endAt);
    const remaining = endAt === null ? 0 : endAt - Date.now();
    setText(el.detail, `${formatRemaining(remaining)} remaining`);
    setClass(el.detail, 'offline', false);
    setText(el.note, `Task: ${text(session.task) || 'Protecting your focus.'}`);
    setHidden(el.abandon, current.canQuit !== true);
  }
  renderCalendar(current.events);
}

// Shows the extension's and the agent's status; gives the agent status it fetched, or null.
async function refresh() {
  try {
    const extension = await invoke('extension_status');
    setText(el.feedback, isObject(extension) && extension.installed === true ?
        'Browser extension connected ✓' :
        'Browser extension not connected. Open the extension when you are ready.');
  } catch (error) {
    console.error('extension_status failed:', error);
    setText(el.feedback, 'Browser extension status unavailable.');
  }

  try {
    const status = await invoke('agent_status');
    state.lastStatus = status;
    renderStatus(status);
    return status;
  } catch (error) {
    console.error('agent_status failed:', error);
    state.lastStatus = null;
    renderStatus({ok: false, events: []});
    return null;
  }
}

function isAppBlock(event) {
  return (
      isObject(event) && text(event.targetType).toLowerCase() === 'app' &&
      text(event.action).toLowerCase() !== 'abandoned');
}

function appName(event) { return text(event.targetName) || text(event.rawValue) || 'Blocked app'; }

function actionLabel(event) {
  const action = text(event.action).toLowerCase();
  if (action === '' || action === 'closed' || action === 'blocked' || action === 'killed') {
    return 'Blocked';
  }
  if (action === 'detected') return 'Detected';
  if (action === 'abandoned') return 'Abandoned';
  return action.charAt(0).toUpperCase() + action.slice(1);
}

// Sort key for "newest first"; an event without a time sorts as the oldest.
function eventTime(event) { return parseTime(event.createdAt) ?? 0; }

function timeOfDay(event) {
  const ms = parseTime(event.createdAt);
  if (ms === null) return '--:--';
  return TIME_OF_DAY.format(new Date(ms));
}

// The selector that finds a grid button again after its grid has been rewritten.
function buttonSelector(node) {
  if (!node || !node.dataset) return null;
  if (node.dataset.dateKey) return `[data-date-key="${node.dataset.dateKey}"]`;
  if (node.dataset.month) return `[data-month="${node.dataset.month}"]`;
  return null;
}

// Replacing identical markup would drop focus, hover and a click in progress once a second;
// a grid that does change gives the keyboard focus back to the same day or month.
const writtenMarkup = new WeakMap();
function setMarkup(element, markup) {
  if (writtenMarkup.get(element) === markup) return;
  const focused = element.contains(document.activeElement) ? document.activeElement : null;
  const selector = buttonSelector(focused);
  element.innerHTML = markup;
  writtenMarkup.set(element, markup);
  if (selector) element.querySelector(selector)?.focus();
}

function dayRows(selectedKey, todayKey, dayEvents) {
  if (dayEvents.length === 0) {
    return '<p class="empty-state">No desktop app blocks on this day.</p>';
  }
  if (selectedKey === todayKey) {
    // Array.prototype.sort is stable, so equal times keep their list order.
    const newestFirst = [...dayEvents].sort((a, b) => eventTime(b) - eventTime(a));
    return newestFirst
        .map(
            (event) => '<article class="day-event-row">' +
                `<strong>${escapeHtml(appName(event))}</strong>` +
                `<span class="event-action">${escapeHtml(actionLabel(event))}</span>` +
                `<time>${escapeHtml(timeOfDay(event))}</time>` +
                '</article>',
            )
        .join('');
  }
  const apps = new Map();
  for (const event of dayEvents) {
    const name = appName(event);
    const entry = apps.get(name) ?? {name, count: 0, newest: -Infinity};
    entry.count += 1;
    entry.newest = Math.max(entry.newest, eventTime(event));
    apps.set(name, entry);
  }
  return [...apps.values()]
      .sort((a, b) => b.newest - a.newest)
      .map(
          (app) => '<article class="day-event-row compact">' +
              `<strong>${escapeHtml(app.name)}</strong>` +
              `<span class="event-count">${app.count} ${
                       app.count === 1 ? 'block' : 'blocks'}</span>` +
              '</article>',
          )
      .join('');
}

// What the calendar was last drawn from. The same events, view and day draw the same markup, so
// a refresh that brings nothing new (most of them) skips the rebuilding and its garbage.
let drawnFrom = null;

// Only the keys the calendar reads are compared.
const CALENDAR_KEYS = ['targetType', 'action', 'createdAt', 'targetName', 'rawValue'];

function sameEvents(a, b) {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    const x = a[i];
    const y = b[i];
    if (x === y) continue;
    if (!isObject(x) || !isObject(y)) return false;
    for (const key of CALENDAR_KEYS) {
      if (x[key] !== y[key]) return false;
    }
  }
  return true;
}

function renderCalendar(events) {
  const list = Array.isArray(events) ? events : [];
  const today = toDateKey();
  if (drawnFrom && drawnFrom.year === state.shownYear && drawnFrom.month === state.shownMonth &&
      drawnFrom.selected === state.selectedDateKey && drawnFrom.today === today &&
      sameEvents(drawnFrom.list, list)) {
    return;
  }
  const byDay = new Map();
  const byMonth = new Map();
  for (const event of list) {
    if (!isAppBlock(event)) continue;
    const key = toDateKey(event.createdAt);
    if (!byDay.has(key)) byDay.set(key, []);
    byDay.get(key).push(event);
    const monthKey = key.slice(0, 7);
    byMonth.set(monthKey, (byMonth.get(monthKey) ?? 0) + 1);
  }

  const {shownYear: year, shownMonth: month} = state;
  const monthKey = monthKeyOf(year, month);
  if (!state.selectedDateKey || !state.selectedDateKey.startsWith(monthKey)) {
    const inMonth = [...byDay.keys()].filter((key) => key.startsWith(monthKey)).sort();
    state.selectedDateKey = inMonth.length > 0 ? inMonth[0] : `${monthKey}-01`;
  }
  const selected = state.selectedDateKey;

  setText(el.year, String(year));

  let months = '';
  for (let m = 0; m < 12; m += 1) {
    const count = byMonth.get(monthKeyOf(year, m)) ?? 0;
    const classes = ['month-button'];
    if (m === month) classes.push('selected');
    if (count > 0) classes.push('has-events');
    months += `<button type="button" class="${classes.join(' ')}" data-month="${m}">` +
        `<span>${escapeHtml(MONTHS[m])}</span><strong>${count}</strong></button>`;
  }
  setMarkup(el.monthGrid, months);

  let days = '';
  const leading = localDate(year, month, 1).getDay();
  for (let i = 0; i < leading; i += 1) {
    days += '<span class="day-cell empty" aria-hidden="true"></span>';
  }
  const daysInMonth = localDate(year, month + 1, 0).getDate();
  for (let day = 1; day <= daysInMonth; day += 1) {
    const key = dateKeyOf(year, month, day);
    const count = byDay.get(key)?.length ?? 0;
    const classes = ['day-cell'];
    if (key === selected) classes.push('selected');
    if (count > 0) classes.push('has-events');
    const label = `${escapeHtml(MONTHS[month])} ${year} ${day}, ${count} blocks`;
    days += `<button type="button" class="${classes.join(' ')}" data-date-key="${key}" ` +
        `aria-label="${label}"><span>${day}</span>` +
        (count > 0 ? `<strong>${count}</strong>` : '') + '</button>';
  }
  setMarkup(el.dayGrid, days);

  const [selYear, selMonth, selDay] = selected.split('-').map(Number);
  setText(
      el.dayTitle,
      DAY_TITLE.format(localDate(selYear, selMonth - 1, selDay)),
  );
  setMarkup(el.dayEvents, dayRows(selected, today, byDay.get(selected) ?? []));
  drawnFrom = {list, year, month, selected, today};
}

function redrawCalendar() {
  renderCalendar(isObject(state.lastStatus) ? state.lastStatus.events : []);
}

el.openDashboard.addEventListener('click', async () => {
  el.openDashboard.disabled = true;
  try {
    await invoke('open_dashboard');
  } catch (error) {
    console.error('open_dashboard failed:', error);
    setText(el.feedback, 'Could not open the browser extension.');
  } finally {
    el.openDashboard.disabled = false;
  }
});

// The session the user saw is still the agent's and may still be quit.
function sameQuittableSession(seen, status) {
  return hasSession(status) && status.canQuit === true && typeof seen.session.id === 'string' &&
      status.session.id === seen.session.id;
}

el.abandon.addEventListener('click', async () => {
  const seen = state.lastStatus;
  if (!hasSession(seen)) return;
  // The page stands still while the confirmation is open, and the agent may meanwhile have
  // been handed another session, one that may not be quit: that one is not ended.
  if (!window.confirm('End the current focus session?')) return;
  el.abandon.disabled = true;
  try {
    if (!sameQuittableSession(seen, await refresh())) return;
    await invoke('abandon_focus');
    await refresh();
  } catch (error) {
    console.error('abandon_focus failed:', error);
    window.alert(`Could not abandon focus session. ${errorText(error)}`);
  } finally {
    el.abandon.disabled = false;
  }
});

el.today.addEventListener('click', () => {
  const today = new Date();
  state.shownYear = today.getFullYear();
  state.shownMonth = today.getMonth();
  state.selectedDateKey = toDateKey();
  redrawCalendar();
});

function stepYear(delta) {
  state.shownYear += delta;
  state.selectedDateKey = null;
  redrawCalendar();
}

el.prevYear.addEventListener('click', () => stepYear(-1));
el.nextYear.addEventListener('click', () => stepYear(1));

el.monthGrid.addEventListener('click', (event) => {
  const button = event.target.closest('[data-month]');
  if (!button || !el.monthGrid.contains(button)) return;
  state.shownMonth = Number(button.dataset.month);
  state.selectedDateKey = null;
  redrawCalendar();
});

el.dayGrid.addEventListener('click', (event) => {
  const button = event.target.closest('button[data-date-key]');
  if (!button || !el.dayGrid.contains(button)) return;
  state.selectedDateKey = button.dataset.dateKey;
  redrawCalendar();
});

refresh();
setInterval(refresh, REFRESH_MS);
