// The operator's words for the sizes of files and for the server's refusals
// of a change to them, in the page's language (through `t`).

// The server's text is shown below the words where it tells more than they
// do: which name rule, which extension, which contents.
const DETAILED = new Set([0, 400, 409, 415]);
const WORDED = new Set([400, 401, 403, 404, 409, 412, 413, 415, 507]);

// The words of a refusal with `status` of a change to the file `name` of
// `kind` (`spec`: the kind as the server lists it, or undefined), as a
// function of `t`, and the server's `text` when it adds to them.
export function refusal(status, kind, spec, text = '', name = '') {
  const own = ownLimit(spec, name);
  const group = own ? 'videos' : groupOf(kind);
  let words;
  if (status === 413) {
    words = (t) => t('assets.refused.413', { group: t(`assets.group.${group}`), max: spec ? formatBytes(maxBytesOf(spec, name)) : '' });
    if (!spec) words = (t) => t('assets.refused.413any');
  } else if (status === 0) {
    words = (t) => t('assets.refused.network');
  } else if (WORDED.has(status)) {
    words = (t) => t(`assets.refused.${status}`);
  } else {
    words = (t) => t('assets.refused.other', { status });
  }
  const detailed = DETAILED.has(status) || !WORDED.has(status);
  return { words, detail: detailed ? text : '' };
}

// The limit of the file `name` under `spec`: its extension's own (a
// stinger's video) or the kind's.
export function maxBytesOf(spec, name) {
  return ownLimit(spec, name) ?? spec.maxBytes;
}

function ownLimit(spec, name) {
  const dot = name.lastIndexOf('.');
  const extension = dot <= 0 ? '' : name.slice(dot).toLowerCase();
  const limit = spec?.extensionMaxBytes?.[extension];
  return Number.isFinite(limit) ? limit : undefined;
}

// "images", "fonts" or "csv": the size limits go by these groups (and a
// stinger's videos have their own).
function groupOf(kind) {
  if (kind.startsWith('imgs/')) return 'images';
  return kind === 'fonts' ? 'fonts' : 'csv';
}

const UNITS = ['B', 'KB', 'MB', 'GB'];

// A size in bytes as people read it: "512 B", "3.4 KB", "32 MB" (1024 a step,
// as the limits are counted).
export function formatBytes(bytes) {
  let value = Number(bytes) || 0;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit > 0 && value < 10 && Math.round(value * 10) % 10 !== 0 ? 1 : 0;
  return `${value.toFixed(digits)} ${UNITS[unit]}`;
}
