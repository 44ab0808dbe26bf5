// A match that is up next, as a card: its round (and format) over both
// players, each with the team's logo, name and team. The break and casters
// scenes draw them.

import { formatText } from '/shared/tournament-words.js';

// The card of `match` (as the up-next reader gives it), its logos as slots
// of `layout`, its texts fitted between the `sizes` given ({ name, team },
// each [largest, smallest] in px); returns { card, slots }.
export function nextMatchCard(match, layout, language, sizes) {
  const card = document.getElementById('tpl-next-match').content.firstElementChild.cloneNode(true);
  const round = [match.round, formatText(match.format, language)].filter((text) => text).join(' · ');
  card.querySelector('.next-round').textContent = round;
  card.querySelector('.next-round').hidden = round === '';
  const slots = [];
  for (const [at, player] of [match.p1, match.p2].entries()) {
    const side = card.querySelector(`.next-player[data-side="${at + 1}"]`);
    side.querySelector('.next-name').textContent = player.name;
    side.querySelector('.next-team').textContent = player.team;
    side.querySelector('.next-team').hidden = player.team === '';
    const slot = layout.slot(side.querySelector('.next-logo'), 'team');
    layout.image(slot, player.teamImage, false);
    slots.push(slot);
    layout.fit(side.querySelector('.next-name'), sizes.name);
    layout.fit(side.querySelector('.next-team'), sizes.team);
  }
  return { card, slots };
}
