// The debug panel: the connection's state, this overlay as the server lists
// it, the last heartbeat and the last other message with their times.

export class DebugPanel {
  constructor(conn) {
    this.conn = conn;
    this.element = document.getElementById('debug');
    this.last = null;
    this.heartbeat = null;
    this.missing = []; // image files that could not be loaded
    this.ignored = []; // members of the match of the wrong shape, each named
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

  setIgnored(problems) {
    this.ignored = problems;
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
    document.getElementById('debug-ignored-row').hidden = this.ignored.length === 0;
    document.getElementById('debug-ignored').textContent = this.ignored.join(' · ');
  }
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
