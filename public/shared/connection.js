// The pages' one link to the server: the WebSocket that brings the four
// documents and every change to them, and the requests that change them.
//
// The connection holds the documents as the server last sent them; pages
// render from them and never keep a copy of their own. After every (re)connect
// the server sends all four documents again (":init"), and they replace what
// was held, so a page always ends showing what the server holds.

// Store keys, the document routes and the message types that carry them.
export const DOCUMENTS = {
  state: { route: '/api/state', type: 'state' },
  app: { route: '/api/config/app', type: 'config:app' },
  controller: { route: '/api/config/controller', type: 'config:controller' },
  overlay: { route: '/api/config/overlay', type: 'config:overlay' },
};

const NAME_OF_TYPE = new Map(Object.entries(DOCUMENTS).map(([name, d]) => [d.type, name]));

// The store key of a document name, as the server names it in a save error.
export function storeKey(name) {
  return DOCUMENTS[name].type;
}

const FIRST_RETRY_MS = 300;
const LAST_RETRY_MS = 5000;

export class Connection extends EventTarget {
  constructor({ url = defaultSocketURL(), clientName = '' } = {}) {
    super();
    this.url = url;
    // Sent with every change as X-Client-Name, so that the history says who
    // made it.
    this.clientName = clientName;
    this.status = 'connecting'; // connecting, open, closed
    this.documents = { state: null, app: null, controller: null, overlay: null };
    this.ready = false; // all four documents arrived since the last connect
    this.socket = null;
    this.retries = 0;
    this.retryTimer = 0;
    this.pendingInit = new Set();
  }

  start() {
    this.open();
    return this;
  }

  open() {
    this.setStatus('connecting');
    this.ready = false;
    this.pendingInit = new Set(Object.keys(DOCUMENTS));
    const socket = new WebSocket(this.url);
    this.socket = socket;
    socket.addEventListener('open', () => {
      if (socket !== this.socket) return;
      this.retries = 0;
      this.setStatus('open');
    });
    socket.addEventListener('message', (event) => {
      if (socket === this.socket) this.receive(event.data);
    });
    // An error is always followed by close; reconnecting is done there.
    socket.addEventListener('close', () => {
      if (socket !== this.socket) return;
      this.socket = null;
      this.ready = false;
      this.setStatus('closed');
      this.scheduleRetry();
    });
  }

  scheduleRetry() {
    const base = Math.min(LAST_RETRY_MS, FIRST_RETRY_MS * 2 ** this.retries);
    this.retries += 1;
    const delay = base / 2 + Math.random() * (base / 2);
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => this.open(), delay);
  }

  setStatus(status) {
    if (this.status === status) return;
    this.status = status;
    this.emit('status', { status });
  }

  receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object' || typeof message.type !== 'string') return;
    const { type, payload } = message;
    this.emit('message', { type, time: message.updatedAt });

    const [documentType, phase] = splitDocumentType(type);
    const name = NAME_OF_TYPE.get(documentType);
    if (name !== undefined) {
      this.documents[name] = payload;
      const initial = phase === 'init';
      if (initial) this.pendingInit.delete(name);
      this.emit('document', { name, document: payload, initial });
      if (initial && !this.ready && this.pendingInit.size === 0) {
        this.ready = true;
        this.emit('ready', {});
      }
      return;
    }
    if (type === 'store/save-error') {
      this.emit('save-error', payload ?? {});
    } else if (type.startsWith('update/')) {
      this.emit('update', { type });
    }
  }

  emit(name, detail) {
    this.dispatchEvent(new CustomEvent(name, { detail }));
  }

  on(name, listener) {
    this.addEventListener(name, (event) => listener(event.detail));
  }

  // Changes. Each resolves to the server's answer text, or rejects with an
  // Error whose message is the server's when the request failed. The pages do
  // not apply the answer: the broadcast that follows replaces the document.

  // A JSON Merge Patch of the document's objects; arrays are replaced whole.
  mergePatch(name, patch) {
    return this.send('PATCH', DOCUMENTS[name].route, 'application/merge-patch+json', patch);
  }

  // A JSON Patch, applied by the server all or nothing.
  jsonPatch(name, operations) {
    return this.send('PATCH', DOCUMENTS[name].route, 'application/json-patch+json', operations);
  }

  // Adds `by` to the number at `pointer` in one step on the server.
  add(name, pointer, by = 1) {
    const query = new URLSearchParams({ path: pointer, by: String(by) });
    return this.send('POST', `${DOCUMENTS[name].route}/add?${query}`);
  }

  // Makes the document equal to its kept `version` again, as a new change;
  // with `ifMatch` (a version) only while the document is at that version.
  revert(name, version, { ifMatch } = {}) {
    const query = new URLSearchParams({ version });
    const headers = ifMatch ? { 'If-Match': `"${ifMatch}"` } : {};
    return this.send('POST', `${DOCUMENTS[name].route}/revert?${query}`, undefined, undefined, headers);
  }

  // The document's recent changes, newest first.
  async history(name) {
    return (await getJSON(`${DOCUMENTS[name].route}/history`)).history ?? [];
  }

  // Replaces the documents that a show file holds; with `server` the app
  // config's server settings too.
  loadShow(text, { server = false } = {}) {
    return this.send('PUT', server ? '/api/show?server=1' : '/api/show', 'application/json', undefined, {}, text);
  }

  send(method, url, contentType, body, headers = {}, text = undefined) {
    const named = this.clientName ? { 'X-Client-Name': this.clientName, ...headers } : headers;
    return send(method, url, contentType, body, named, text);
  }
}

// This page's name for the history: "controller/" and an id that stays the
// same while the tab is open, reloads included.
export function controllerName() {
  const key = 'tarv.clientId';
  let id = '';
  try {
    id = sessionStorage.getItem(key) ?? '';
  } catch {
    // No storage (a locked-down browser): a new id for each load.
  }
  if (!/^[0-9a-f]{8}$/.test(id)) {
    id = [...crypto.getRandomValues(new Uint8Array(4))].map((b) => b.toString(16).padStart(2, '0')).join('');
    try {
      sessionStorage.setItem(key, id);
    } catch {
      // As above.
    }
  }
  return `controller/${id}`;
}

function splitDocumentType(type) {
  const cut = type.lastIndexOf(':');
  if (cut < 0) return [type, ''];
  return [type.slice(0, cut), type.slice(cut + 1)];
}

export function defaultSocketURL() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/ws`;
}

async function send(method, url, contentType, body, headers = {}, text = undefined) {
  const init = { method, headers: { ...headers } };
  if (body !== undefined || text !== undefined) {
    init.headers['Content-Type'] = contentType;
    init.body = text ?? JSON.stringify(body);
  }
  const response = await fetch(url, init);
  const answer = await response.text();
  if (!response.ok) {
    const error = new Error(answer.trim() || `${response.status}`);
    error.status = response.status;
    throw error;
  }
  return answer;
}

// Reads a JSON answer of the server; rejects on a failed request.
export async function getJSON(url, init) {
  const response = await fetch(url, init);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return response.json();
}

// A JSON Pointer of the members given, escaped as RFC 6901 wants.
export function pointer(...members) {
  return members.map((m) => '/' + String(m).replaceAll('~', '~0').replaceAll('/', '~1')).join('');
}
