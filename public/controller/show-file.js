// The show file, in the settings: saving the show (the four documents) to a
// file is a download of /api/show; loading one first says what it will
// replace and asks, and keeps this machine's port and access settings
// unless the operator ticks that they come from the file too.

const DOCUMENT_KEYS = ['state', 'config:app', 'config:controller', 'config:overlay'];

export class ShowFile {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.input = document.getElementById('show-load-file');
    this.dialog = document.getElementById('show-load-dialog');
    this.pending = null; // { name, text, show }
    this.input.addEventListener('change', () => this.choose());
    this.dialog.addEventListener('close', () => this.decide());
  }

  async choose() {
    const file = this.input.files?.[0];
    this.input.value = '';
    if (!file) return;
    const text = await file.text();
    let show;
    try {
      show = JSON.parse(text.replace(/^\uFEFF/, ''));
    } catch {
      show = null;
    }
    const documents = show?.documents;
    if (documents === null || typeof documents !== 'object' || Array.isArray(documents) || Object.keys(documents).length === 0) {
      this.controller.showRequestError(this.controller.t('show.notAShowFile', { name: file.name }));
      return;
    }
    this.pending = { name: file.name, text, show };
    this.renderDialog();
    this.dialog.returnValue = '';
    this.dialog.showModal();
  }

  renderDialog() {
    const t = (key, values) => this.controller.t(key, values);
    const { name, show } = this.pending;
    document.getElementById('show-load-file-name').textContent = name;
    const documents = show.documents;
    const items = Object.keys(documents)
      .sort((a, b) => DOCUMENT_KEYS.indexOf(a) - DOCUMENT_KEYS.indexOf(b))
      .map((key) => {
        const item = document.createElement('li');
        const title = document.createElement('strong');
        title.textContent = DOCUMENT_KEYS.includes(key) ? t(`saveError.doc.${key}`) : key;
        item.append(title);
        const detail = describeDocument(key, documents[key], t);
        if (detail) {
          const note = document.createElement('span');
          note.className = 'dim';
          note.textContent = detail;
          item.append(note);
        }
        return item;
      });
    document.getElementById('show-load-list').replaceChildren(...items);

    // The port and access settings: this machine's, unless ticked.
    const fileServer = documents['config:app']?.server;
    const row = document.getElementById('show-load-server-row');
    row.hidden = fileServer === undefined;
    document.getElementById('show-load-server').checked = false;
    const port = Number.isInteger(fileServer?.port) ? fileServer.port : '—';
    document.getElementById('show-load-server-text').textContent = t('show.server', { port });
  }

  async decide() {
    const pending = this.pending;
    this.pending = null;
    if (!pending || this.dialog.returnValue !== 'load') return;
    const server = document.getElementById('show-load-server').checked;
    // Settings that let more devices in than now are taken only when the
    // operator says so: the server asks for access=lower.
    const lower = server && opensAccess(pending.show.documents['config:app']?.server, this.conn.documents.app?.server);
    if (lower && !window.confirm(this.controller.t('show.lowerAccess', { access: accessOf(pending.show.documents['config:app']?.server) }))) return;
    try {
      await this.controller.send(this.conn.loadShow(pending.text, { server, lowerAccess: lower }));
      this.controller.showNotice(this.controller.t('show.loaded', { name: pending.name }));
    } catch {
      // Shown by send.
    }
  }
}

// A line on what a document of the file holds, where the operator would
// want to know: the players and scores of the show state.
function describeDocument(key, document, t) {
  if (key !== 'state') return '';
  const row = Array.isArray(document?.tarv) ? document.tarv[0] : null;
  if (row === null || typeof row !== 'object') return '';
  return t('show.players', {
    name1: String(row.pName1 ?? '—'),
    name2: String(row.pName2 ?? '—'),
    score1: String(row.pScore1 ?? 0),
    score2: String(row.pScore2 ?? 0),
  });
}

// The access mode that a config's `server` member gives at a start.
function accessOf(server) {
  const access = server?.access;
  return access === 'paired' || access === 'local' ? access : 'lan';
}

// Whether `loaded` lets more devices in than `current`.
function opensAccess(loaded, current) {
  const closedness = { lan: 0, paired: 1, local: 2 };
  return closedness[accessOf(loaded)] < closedness[accessOf(current)];
}
