// The overlay page: a 1920x1080 stage on a transparent background. It draws
// the scoreboard from the state, plays the stinger and the win animation when
// their request counters change, and shows a debug panel on request. A lost
// connection leaves the last picture on air while it reconnects.

import { Connection } from '/shared/connection.js';
import { pickLanguage, t, translate } from '/shared/i18n.js';
import { Scoreboard } from './scoreboard.js';
import { Stinger } from './stinger.js';
import { WinAnimation } from './win.js';
import { DebugPanel } from './debug.js';
import { loadOverlayFont } from './fonts.js';

class Overlay {
  constructor() {
    this.conn = new Connection();
    this.scoreboard = new Scoreboard();
    this.stinger = new Stinger();
    this.win = new WinAnimation();
    this.debug = new DebugPanel(this.conn);
    this.language = 'ja';
    // The request counters last seen; a change of one plays its animation.
    // They are taken, not played, from the documents sent on (re)connect.
    this.seen = { stingerRequestId: undefined, winAnimeRequestId: undefined };

    this.conn.on('document', ({ name, document: doc, initial }) => this.onDocument(name, doc, initial));
    window.addEventListener('resize', () => this.fit());
    this.fit();
    loadOverlayFont();
    this.conn.start();
  }

  get animate() {
    return this.conn.documents.overlay?.animationEnabled !== false;
  }

  onDocument(name, doc, initial) {
    if (name === 'app') this.applyApp(doc);
    if (name === 'overlay') this.debug.setVisible(doc?.debugVisible === true);
    if (name !== 'state') return;
    this.scoreboard.render(doc, this.animate && !initial);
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

  applyApp(app) {
    this.language = pickLanguage(app, 'overlay');
    document.documentElement.lang = this.language;
    document.documentElement.dataset.theme = app?.theme?.overlay === 'light' ? 'light' : 'default';
    translate(document, this.language);
    this.debug.render();
  }

  // The stage is drawn at 1920x1080 and scaled to the window, which is that
  // size in the broadcast software.
  fit() {
    const scale = Math.min(innerWidth / 1920, innerHeight / 1080);
    document.getElementById('stage').style.transform = scale === 1 ? '' : `scale(${scale})`;
  }
}

window.tarvOverlay = new Overlay();
