// The pages' one link to the server: the WebSocket that brings the four
// documents and every change to them, and the requests that change them.
//
// The connection holds the documents as the server last sent them; pages
// render from them and never keep a copy of their own. After every (re)connect
// the server sends all four documents again (":init"), and they replace what
// was held, so a page always ends showing what the server holds.
//
// The page asks the server for a heartbeat and names its kind and label in the
// upgrade request's query. A link that died without a close (a laptop that
// slept, a Wi-Fi that dropped) brings no close event for minutes; the
// heartbeat makes it show as silence, and a socket that has brought nothing
// for three heartbeat intervals is given up and opened anew.

// The server's clock, which every time a page shows is computed on
import { ServerClock } from './server-clock.js';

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

// Seconds between the server's heartbeats; the page's own query may ask for
// others (`?heartbeat=1`), within what the server accepts.
const HEARTBEAT_S = 5;
const HEARTBEAT_RANGE_S = [1, 60];
// Heartbeat intervals of silence after which the link counts as dead.
const SILENT_INTERVALS = 3;

export class Connection extends EventTarget {
  // `kind` and `name` describe this page in the server's list of clients;
  // `clientName` is sent with every change as X-Client-Name, so that the
  // history says who made it.
  constructor({ kind = '', name = '', heartbeat = heartbeatOfPage(), clientName = '' } = {}) {
    super();
    this.kind = kind;
    this.name = name;
    this.clientName = clientName;
    this.heartbeatMs = heartbeat * 1000;
    this.url = socketURL({ heartbeat, client: kind, name });
    // connecting (before the first link), open, reconnecting (a link was
    // lost or could not be made; another attempt follows)
    this.status = 'connecting';
    this.clientId = null; // this page's id in the server's list of clients
    this.clients = null; // the server's list of clients, when it sends one
    this.documents = { state: null, app: null, controller: null, overlay: null };
    this.ready = false; // all four documents arrived since the last connect
    this.wasReady = false; // ready at least once before
    this.socket = null;
    this.retries = 0;
    this.retryTimer = 0;
    this.silenceTimer = 0;
    this.pendingInit = new Set();
    this.clock = new ServerClock((type, payload) => this.tell(type, payload));
  }

  // Unix milliseconds on the server's clock, as this page estimates it (see
  // server-clock.js): what every time shown is computed from.
  serverNow() {
    return this.clock.now();
  }

  start() {
    this.open();
    return this;
  }

  open() {
    this.ready = false;
    this.pendingInit = new Set(Object.keys(DOCUMENTS));
    const socket = new WebSocket(this.url);
    this.socket = socket;
    // A handshake that hangs counts as silence too.
    this.expectSoon();
    socket.addEventListener('open', () => {
      if (socket !== this.socket) return;
      this.retries = 0;
      this.expectSoon();
      this.clock.start();
      this.setStatus('open');
    });
    socket.addEventListener('message', (event) => {
      if (socket !== this.socket) return;
      this.expectSoon();
      this.receive(event.data);
    });
    // An error is always followed by close; reconnecting is done there.
    socket.addEventListener('close', () => {
      if (socket === this.socket) this.lose();
    });
  }

  // Opens a new link at once, for a page whose query changed (its name).
  reconnect({ name } = {}) {
    if (name !== undefined) {
      this.name = name;
      const url = new URL(this.url);
      if (name === '') url.searchParams.delete('name');
      else url.searchParams.set('name', name);
      this.url = url.href;
    }
    const socket = this.socket;
    this.socket = null;
    socket?.close();
    clearTimeout(this.silenceTimer);
    clearTimeout(this.retryTimer);
    this.forget();
    this.retries = 0;
    this.setStatus('reconnecting');
    this.open();
  }

  // Restarts the count of silence: the link is given up when nothing at all
  // arrives for three heartbeat intervals.
  expectSoon() {
    clearTimeout(this.silenceTimer);
    this.silenceTimer = setTimeout(() => this.giveUp(), SILENT_INTERVALS * this.heartbeatMs);
  }

  // A silent link is closed from this side without waiting for the closing
  // handshake, which a dead link never completes; its events are ignored from
  // here on.
  giveUp() {
    const socket = this.socket;
    if (socket === null) return;
    this.lose();
    socket.close();
  }

  lose() {
    this.socket = null;
    this.clock.stop();
    clearTimeout(this.silenceTimer);
    this.forget();
    this.setStatus('reconnecting');
    this.scheduleRetry();
  }

