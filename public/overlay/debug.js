// The debug panel: the connection's state and the last message with its time.

export class DebugPanel {
  constructor(conn) {
    this.conn = conn;
    this.element = document.getElementById('debug');
    this.last = null;
    conn.on('status', () => this.render());
    conn.on('message', (message) => {
      this.last = message;
      this.render();
    });
  }

  setVisible(visible) {
    this.element.hidden = !visible;
    this.render();
  }

  render() {
    if (this.element.hidden) return;
    document.getElementById('debug-connection').textContent = this.conn.status;
    const last = this.last;
    document.getElementById('debug-last').textContent = last
      ? `${last.type} @ ${clock(Number.isFinite(last.time) ? last.time : Date.now())}`
      : '—';
  }
}

function clock(ms) {
  const date = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}.${String(date.getMilliseconds()).padStart(3, '0')}`;
}
