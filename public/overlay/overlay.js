// The overlay page: a 1920x1080 stage on a transparent background. It draws
// the scoreboard from the state, plays the stinger and the win animation when
// their request counters change, and shows a debug panel on request. A lost
// connection leaves the last picture on air while it reconnects. Its name in
// the server's list of clients comes from its URL (`/overlay/?name=OBS%20main`).
// The controller's preview loads it with `?client=preview`: it then joins as
// a preview, not as an overlay, and draws the same picture. An overlay tells
// the server when each stinger playback covers the whole frame
// ("stinger:cover"); a preview does not.

import { Connection, pageQuery } from '/shared/connection.js';
import { pickLanguage, t, translate } from '/shared/i18n.js';
import { Scoreboard } from './scoreboard.js';
import { Stinger } from './stinger.js';
import { WinAnimation } from './win.js';
import { DebugPanel } from './debug.js';
import { OverlayFont } from './fonts.js';
import { Graphics } from './graphics.js';
// The match: round and phase, format, [L], handles, casters, the event
import { MatchView } from './match.js';

class Overlay {
  constructor() {
    const kind = pageQuery('client') === 'preview' ? 'preview' : 'overlay';
    this.conn = new Connection({ kind, name: pageQuery('name') });
    this.scoreboard = new Scoreboard();
    this.debug = new DebugPanel(this.conn, (key, values) => t(this.language, key, values));
    this.stinger = new Stinger({
      onCover: (requestId) => {
        if (kind === 'overlay') this.conn.tell('stinger:cover', { requestId });
      },
      onReport: (report) => this.debug.setStinger(report),
    });
    this.win = new WinAnimation();
    this.font = new OverlayFont();
    this.graphics = new Graphics((missing) => this.debug.setMissing(missing));
    this.match = new MatchView(this.graphics, (ignored) => this.debug.setIgnored(ignored));
    this.language = 'ja';
    // The request counters last seen; a change of one plays its animation.
    // They are taken, not played, from the documents sent on (re)connect.
    this.seen = { stingerRequestId: undefined, winAnimeRequestId: undefined };

    this.conn.on('document', ({ name, document: doc, initial }) => this.onDocument(name, doc, initial));
    this.conn.on('files', ({ folder, version }) => this.onFiles(folder, version));
    window.addEventListener('resize', () => this.fit());
    this.fit();
    this.font.load().then(() => {
      this.graphics.refit();
      this.match.refit();
    });
    this.conn.start();
  }

  get animate() {
    return this.conn.documents.overlay?.animationEnabled !== false;
  }

  onDocument(name, doc, initial) {
    if (name === 'app') this.applyApp(doc);
    if (name === 'overlay') this.debug.setVisible(doc?.debugVisible === true);
    if (name === 'overlay') this.match.setOverlayConfig(doc);
    if (name !== 'state') return;
    this.scoreboard.render(doc, this.animate && !initial);
    this.graphics.render(doc, this.animate && !initial);
    this.match.render(doc, this.animate && !initial);
    this.stinger.prepare(doc);
    const changed = (member) => {
      const value = doc?.[member];
      const was = this.seen[member];
      this.seen[member] = value;
      return !initial && was !== undefined && value !== was;
    };
    if (changed('stingerRequestId')) this.stinger.play(doc, this.animate);
    if (changed('winAnimeRequestId')) this.win.play(doc, this.animate, (key) => t(this.language, key));
  }

  // New or replaced files take effect on air without a reload; a null folder
  // (after a reconnect) may be any of them.
  onFiles(folder, version) {
    if (folder === null || folder === 'fonts') {
      this.font.load(version).then(() => {
        this.graphics.refit();
        this.match.refit();
      });
    }
    if (folder === null || folder === 'imgs/stinger') this.stinger.refresh(this.conn.documents.state, version);
    this.graphics.filesChanged(folder, version, this.animate);
    this.match.filesChanged(folder, version);
  }

  applyApp(app) {
    this.language = pickLanguage(app, 'overlay');
    document.documentElement.lang = this.language;
    document.documentElement.dataset.theme = app?.theme?.overlay === 'light' ? 'light' : 'default';
    translate(document, this.language);
    this.debug.render();
    this.match.setLanguage(this.language);
  }

  // The stage is drawn at 1920x1080 and scaled to the window, which is that
  // size in the broadcast software.
  fit() {
    const scale = Math.min(innerWidth / 1920, innerHeight / 1080);
    document.getElementById('stage').style.transform = scale === 1 ? '' : `scale(${scale})`;
  }
}

window.tarvOverlay = new Overlay();
