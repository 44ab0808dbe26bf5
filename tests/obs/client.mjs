// A small obs-websocket 5 client for the tests: it identifies (with the
// SHA-256 challenge when OBS asks for one), sends requests and waits for
// their answers, and keeps the events it receives so a test can wait for one.
// It uses the WebSocket that Node gives (from 22 on, or 20 with
// --experimental-websocket; `run` passes the flag when it is needed).

import { createHash } from 'node:crypto';

// Event subscription bits (Identify's eventSubscriptions).
export const Subscription = {
  General: 1 << 0,
  Config: 1 << 1,
  Scenes: 1 << 2,
  Inputs: 1 << 3,
  Transitions: 1 << 4,
  Filters: 1 << 5,
  Outputs: 1 << 6,
  SceneItems: 1 << 7,
  MediaInputs: 1 << 8,
  Vendors: 1 << 9,
  Ui: 1 << 10,
  All: (1 << 11) - 1, // every category that is not high-volume
  InputVolumeMeters: 1 << 16,
  InputActiveStateChanged: 1 << 17,
  InputShowStateChanged: 1 << 18,
  SceneItemTransformChanged: 1 << 19,
};

// The protocol's answer to the challenge:
// base64(sha256(base64(sha256(password + salt)) + challenge)), over the
// UTF-8 bytes of each string.
export function authentication(password, salt, challenge) {
  const secret = createHash('sha256').update(password + salt, 'utf8').digest('base64');
  return createHash('sha256').update(secret + challenge, 'utf8').digest('base64');
}

// A failed request: `code` is OBS's request status code.
export class RequestError extends Error {
  constructor(type, status) {
    super(`${type} failed with ${status.code}${status.comment ? `: ${status.comment}` : ''}`);
    this.code = status.code;
    this.comment = status.comment;
  }
}

export class ObsClient {
  // Connects and identifies (answering the challenge when OBS sends one and
  // `password` is given). Resolves with the client once OBS has sent
  // Identified; rejects with an Error whose `closeCode` and `closeReason` say
  // why OBS closed the connection before that (4009: wrong password), or
  // after `timeout` ms.
  static connect(url, { password, eventSubscriptions = Subscription.All, rpcVersion = 1, timeout = 10000 } = {}) {
    if (typeof WebSocket !== 'function') {
      throw new Error('this Node has no WebSocket: use Node 22, or Node 20 with --experimental-websocket');
    }
    const client = new ObsClient();
    client.events = [];
    client.waiters = new Set();
    client.pending = new Map();
    client.nextId = 1;
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url, 'obswebsocket.json');
      client.socket = socket;
      const timer = setTimeout(() => {
        reject(new Error(`no Identified from ${url} in ${timeout} ms`));
        socket.close();
      }, timeout);
      socket.onmessage = ({ data }) => {
        const message = JSON.parse(data);
        if (message.op === 0) {
          client.hello = message.d;
          const identify = { rpcVersion, eventSubscriptions };
          if (message.d.authentication && password !== undefined) {
            const { salt, challenge } = message.d.authentication;
            identify.authentication = authentication(password ?? '', salt, challenge);
          }
          socket.send(JSON.stringify({ op: 1, d: identify }));
        } else if (message.op === 2) {
          clearTimeout(timer);
          client.identified = message.d;
          resolve(client);
        } else {
          client.receive(message);
        }
      };
      socket.onclose = ({ code, reason }) => {
        clearTimeout(timer);
        client.closed = { code, reason };
        const error = Object.assign(new Error(`OBS closed the connection: ${code} ${reason}`), { closeCode: code, closeReason: reason });
        reject(error);
        for (const { reject: fail } of client.pending.values()) fail(error);
        client.pending.clear();
        for (const waiter of client.waiters) waiter.fail(error);
      };
      socket.onerror = () => {
        // Once open, onclose follows with the code; a connection that never
        // opened gets no onclose from Node 20's WebSocket.
        if (socket.readyState !== WebSocket.CONNECTING) return;
        clearTimeout(timer);
        reject(new Error(`could not connect to ${url}`));
      };
    });
  }

  receive(message) {
    if (message.op === 5) {
      const event = { ...message.d, receivedAt: performance.now() };
      this.events.push(event);
      for (const waiter of this.waiters) waiter.check(event);
    } else if (message.op === 7 || message.op === 9) {
      const pending = this.pending.get(message.d.requestId);
      if (!pending) return;
      this.pending.delete(message.d.requestId);
      pending.resolve({ ...message.d, receivedAt: performance.now() });
    }
  }

  // Sends a request and resolves with OBS's whole answer (requestStatus and
  // responseData, and receivedAt, from performance.now()), whether it
  // succeeded or not.
  send(requestType, requestData, { timeout = 10000 } = {}) {
    const requestId = String(this.nextId++);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(requestId);
        reject(new Error(`no answer to ${requestType} in ${timeout} ms`));
      }, timeout);
      this.pending.set(requestId, {
        resolve: (answer) => {
          clearTimeout(timer);
          resolve(answer);
        },
        reject: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      });
      const d = { requestType, requestId };
      if (requestData !== undefined) d.requestData = requestData;
      this.socket.send(JSON.stringify({ op: 6, d }));
    });
  }

  // Sends a request and resolves with its responseData; rejects with a
  // RequestError when OBS answers that it failed.
  async call(requestType, requestData, options) {
    const answer = await this.send(requestType, requestData, options);
    if (!answer.requestStatus.result) throw new RequestError(requestType, answer.requestStatus);
    return answer.responseData ?? {};
  }

  // Resolves with the first event of `eventType` received from now on (or
  // since `since`, an index into `events`) for which `match(eventData)`
  // holds.
  waitForEvent(eventType, match = () => true, { timeout = 10000, since = this.events.length } = {}) {
    const fits = (event) => event.eventType === eventType && match(event.eventData ?? {});
    const seen = this.events.slice(since).find(fits);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const waiter = {
        check: (event) => {
          if (!fits(event)) return;
          this.waiters.delete(waiter);
          clearTimeout(timer);
          resolve(event);
        },
        fail: (error) => {
          this.waiters.delete(waiter);
          clearTimeout(timer);
          reject(error);
        },
      };
      const timer = setTimeout(() => waiter.fail(new Error(`no ${eventType} event in ${timeout} ms`)), timeout);
      this.waiters.add(waiter);
    });
  }

  close() {
    if (this.closed) return Promise.resolve();
    return new Promise((resolve) => {
      this.socket.addEventListener('close', () => resolve());
      this.socket.close();
    });
  }
}
