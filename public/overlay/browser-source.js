// What the broadcast software's browser source tells the page it loads: the
// `window.obsstudio` object is there only in it, and the source dispatches
// `obsSourceVisibleChanged` (detail.visible: shown anywhere, the preview
// included) and `obsSourceActiveChanged` (detail.active: on program,
// through nested scenes too) on the window. The overlay replays its scene's
// entrance when it comes on air and reports each change to the server
// ("overlay:on-air"), and again after each (re)connect, for Devices. The
// source says nothing until the first change, so nothing is reported
// before it. In a plain browser or the controller's preview none of this
// runs.

export class BrowserSource {
  // `onActive()`: the source came on program. `report(state)`: tells the
  // server {active, visible}; returns whether the link was open.
  constructor({ onActive, report }) {
    this.onActive = onActive;
    this.report = report;
    this.state = { active: null, visible: null };
    window.addEventListener('obsSourceActiveChanged', (event) => this.change('active', event.detail?.active));
    window.addEventListener('obsSourceVisibleChanged', (event) => this.change('visible', event.detail?.visible));
  }

  // Whether the page runs in a browser source.
  static present() {
    return typeof window.obsstudio === 'object' && window.obsstudio !== null;
  }

  change(member, value) {
    if (typeof value !== 'boolean') return;
    const was = this.state[member];
    this.state = { ...this.state, [member]: value };
    if (member === 'active' && value && was !== true) this.onActive();
    this.send();
  }

  // Once the source has said anything: the other member, not said yet,
  // follows from it (what is on program is shown; what is not shown is not
  // on program).
  send() {
    const { active, visible } = this.state;
    if (active === null && visible === null) return;
    this.report({ active: active ?? false, visible: visible ?? active === true });
  }
}
