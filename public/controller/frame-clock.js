// What changes with time (a running timer, a lower third's time left, the
// sponsor in rotation) is drawn on every display frame from the state and
// the server's clock as this page estimates it: nothing is counted here, so
// a page that was in the background or asleep shows the right time on its
// next frame.

export class FrameClock {
  constructor(conn) {
    this.conn = conn;
    this.draws = new Set();
    this.frame = 0;
  }

  // `draw(serverNow)` runs on every frame from now on, and once at once.
  add(draw) {
    this.draws.add(draw);
    draw(this.conn.serverNow());
    if (this.frame === 0) this.frame = requestAnimationFrame(() => this.tick());
  }

  tick() {
    const now = this.conn.serverNow();
    for (const draw of this.draws) draw(now);
    this.frame = requestAnimationFrame(() => this.tick());
  }
}

// Sets an element's text only when it differs, so that a frame that changes
// nothing costs no layout.
export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}
