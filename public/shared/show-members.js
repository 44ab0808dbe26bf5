// The members of the show state that the pages use beyond names and scores:
// one contract for the controller, the overlay and the tools that set them.
//
// In `tarv[0]`, per player N (1, 2): `pTeamN` (the team's name), and three
// images, each a file name relative to its category's folder as the image
// listing gives it, "" for none. At the top of the state: `logo`
// {"image","visible"} and `bottom` {"image","text","visible"}. A member that
// is absent counts as empty or hidden.

// Every member of one player, by its base name: `${base}${side}`. A swap
// moves all of them; a pick from the roster sets all but the score.
export const PLAYER_MEMBERS = [
  'pName',
  'pScore',
  'pTeam',
  'pTeamImage',
  'pMemberImage',
  'pStandingImage',
  // The match (see match-members.js): the losers' marker, handle and pronouns.
  'pLosers',
  'pHandle',
  'pPronouns',
];

// The image members of a player and the category folder of each.
export const PLAYER_IMAGES = {
  pTeamImage: 'team',
  pMemberImage: 'member',
  pStandingImage: 'standing',
};

// The show-wide images and their categories.
export const SHOW_IMAGES = { logo: 'logo', bottom: 'bottom' };

// The member `base` of player `side` in the row `tarv[0]`, as text ("" when
// absent or not text).
export function playerText(row, base, side) {
  const value = row?.[`${base}${side}`];
  return typeof value === 'string' ? value : '';
}

// The URL of an image of `category` named `name` (a listing's relative path),
// each path element escaped; `version` keeps a cache from answering with a
// replaced file.
export function imageURL(category, name, version = '') {
  const path = name.split('/').map(encodeURIComponent).join('/');
  return `/imgs/${category}/${path}${version === '' ? '' : `?v=${encodeURIComponent(version)}`}`;
}

// `logo` of the state as {image, visible}, and `bottom` as {image, text,
// visible}, with absent or mistyped members as empty or hidden.
export function showLogo(state) {
  const logo = state?.logo;
  return {
    image: typeof logo?.image === 'string' ? logo.image : '',
    visible: logo?.visible === true,
  };
}

export function showBottom(state) {
  const bottom = state?.bottom;
  return {
    image: typeof bottom?.image === 'string' ? bottom.image : '',
    text: typeof bottom?.text === 'string' ? bottom.text : '',
    visible: bottom?.visible === true,
  };
}
