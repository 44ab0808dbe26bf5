// The game: the scoreboard with everything around it (the show's graphics,
// the match, the casters' strip), and the sponsors in the bottom right
// corner when the operator wants them there too (`sponsors.inGame`, with
// `visible`).

import { Graphics } from '../graphics.js';
import { MatchView } from '../match.js';
import { Scoreboard } from '../scoreboard.js';
import { SponsorRotator } from '../sponsors.js';

export class GameScene {
  // `onMissing(list)` and `onIgnored(list)`: the graphics' missing files and
  // the match's values of the wrong shape, for the debug panel.
  constructor(root, context, { onMissing, onIgnored }) {
    this.root = root;
    this.context = context;
    this.scoreboard = new Scoreboard();
    this.graphics = new Graphics(onMissing);
    this.match = new MatchView(this.graphics, onIgnored);
    this.corner = root.querySelector('.sponsor-corner');
    this.sponsors = new SponsorRotator(this.corner.querySelector('.sponsor-slot'), () => context.changed());
  }

  render(state, flow, animate) {
    this.scoreboard.render(state, animate);
    this.graphics.render(state, animate);
    this.match.render(state, animate);
    this.sponsors.set(flow.sponsors, this.context.versions.logo ?? '', animate);
    this.corner.hidden = !flow.sponsors.visible || !flow.sponsors.inGame || this.sponsors.count === 0;
  }

  get missing() {
    return this.sponsors.missing;
  }

  filesChanged(folder, version, animate) {
    this.graphics.filesChanged(folder, version, animate);
    this.match.filesChanged(folder, version);
    if (folder === null || folder === 'imgs/logo') this.sponsors.set(this.sponsors.sponsors, version);
  }

  tick(now) {
    this.sponsors.tick(now);
  }

  refit() {
    this.graphics.refit();
    this.match.refit();
  }
}
