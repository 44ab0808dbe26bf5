// The History view's words for changes of the show's graphics: a player's
// team name and images ("player 1 team logo: a.png → b.png") and the logo
// and banner at the top of the state ("logo shown", "banner text: …").

import { PLAYER_MEMBERS } from '/shared/show-members.js';

const PLAYER_WORDS = {
  pTeam: 'history.team',
  pTeamImage: 'history.teamImage',
  pMemberImage: 'history.memberImage',
  pStandingImage: 'history.standingImage',
};

// The player members a swap exchanged: the edits (see history-panel.js) of
// both sides of a member whose values changed places. A swap is told when
// anything but the scores changed places; an exchange of scores alone is two
// score changes.
export function swappedEdits(list) {
  const at = (path) => list.find((edit) => edit.path === path);
  const exchanged = [];
  let more = false;
  for (const base of PLAYER_MEMBERS) {
    const one = at(`/tarv/0/${base}1`);
    const two = at(`/tarv/0/${base}2`);
    if (one && two && same(one.before, two.after) && same(two.before, one.after)) {
      exchanged.push(one, two);
      if (base !== 'pScore') more = true;
    }
  }
  return more ? exchanged : [];
}

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The words of one edit of a graphics member, or null for another member.
// `/logo` and `/bottom` may change whole (a merge patch that made them) or
// member by member; each member that differs is told.
export function describeGraphicsEdit({ path, before, after }, t, shown) {
  const player = /^\/tarv\/0\/(pTeam|pTeamImage|pMemberImage|pStandingImage)([12])$/.exec(path);
  if (player) {
    const text = (value) => (player[1] !== 'pTeam' && (value === '' || value === undefined) ? t('history.none') : shown(value));
    return t(PLAYER_WORDS[player[1]], { n: player[2], from: text(before), to: text(after) });
  }
  const show = /^\/(logo|bottom)(?:\/(image|text|visible))?$/.exec(path);
  if (!show) return null;
  const [, name, member] = show;
  const wrap = (value) => (member ? { [member]: value } : value);
  const from = asObject(wrap(before));
  const to = asObject(wrap(after));
  const parts = [];
  for (const key of member ? [member] : ['image', 'text', 'visible']) {
    if (name === 'logo' && key === 'text') continue;
    if (same(from[key], to[key])) continue;
    if (key === 'visible') {
      parts.push(t(`history.${name}${to.visible === true ? 'Shown' : 'Hidden'}`));
    } else {
      const text = (value) => (key === 'image' && (value === '' || value === undefined) ? t('history.none') : shown(value));
      parts.push(t(`history.${name}${key === 'image' ? 'Image' : 'Text'}`, { from: text(from[key]), to: text(to[key]) }));
    }
  }
  return parts.length > 0 ? parts.join(t('history.separator')) : null;
}

function asObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}
