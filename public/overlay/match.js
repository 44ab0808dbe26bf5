// The match on the overlay: the round and phase with the set's format on a
// plate under the scores, "[L]" and "match point" on the name plates, each
// player's handle and pronouns in the team strip (alternating with the team
// name when both are there), the casters' strip, and the event's name above
// its logo. Each part hides while it has nothing to show and fades with
// `animationEnabled`; a member of the wrong shape draws nothing and is named
// in the debug panel.

import { imageURL } from '/shared/show-members.js';
import { alternation, playersRow, readMatch, setState } from '/shared/match-members.js';
import { formatText } from '/shared/tournament-words.js';
import { fade, showElement as show } from './fade.js';
import { fitText } from './fit-text.js';

const ROUND_SIZES = [30, 18];
const DETAIL_SIZES = [20, 14];
const HANDLE_SIZES = [26, 16];
const EVENT_SIZES = [28, 18];
const CASTER_NAME_SIZES = [26, 16];
const CASTER_HANDLE_SIZES = [17, 14];

export class MatchView {
  // `graphics`: the show's graphics, whose team strips hold the handles;
  // `onIgnored(list)`: the members of the wrong shape, for the debug panel.
  constructor(graphics, onIgnored = () => {}) {
    this.graphics = graphics;
    this.onIgnored = onIgnored;
    this.language = 'ja';
    this.state = null;
    this.overlayConfig = null;
    this.animate = false;
    this.imageVersion = '';
    this.plate = document.getElementById('match-plate');
    this.round = document.getElementById('match-round');
    this.detail = document.getElementById('match-detail');
    this.event = document.getElementById('event');
    this.eventName = document.getElementById('event-name');
    this.casters = document.getElementById('casters');
    this.castersRow = document.getElementById('casters-row');
    this.castersKey = '';
    this.photoProblems = [];
    this.sides = [1, 2].map((side) => ({
      losers: document.getElementById(`ov-losers${side}`),
      point: document.getElementById(`ov-point${side}`),
      team: document.getElementById(`gfx-team-name${side}`),
      handle: document.getElementById(`ov-handle${side}`),
    }));
    // The event's name sits above the logo while the logo is drawn.
    const logo = document.getElementById('gfx-logo');
    new MutationObserver(() => {
      this.event.dataset.logo = String(!logo.hidden);
    }).observe(logo, { attributes: true, attributeFilter: ['hidden'] });
    this.turn = -1;
    this.flip();
  }

  setLanguage(language) {
    this.language = language;
    this.draw(false);
  }

  setOverlayConfig(config) {
    this.overlayConfig = config;
    this.draw(this.animate);
  }

  render(state, animate) {
    this.state = state;
    this.draw(animate);
  }

  filesChanged(folder, version) {
    if (folder !== null && folder !== 'imgs/member') return;
    this.imageVersion = version;
    this.castersKey = '';
    this.draw(false);
  }

  draw(animate) {
    this.animate = animate;
    const match = readMatch(this.state);
    const row = playersRow(this.state);
    // The plate: the round over the phase and the format.
    const detail = [match.phase, formatText(match.format, this.language)].filter((text) => text !== '').join(' · ');
    setText(this.round, match.round);
    setText(this.detail, detail);
    this.round.hidden = match.round === '';
    this.detail.hidden = detail === '';
    show(this.plate, match.round !== '' || detail !== '', animate);
    // The name plates.
    const set = setState(row);
    const pointOn = this.overlayConfig?.matchPointEnabled !== false;
    for (const [i, side] of this.sides.entries()) {
      const player = match.players[i];
      show(side.losers, player.losers, animate);
      show(side.point, pointOn && set.matchPoint[i], animate);
      setText(side.handle, [player.handle, player.pronouns].filter((text) => text !== '').join(' · '));
    }
    this.alternate(animate);
    // The event's name.
    setText(this.eventName, match.eventName);
    show(this.event, match.eventName !== '', animate);
    this.drawCasters(match, animate);
    this.onIgnored([...match.problems, ...this.photoProblems]);
    this.refit();
  }

  // The team strips: the team name and the handle take turns when a player
  // has both, on a clock that every page shares; otherwise the one there.
  alternate(animate) {
    const { turn } = alternation();
    for (const side of this.sides) {
      const hasTeam = side.team.textContent !== '';
      const hasHandle = side.handle.textContent !== '';
      const handleNow = hasHandle && (!hasTeam || turn === 1);
      if (side.team.dataset.off === String(handleNow) && side.handle.dataset.off === String(!handleNow)) continue;
      side.team.dataset.off = String(handleNow);
      side.handle.dataset.off = String(!handleNow);
      if (animate) {
        fade(side.team, handleNow ? 1 : 0, handleNow ? 0 : 1);
        fade(side.handle, handleNow ? 0 : 1, handleNow ? 1 : 0);
      }
    }
    this.graphics.changed();
  }

  flip() {
    const { turn, next } = alternation();
    if (turn !== this.turn) {
      this.turn = turn;
      this.alternate(this.overlayConfig?.animationEnabled !== false);
    }
    setTimeout(() => this.flip(), next + 20);
  }

  drawCasters(match, animate) {
    const key = JSON.stringify([match.casters, this.language]);
    if (key !== this.castersKey) {
      this.castersKey = key;
      this.photoProblems = [];
      const template = document.getElementById('tpl-caster').content.firstElementChild;
      const cards = [];
      for (const [at, caster] of match.casters.entries()) {
        if (caster === null || (caster.name === '' && caster.handle === '')) continue;
        const card = template.cloneNode(true);
        card.querySelector('.caster-name').textContent = caster.name;
        const handle = [caster.handle, caster.pronouns].filter((text) => text !== '').join(' · ');
        card.querySelector('.caster-handle').textContent = handle;
        card.querySelector('.caster-handle').hidden = handle === '';
        if (caster.image !== '') this.loadPhoto(card.querySelector('.caster-photo'), caster.image, at);
        cards.push(card);
      }
      this.castersRow.replaceChildren(...cards);
      this.castersRow.dataset.count = String(cards.length);
    }
    show(this.casters, match.castersVisible && this.castersRow.children.length > 0, animate);
  }

  // A caster's photo, shown once decoded; one that cannot be loaded leaves
  // the card without it and is named in the debug panel.
  loadPhoto(holder, name, at) {
    const usable = name.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
    if (!usable) {
      this.photoProblems.push(`casters/${at}/image: ${name}`);
      return;
    }
    const image = new Image();
    image.alt = '';
    image.decoding = 'async';
    image.src = imageURL('member', name, this.imageVersion);
    image.decode().then(
      () => {
        holder.append(image);
        holder.hidden = false;
        this.refit();
      },
      () => {
        this.photoProblems.push(`casters/${at}/image: ${name}`);
        this.onIgnored([...readMatch(this.state).problems, ...this.photoProblems]);
      },
    );
  }

  refit() {
    fitText(this.round, ROUND_SIZES);
    fitText(this.detail, DETAIL_SIZES);
    fitText(this.eventName, EVENT_SIZES);
    for (const side of this.sides) fitText(side.handle, HANDLE_SIZES);
    for (const card of this.castersRow.children) {
      fitText(card.querySelector('.caster-name'), CASTER_NAME_SIZES);
      fitText(card.querySelector('.caster-handle'), CASTER_HANDLE_SIZES);
    }
  }
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}
