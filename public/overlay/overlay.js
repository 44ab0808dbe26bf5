// The overlay page: a 1920x1080 stage on a transparent background. It draws
// the state's current scene (the game's scoreboard, starting soon, the
// casters, a break, the winner, the ending: see scenes.js), the lower third
// on air, plays the stinger and the win animation when their request
// counters change, and shows a debug panel on request. `?scene=<name>` pins
// the page to one scene, for one browser source per scene. Timers, the
// sponsors' turns and a lower third's end are drawn from the state and the
// server's clock on every frame. A lost connection leaves the last picture
// on air while it reconnects. Its name in the server's list of clients
// comes from its URL (`/overlay/?name=OBS%20main`). The controller's preview
// loads it with `?client=preview`: it then joins as a preview, not as an
// overlay, and draws the same picture. An overlay tells the server when
// each stinger playback covers the whole frame ("stinger:cover"); a preview
// does not. In the broadcast software's browser source, the scene's
// entrance plays again whenever the source comes on air, and the overlay
// tells the server whether it is on air (see browser-source.js).

import { Connection, pageQuery } from '/shared/connection.js';
import { readMatch } from '/shared/match-members.js';
import { readLowerThirds, readScene, readSponsors, readTimers, readUpNext } from '/shared/flow-members.js';
import { pickLanguage, t, translate } from '/shared/i18n.js';
import { Stinger } from './stinger.js';
import { WinAnimation } from './win.js';
import { DebugPanel } from './debug.js';
import { OverlayFont } from './fonts.js';
import { LowerThird } from './lower-third.js';
import { SceneStage } from './scenes.js';
import { BrowserSource } from './browser-source.js';
import { BreakScene } from './scenes/break.js';
import { CastersScene } from './scenes/casters.js';
import { GameScene } from './scenes/game.js';
import { TitleScene } from './scenes/title.js';
import { VictoryScene } from './scenes/victory.js';

// The scenes that draw the lower third on air.
const LOWER_THIRD_SCENES = ['game', 'casters'];

class Overlay {
  constructor() {
    const kind = pageQuery('client') === 'preview' ? 'preview' : 'overlay';
    this.conn = new Connection({ kind, name: pageQuery('name') });
    this.pinned = pageQuery('scene') || null;
    this.debug = new DebugPanel(this.conn, (key, values) => t(this.language, key, values));
    this.stinger = new Stinger({
      onCover: (requestId) => {
        if (kind === 'overlay') this.conn.tell('stinger:cover', { requestId });
        this.stage.covered(requestId);
      },
      onReport: (report) => this.debug.setStinger(report),
    });
    this.win = new WinAnimation();
    this.font = new OverlayFont();
    this.language = 'ja';
    this.graphicsMissing = [];
    // What the scenes' layouts share: the versions of the image folders, the
    // language, and a report that an image was drawn or found missing.
    this.context = {
      versions: {},
      language: this.language,
      t: (key, values) => t(this.language, key, values),
      changed: () => this.reportMissing(),
    };
    this.lowerThird = new LowerThird(document.getElementById('lower-third'), () => this.reportMissing());
    this.layouts = {};
    const section = (name) => document.getElementById(`scene-${name}`);
    this.game = new GameScene(section('game'), this.context, {
      onMissing: (missing) => {
        this.graphicsMissing = missing;
        this.reportMissing();
      },
      onIgnored: (ignored) => this.debug.setIgnored(ignored),
    });
    this.layouts = {
      game: this.game,
      starting: new TitleScene(section('starting'), this.context),
      casters: new CastersScene(section('casters'), this.context),
      break: new BreakScene(section('break'), this.context),
      victory: new VictoryScene(section('victory'), this.context),
      ending: new TitleScene(section('ending'), this.context),
    };
    const scenes = new Map(Object.entries(this.layouts).map(([name, layout]) => [name, { root: section(name), layout }]));
    this.stage = new SceneStage(document.getElementById('stage'), scenes, (scene, { cut }) => this.sceneShown(scene, cut));
    this.lowerThirdAnimate = true;
    // The request counters last seen; a change of one plays its animation.
    // They are taken, not played, from the documents sent on (re)connect.
    this.seen = { stingerRequestId: undefined, winAnimeRequestId: undefined };

    this.source = null;
    if (kind === 'overlay' && BrowserSource.present()) {
      this.source = new BrowserSource({
        onActive: () => {
          if (this.animate) this.stage.replayEntrance();
        },
        report: (state) => this.conn.tell('overlay:on-air', state),
      });
      // The server forgets a page's report with its link.
      this.conn.on('status', ({ status }) => {
        if (status === 'open') this.source.send();
      });
    }

    this.conn.on('document', ({ name, document: doc, initial }) => this.onDocument(name, doc, initial));
    this.conn.on('files', ({ folder, version }) => this.onFiles(folder, version));
    window.addEventListener('resize', () => this.fit());
    this.fit();
    this.font.load().then(() => this.refit());
    this.conn.start();
    requestAnimationFrame(() => this.frame());
  }

