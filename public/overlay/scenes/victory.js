// The winner's screen: the winner's standing art large at the side, and a
// card with their photo, name and team, the final score (the winner's
// first) against the other player, and the round. The winner is the side
// that has the set's wins (setState), or else the higher score; with the
// scores level there is no winner, and the card shows both names around the
// score.

import { playerText } from '/shared/show-members.js';
import { playersRow, readFormat, scoreOf, setState } from '/shared/match-members.js';
import { formatText } from '/shared/tournament-words.js';
import { SceneLayout, setText } from './layout.js';

export class VictoryScene extends SceneLayout {
  constructor(root, context) {
    super(root, 'tpl-scene-victory', context);
    this.art = this.slot(this.part('.victory-art'), 'standing');
    this.photo = this.slot(this.part('.victory-photo'), 'member');
    this.teamLogo = this.slot(this.part('.victory-team-logo'), 'team');
    this.headline = this.part('.victory-headline');
    this.name = this.part('.victory-name');
    this.team = this.part('.victory-team');
    this.teamName = this.part('.victory-team-name');
    this.score = this.part('.victory-score');
    this.against = this.part('.victory-against');
    this.round = this.part('.victory-round');
    this.fit(this.name, [150, 64]);
    this.fit(this.teamName, [40, 24]);
    this.fit(this.against, [40, 24]);
    this.fit(this.round, [36, 22]);
  }

  render(state, flow, animate) {
    this.animate = animate;
    const row = playersRow(state);
    const side = winnerOf(row);
    const other = side === 1 ? 2 : 1;
    const text = (base, of) => playerText(row, base, of).trim();
    this.root.dataset.winner = String(side);
    this.headline.hidden = side === 0;
    if (side === 0) {
      setText(this.name, [text('pName', 1), text('pName', 2)].filter((name) => name !== '').join(' – '));
      setText(this.teamName, '');
      setText(this.score, `${scoreOf(row, 1)} – ${scoreOf(row, 2)}`);
      setText(this.against, '');
    } else {
      setText(this.name, text('pName', side));
      setText(this.teamName, text('pTeam', side));
      setText(this.score, `${scoreOf(row, side)} – ${scoreOf(row, other)}`);
      const against = text('pName', other);
      setText(this.against, against === '' ? '' : this.context.t('overlay.against', { name: against }));
    }
    this.image(this.art, side === 0 ? '' : text('pStandingImage', side));
    this.image(this.photo, side === 0 ? '' : text('pMemberImage', side));
    this.image(this.teamLogo, side === 0 ? '' : text('pTeamImage', side));
    this.team.hidden = side === 0 || (this.teamName.textContent === '' && text('pTeamImage', side) === '');
    this.against.hidden = this.against.textContent === '';
    const round = [flow.match.round, flow.match.phase, formatText(readFormat(row.format), this.context.language)].filter((part) => part !== '').join(' · ');
    setText(this.round, round);
    this.round.hidden = round === '';
    this.refit();
  }
}

// 1 or 2: the side that won, or 0 when the scores are level.
export function winnerOf(row) {
  const { winner } = setState(row);
  if (winner !== 0) return winner;
  const [one, two] = [scoreOf(row, 1), scoreOf(row, 2)];
  return one === two ? 0 : one > two ? 1 : 2;
}