  // What only an open link vouches for: the documents stay (the pages keep
  // their picture), the list of clients does not.
  forget() {
    this.ready = false;
    this.clientId = null;
    if (this.clients !== null) {
      this.clients = null;
      this.emit('clients', { clients: null });
    }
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
        // Files may have changed while the link was down, unannounced.
        if (this.wasReady) this.emit('files', { folder: null, version: `r${Date.now().toString(36)}` });
        this.wasReady = true;
      }
      return;
    }
    if (type === 'store/save-error') {
      this.emit('save-error', payload ?? {});
    } else if (type.startsWith('update/')) {
      this.emit('update', { type });
    } else if (type === 'clock:pong') {
      this.clock.receive(payload);
    } else if (type === 'heartbeat') {
      this.onHeartbeat(payload);
    } else if (type === 'clients:update') {
      // The whole list, as this page joins.
      this.clients = Array.isArray(payload?.clients) ? payload.clients.filter(isClient) : [];
      this.emit('clients', { clients: this.clients });
    } else if (type === 'clients:change') {
      // What changed since: entries that joined or changed, ids that left.
      if (this.clients === null) return;
      this.clients = applyClientChange(this.clients, payload);
      this.emit('clients', { clients: this.clients });
    } else if (type === 'stinger:covered') {
      // An overlay's stinger reached its cover point (sent to controllers).
      this.emit('stinger-covered', payload ?? {});
    } else if (type === 'broadcast:update') {
      // The link to the broadcast software and what it said last (sent to
      // controllers): the whole picture each time, as GET /api/broadcast.
      if (payload !== null && typeof payload === 'object') this.emit('broadcast', payload);
    } else if (type === 'files:change') {
      // A folder under data (imgs/<category>, fonts, csv) whose files changed,
      // and the version to put in the URLs of its files loaded from now on, so
      // that no cache answers with the old file. After a reconnect the folder
      // is null: any of them may have changed.
      if (typeof payload?.folder === 'string') this.emit('files', { folder: payload.folder, version: String(payload.version ?? '') });
    }
  }

  onHeartbeat(payload) {
    if (Number.isFinite(payload?.id) && payload.id !== this.clientId) {
      this.clientId = payload.id;
      this.emit('identity', { id: this.clientId });
    }
    // The server's own interval, when it says one, rules the count of silence.
    if (Number.isFinite(payload?.interval) && payload.interval > 0 && payload.interval !== this.heartbeatMs) {
      this.heartbeatMs = payload.interval;
      this.expectSoon();
    }
  }

  // Tells the server something over the open link: one JSON message,
  // {"type","payload"}. Returns whether the link was open; nothing is kept
  // for a later link, as what a page tells is worth only its moment.
  tell(type, payload) {
    if (this.socket === null || this.socket.readyState !== WebSocket.OPEN) return false;
    this.socket.send(JSON.stringify({ type, payload }));
    return true;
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
  // config's server settings too, and with `lowerAccess` even when they let
  // more devices in than the current ones.
  loadShow(text, { server = false, lowerAccess = false } = {}) {
    const url = server ? (lowerAccess ? '/api/show?server=1&access=lower' : '/api/show?server=1') : '/api/show';
    return this.send('PUT', url, 'application/json', undefined, {}, text);
  }

  send(method, url, contentType, body, headers = {}, text = undefined) {
    const named = this.clientName ? { 'X-Client-Name': this.clientName, ...headers } : headers;
    return send(method, url, contentType, body, named, text);
  }
}

// This page's name for the history: "controller/" and an id that stays the
// same while the tab is open, reloads included.
export function changeAuthorName() {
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

// The socket's URL with the members of its query that are given.
function socketURL(query) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const url = new URL(`${scheme}//${location.host}/ws`);
  for (const [member, value] of Object.entries(query)) {
    if (value !== '' && value !== undefined) url.searchParams.set(member, String(value));
  }
  return url.href;
}

// The heartbeat interval in seconds: the page's own `heartbeat` query member
// when it names one the server accepts, otherwise the default.
function heartbeatOfPage() {
  const wanted = Number(new URLSearchParams(location.search).get('heartbeat'));
  const [low, high] = HEARTBEAT_RANGE_S;
  return Number.isInteger(wanted) && wanted >= low && wanted <= high ? wanted : HEARTBEAT_S;
}

// An entry of the server's list of clients, as far as the pages read it.
function isClient(entry) {
  return entry !== null && typeof entry === 'object' && Number.isFinite(entry.id);
}

// `clients` with a "clients:change" applied, in the order the clients joined.
function applyClientChange(clients, change) {
  const byId = new Map(clients.map((client) => [client.id, client]));
  for (const id of Array.isArray(change?.left) ? change.left : []) byId.delete(id);
  for (const client of Array.isArray(change?.clients) ? change.clients.filter(isClient) : []) byId.set(client.id, client);
  return [...byId.values()].sort((a, b) => a.id - b.id);
}

// A member of the page's own URL query, or '' when it has none.
export function pageQuery(member) {
  return new URLSearchParams(location.search).get(member) ?? '';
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
