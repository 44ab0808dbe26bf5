// The show's graphics in the Main view: per player the team's name and the
// three image pickers (team logo, photo, standing art), and for the show the
// event logo and the bottom banner with their visible switches. Player
// members change through JSON Patches inside `tarv[0]` (the main panel's
// changeRow), `logo` and `bottom` through merge patches of just the members
// changed, so two controllers never undo each other's change.

import { PLAYER_IMAGES, playerText, showBottom, showLogo } from '/shared/show-members.js';
import { ImageCatalog, ImagePicker, PickerDialog } from './image-picker.js';
import { bindTextField } from './text-field.js';

// The words of each image member: its label on the picker button and the
// dialog's title.
const PLAYER_PICKERS = [
  { base: 'pTeamImage', label: 'graphics.teamImage' },
  { base: 'pMemberImage', label: 'graphics.memberImage' },
  { base: 'pStandingImage', label: 'graphics.standingImage' },
];

export class ShowGraphics {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.catalog = new ImageCatalog();
    this.dialog = new PickerDialog(controller);
    this.pickers = [];
    this.teams = [1, 2].map((side) => {
      const input = document.getElementById(`team${side}`);
      return bindTextField(input, (value) => this.main().changeRow({ [`pTeam${side}`]: value }));
    });
    for (const side of [1, 2]) {
      const holder = document.getElementById(`pickers${side}`);
      for (const { base, label } of PLAYER_PICKERS) {
        const member = `${base}${side}`;
        const picker = new ImagePicker({
          controller,
          catalog: this.catalog,
          dialog: this.dialog,
          category: PLAYER_IMAGES[base],
          labelKey: label,
          titleKey: `${label}.title${side}`,
          value: () => playerText(this.main().row(), base, side),
          pick: (name) => this.main().changeRow({ [member]: name }),
        });
        picker.button.dataset.member = member;
        holder.append(picker.button);
        this.pickers.push(picker);
      }
    }
    this.addShowPicker('logo', 'graphics.logo', () => showLogo(this.conn.documents.state).image);
    this.addShowPicker('bottom', 'graphics.bottom', () => showBottom(this.conn.documents.state).image);
    this.bottomText = bindTextField(document.getElementById('bottom-text'), (text) => this.changeShow('bottom', { text }));
    for (const name of ['logo', 'bottom']) {
      const toggle = document.getElementById(`${name}-visible`);
      toggle.addEventListener('change', () => {
        this.changeShow(name, { visible: toggle.checked }).catch(() => this.render(null));
      });
    }
    this.conn.on('ready', () => this.catalog.loadAll());
  }

  main() {
    return this.controller.panels.main;
  }

  addShowPicker(name, label, value) {
    const picker = new ImagePicker({
      controller: this.controller,
      catalog: this.catalog,
      dialog: this.dialog,
      category: name,
      labelKey: `${label}Image`,
      titleKey: `${label}.title`,
      value,
      pick: (image) => this.changeShow(name, { image }),
    });
    picker.button.dataset.member = `${name}.image`;
    document.getElementById(`${name}-picker`).append(picker.button);
    this.pickers.push(picker);
  }

  // A merge patch of the members of `logo` or `bottom` given; one that is
  // not an object yet becomes one.
  changeShow(name, members) {
    return this.controller.send(this.conn.mergePatch('state', { [name]: members }));
  }

  onFiles(folder, version) {
    this.catalog.onFiles(folder, version);
  }

  render(name) {
    if (name !== null && name !== 'state') return;
    const state = this.conn.documents.state;
    const row = this.main().row();
    for (const side of [1, 2]) this.teams[side - 1].render(playerText(row, 'pTeam', side));
    const logo = showLogo(state);
    const bottom = showBottom(state);
    document.getElementById('logo-visible').checked = logo.visible;
    document.getElementById('bottom-visible').checked = bottom.visible;
    this.bottomText.render(bottom.text);
    for (const picker of this.pickers) picker.render();
  }

  onLanguage() {
    for (const side of [1, 2]) document.getElementById(`team${side}`).placeholder = this.controller.t('graphics.team');
    document.getElementById('bottom-text').placeholder = this.controller.t('graphics.bottomText');
    for (const picker of this.pickers) picker.render();
  }
}
