// The debug panel: the connection's state, this overlay as the server lists
// it, the last heartbeat and the last other message with their times, the
// images that could not be loaded, the last stinger: what played, how, and
// what was wrong with it, and the values of the state that were not drawn
// (of the match, and of the show's flow: an unknown scene, a broken timer,
// an item left out).

export class DebugPanel {
  // `t(key, values)` gives a text in the overlay's language.
  constructor(conn, t) {
    this.conn = conn;
    this.t = t;
    this.element = document.getElementById('debug');
    this.last = null;
    this.heartbeat = null;
    this.missing = []; // image files that could not be loaded
    this.stinger = null; // the last playback's report (see stinger.js)
    this.ignored = []; // members of the match of the wrong shape, each named
    this.flowProblems = []; // members of the show's flow not drawn, each named
    conn.on('status', () => this.render());
    conn.on('identity', () => this.render());
    conn.on('message', (message) => {
      if (message.type === 'heartbeat') this.heartbeat = message;
      else this.last = message;
      this.render();
    });
  }

  setVisible(visible) {
    this.element.hidden = !visible;
    this.render();
  }

  setMissing(files) {
    this.missing = files;
    this.render();
  }

  setStinger(report) {
    this.stinger = report;
    this.render();
  }

  setIgnored(problems) {
    this.ignored = problems;
    this.render();
  }

  setFlowProblems(problems) {
    if (problems.join('\n') === this.flowProblems.join('\n')) return;
    this.flowProblems = problems;
    this.render();
  }

  render() {
    if (this.element.hidden) return;
    document.getElementById('debug-connection').textContent = this.conn.status;
    const id = this.conn.clientId === null ? '' : ` #${this.conn.clientId}`;
    document.getElementById('debug-client').textContent = `${this.conn.kind}${id} ${this.conn.name}`.trim();
    document.getElementById('debug-heartbeat').textContent = stamp(this.heartbeat, '');
    document.getElementById('debug-last').textContent = stamp(this.last, `${this.last?.type} @ `);
    document.getElementById('debug-missing-row').hidden = this.missing.length === 0;
    document.getElementById('debug-missing').textContent = this.missing.join(', ');
    const report = this.stinger;
    document.getElementById('debug-stinger-row').hidden = report === null;
    document.getElementById('debug-stinger').textContent = report === null ? '' : this.summary(report);
    const faults = report?.faults ?? [];
    document.getElementById('debug-faults-row').hidden = faults.length === 0;
    document.getElementById('debug-faults').replaceChildren(
      ...faults.map(({ fault, value }) => {
        const line = document.createElement('li');
        line.textContent = this.t(`debug.fault.${fault}`, { value: shown(value), ms: report.timing?.coverMs ?? '' }).trim();
        return line;
      }),
    );
    const ignored = [...this.flowProblems, ...this.ignored];
    document.getElementById('debug-ignored-row').hidden = ignored.length === 0;
    document.getElementById('debug-ignored').textContent = ignored.join(' · ');
  }

  // "intro · frames · 60 fps · 1.00 s · cover 500 ms"
  summary({ name, kind, timing }) {
    const parts = [name || '—'];
    if (kind !== null) parts.push(this.t(`debug.stinger.${kind}`));
    if (timing?.fps) parts.push(`${timing.fps} fps`);
    if (Number.isFinite(timing?.lengthMs)) parts.push(`${(timing.lengthMs / 1000).toFixed(2)} s`);
    if (timing) parts.push(this.t('debug.stinger.cover', { ms: timing.coverMs ?? this.t('debug.stinger.end') }));
    return parts.join(' · ');
  }
}

function shown(value) {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : JSON.stringify(value);
}

function stamp(message, prefix) {
  if (message === null) return '—';
  return prefix + clock(Number.isFinite(message.time) ? message.time : Date.now());
}

function clock(ms) {
  const date = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}.${String(date.getMilliseconds()).padStart(3, '0')}`;
}
