// The show's flow as it was before and after each change of the history,
// made again from the state as it stands by undoing the changes' patches
// one by one, newest first. A patch alone says what a change did to the
// members it touched; the words for a timer ("paused at 04:12") need the
// rest of the timer too. Only the flow's members are kept and undone, so it
// costs what they weigh, not what the state does. Plain data in and out.

export const FLOW_MEMBERS = ['scene', 'timers', 'upNext', 'lowerThirds', 'sponsors'];

const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// The flow's members of `state`, copied.
function flowOf(state) {
  const flow = {};
  if (state !== null && typeof state === 'object' && !Array.isArray(state)) {
    for (const member of FLOW_MEMBERS) if (state[member] !== undefined) flow[member] = clone(state[member]);
  }
  return flow;
}

export function sameJSON(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.prototype.hasOwnProperty.call(b, key) && sameJSON(a[key], b[key]));
}

function tokens(path) {
  return path.split('/').slice(1).map((token) => token.replaceAll('~1', '/').replaceAll('~0', '~'));
}

// The holder of the last token of `path` in `root`, and that token; null
// when the path runs through something that is not there.
function locate(root, path) {
  const steps = tokens(path);
  let holder = root;
  for (const step of steps.slice(0, -1)) {
    holder = holder !== null && typeof holder === 'object' ? holder[step] : undefined;
    if (holder === undefined || holder === null || typeof holder !== 'object') return null;
  }
  return { holder, key: steps[steps.length - 1] };
}

// Undoes one operation in `root`: takes out what an "add" put there (a
// member, or an array's element), or puts back `old` where a "replace" or a
// "remove" was. False when the document is not as the change left it.
function undoOne(root, op, old) {
  const at = locate(root, op.path);
  if (at === null) return false;
  const { holder, key } = at;
  const list = Array.isArray(holder);
  const index = Number(key);
  if (list && !(Number.isInteger(index) && index >= 0 && index <= holder.length)) return false;
  if (op.op === 'add') {
    if (!sameJSON(holder[key], op.value)) return false;
    if (list) holder.splice(index, 1);
    else delete holder[key];
  } else if (op.op === 'remove') {
    if (list) holder.splice(index, 0, clone(old));
    else holder[key] = clone(old);
  } else {
    if (!sameJSON(holder[key], op.value)) return false;
    holder[key] = clone(old);
  }
  return true;
}

// `flow` as it was before `patch` (a patch as the history keeps it: each
// replace and remove after a "test" of what was there), or null when it
// cannot be told: an operation of another form, or a document that is not
// as the patch left it.
function undoPatch(flow, patch) {
  if (!Array.isArray(patch)) return null;
  for (let i = patch.length - 1; i >= 0; i -= 1) {
    const op = patch[i];
    if (op === null || typeof op !== 'object' || typeof op.path !== 'string') return null;
    if (op.op === 'test') continue;
    const tested = patch[i - 1];
    const old = tested?.op === 'test' && tested.path === op.path ? tested.value : undefined;
    if ((op.op === 'remove' || op.op === 'replace') && old === undefined) return null;
    if (op.path === '') {
      // The whole state replaced: what it was is in the test.
      if (op.op !== 'replace') return null;
      flow = flowOf(old);
      i -= 1;
      continue;
    }
    if (!FLOW_MEMBERS.includes(tokens(op.path)[0])) {
      if (op.op !== 'add') i -= 1;
      continue;
    }
    if (!['add', 'remove', 'replace'].includes(op.op) || !undoOne(flow, op, old)) return null;
    if (op.op !== 'add') i -= 1;
  }
  return flow;
}

// For each of `changes` (newest first, as the history lists them, the
// newest being what `state` holds): {before, after}, the flow's members as
// they were on both sides of it, or null from the first change that cannot
// be undone on.
export function flowVersions(state, changes) {
  let flow = flowOf(state);
  return changes.map((change) => {
    if (flow === null) return null;
    const after = clone(flow);
    flow = undoPatch(flow, change.patch);
    return flow === null ? null : { before: clone(flow), after };
  });
}
