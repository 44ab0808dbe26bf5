// The settings panel: the controller, overlay and application configs. Each
// control saves its own member at once as a merge patch. And the show file.

import { ShowFile } from './show-file.js';

const PORT_MIN = 1;
const PORT_MAX = 65535;

export class SettingsPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    // Control id, document, the member's path in it, the value's kind.
    this.fields = [
      ['set-density', 'controller', ['uiDensity'], 'text', 'normal'],
      ['set-confirm', 'controller', ['confirmUpdate'], 'text', 'auto'],
      ['set-animation', 'overlay', ['animationEnabled'], 'bool', true],
      ['set-debug', 'overlay', ['debugVisible'], 'bool', false],
      ['set-locale-controller', 'app', ['locale', 'controller'], 'text', 'ja'],
      ['set-locale-overlay', 'app', ['locale', 'overlay'], 'text', 'ja'],
      ['set-theme-controller', 'app', ['theme', 'controller'], 'text', 'default'],
      ['set-theme-overlay', 'app', ['theme', 'overlay'], 'text', 'default'],
      ['set-port', 'app', ['server', 'port'], 'port', 14597],
      ['set-access', 'app', ['server', 'access'], 'text', 'lan'],
      ['set-allowed-hosts', 'app', ['server', 'allowedHosts'], 'hosts', []],
      // the link to the broadcast software; its password is not a member
      // of any document (see broadcast-panel.js)
      ['set-obs-enabled', 'app', ['obs', 'enabled'], 'bool', false],
      ['set-obs-host', 'app', ['obs', 'host'], 'line', '127.0.0.1'],
      ['set-obs-port', 'app', ['obs', 'port'], 'port', 4455],
      ['set-obs-inputs', 'app', ['obs', 'overlayInputs'], 'names', []],
    ].map(([id, name, path, kind, fallback]) => ({ element: document.getElementById(id), name, path, kind, fallback }));

    for (const field of this.fields) {
      field.element.addEventListener('change', () => this.save(field));
    }
    this.showFile = new ShowFile(controller);
  }

  save(field) {
    const { element, name, path, kind } = field;
    let value;
    if (kind === 'bool') {
      value = element.checked;
    } else if (kind === 'port') {
      value = Number(element.value);
      const valid = Number.isInteger(value) && value >= PORT_MIN && value <= PORT_MAX;
      element.setCustomValidity(valid ? '' : this.controller.t('settings.portInvalid'));
      if (!valid) {
        element.reportValidity();
        return;
      }
    } else if (kind === 'hosts') {
      value = hostList(element.value);
    } else if (kind === 'names') {
      value = element.value.split(',').map((name) => name.trim()).filter((name) => name !== '');
    } else if (kind === 'line') {
      value = element.value.trim() || field.fallback;
    } else {
      value = element.value;
    }
    const patch = path.reduceRight((inner, member) => ({ [member]: inner }), value);
    this.controller.send(this.conn.mergePatch(name, patch)).catch(() => this.render(name));
  }

  render(name) {
    for (const field of this.fields) {
      if (name !== null && name !== field.name) continue;
      // A control the operator is using is left alone until they are done.
      if (document.activeElement === field.element && ['port', 'hosts', 'line', 'names'].includes(field.kind)) continue;
      let value = this.conn.documents[field.name];
      for (const member of field.path) value = value?.[member];
      if (field.kind === 'bool') {
        field.element.checked = typeof value === 'boolean' ? value : field.fallback;
      } else if (field.kind === 'port') {
        field.element.value = String(Number.isInteger(value) ? value : field.fallback);
        field.element.setCustomValidity('');
      } else if (field.kind === 'hosts' || field.kind === 'names') {
        field.element.value = Array.isArray(value) ? value.filter((h) => typeof h === 'string').join(', ') : '';
      } else if (field.kind === 'line') {
        field.element.value = typeof value === 'string' && value !== '' ? value : field.fallback;
      } else {
        const options = [...field.element.options].map((o) => o.value);
        field.element.value = options.includes(value) ? value : field.fallback;
      }
    }
  }
}

// The host names of a text that lists them apart by commas or blanks.
function hostList(text) {
  return text.split(/[\s,]+/).filter((name) => name !== '');
}