  get animate() {
    return this.conn.documents.overlay?.animationEnabled !== false;
  }

  onDocument(name, doc, initial) {
    if (name === 'app') this.applyApp(doc);
    if (name === 'overlay') this.debug.setVisible(doc?.debugVisible === true);
    if (name === 'overlay') this.game.match.setOverlayConfig(doc);
    if (name !== 'state') return;
    const changed = (member) => {
      const value = doc?.[member];
      const was = this.seen[member];
      this.seen[member] = value;
      return !initial && was !== undefined && value !== was;
    };
    const stinger = changed('stingerRequestId');
    const win = changed('winAnimeRequestId');
    const animate = this.animate && !initial;
    const scene = this.render(doc, animate);
    this.stinger.prepare(doc);
    this.stage.update(scene, { initial, stinger: stinger ? doc.stingerRequestId : undefined, animate: this.animate });
    if (stinger) this.stinger.play(doc, this.animate);
    if (win) this.win.play(doc, this.animate, (key) => t(this.language, key));
  }

  // Draws every scene from `state`; returns the scene to show.
  render(state, animate) {
    const scene = readScene(state, this.pinned);
    const flow = {
      match: readMatch(state),
      timers: readTimers(state),
      upNext: readUpNext(state),
      sponsors: readSponsors(state),
      lowerThirds: readLowerThirds(state),
    };
    for (const layout of Object.values(this.layouts)) layout.render(state, flow, animate);
    this.lowerThird.set(flow.lowerThirds, this.context.versions.member ?? '');
    this.debug.setFlowProblems([scene, flow.timers, flow.upNext, flow.sponsors, flow.lowerThirds].flatMap((read) => read.problems));
    return scene.scene;
  }

  sceneShown(scene, cut) {
    // Under a stinger, the lower third goes with the scene at once.
    this.lowerThirdAnimate = !cut;
    this.tick(this.conn.serverNow());
    this.lowerThirdAnimate = true;
  }

  // Every frame: what the server's clock makes of the state.
  frame() {
    this.tick(this.conn.serverNow());
    requestAnimationFrame(() => this.frame());
  }

  tick(now) {
    for (const layout of this.stage.visible) layout.tick(now);
    const animate = this.animate && this.lowerThirdAnimate;
    this.lowerThird.tick(now, LOWER_THIRD_SCENES.includes(this.stage.shown), animate);
  }

  reportMissing() {
    const scenes = Object.values(this.layouts).flatMap((layout) => layout.missing);
    this.debug.setMissing([...new Set([...this.graphicsMissing, ...scenes, ...this.lowerThird.missing])]);
  }

  // New or replaced files take effect on air without a reload; a null folder
  // (after a reconnect) may be any of them.
  onFiles(folder, version) {
    if (folder === null || folder === 'fonts') this.font.load(version).then(() => this.refit());
    if (folder === null || folder === 'imgs/stinger') this.stinger.refresh(this.conn.documents.state, version);
    for (const category of ['team', 'member', 'standing', 'logo', 'bottom']) {
      if (folder === null || folder === `imgs/${category}`) this.context.versions[category] = version;
    }
    for (const layout of Object.values(this.layouts)) layout.filesChanged(folder, version, this.animate);
    if (folder === null || folder === 'imgs/member') this.lowerThird.set(this.lowerThird.lowerThirds, version);
  }

  refit() {
    for (const layout of this.stage.visible) layout.refit();
  }

  applyApp(app) {
    this.language = pickLanguage(app, 'overlay');
    this.context.language = this.language;
    document.documentElement.lang = this.language;
    document.documentElement.dataset.theme = app?.theme?.overlay === 'light' ? 'light' : 'default';
    translate(document, this.language);
    this.debug.render();
    this.game.match.setLanguage(this.language);
    const state = this.conn.documents.state;
    if (state !== null) this.render(state, false);
    this.refit();
  }

  // The stage is drawn at 1920x1080 and scaled to the window, which is that
  // size in the broadcast software.
  fit() {
    const scale = Math.min(innerWidth / 1920, innerHeight / 1080);
    document.getElementById('stage').style.transform = scale === 1 ? '' : `scale(${scale})`;
  }
}

window.tarvOverlay = new Overlay();
