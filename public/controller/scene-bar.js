// The scene bar: a button for each scene of the show, the one on air
// marked, and the switch that says whether a change of scene plays the
// stinger (`sceneStinger` of the controller config). A press is one request,
// the server's scene action; the mark follows the state as the server
// broadcasts it, so every controller shows the scene that is on air,
// whichever page changed it. The page holds a bar wherever an element says
// `data-scene-bar` (Main, Flow, the docked view); all of them are one panel.

import { readScene, SCENES } from '/shared/flow-members.js';

export class SceneBars {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.pending = ''; // the scene asked for and not yet on air
    const template = document.getElementById('tpl-scene-bar').content.firstElementChild;
    this.bars = [...document.querySelectorAll('[data-scene-bar]')].map((holder, at) => {
      const bar = template.cloneNode(true);
      holder.append(bar);
      const toggle = bar.querySelector('.scene-stinger input');
      toggle.id = `scene-stinger-${at}`;
      toggle.addEventListener('change', () => this.setStinger(toggle.checked));
      for (const button of bar.querySelectorAll('.scene-btn')) {
        button.addEventListener('click', () => this.choose(button.dataset.scene));
      }
      return { bar, toggle };
    });
  }

  scene() {
    return readScene(this.conn.documents.state, '').scene;
  }

  stingerOn() {
    return this.conn.documents.controller?.sceneStinger !== false;
  }

  // The scene on air again is no change: nothing is sent.
  choose(scene) {
    if (!SCENES.includes(scene) || scene === this.scene()) return;
    const query = new URLSearchParams({ name: scene, stinger: this.stingerOn() ? 'on' : 'off' });
    this.pending = scene;
    this.renderButtons();
    this.controller
      .send(this.conn.send('POST', `/api/scene?${query}`))
      .catch(() => {})
      .finally(() => {
        if (this.pending === scene) this.pending = '';
        this.renderButtons();
      });
  }

  setStinger(on) {
    this.controller.send(this.conn.mergePatch('controller', { sceneStinger: on })).catch(() => this.render(null));
  }

  render(name) {
    if (name !== null && name !== 'state' && name !== 'controller') return;
    if (this.pending === this.scene()) this.pending = '';
    this.renderButtons();
    for (const { toggle } of this.bars) toggle.checked = this.stingerOn();
  }

  renderButtons() {
    const current = this.scene();
    for (const { bar } of this.bars) {
      bar.dataset.scene = current;
      for (const button of bar.querySelectorAll('.scene-btn')) {
        const scene = button.dataset.scene;
        button.setAttribute('aria-pressed', String(scene === current));
        button.classList.toggle('pending', scene === this.pending);
      }
    }
  }
}
