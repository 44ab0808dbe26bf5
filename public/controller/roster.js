// The roster, data/csv/players.csv: reading it, finding names in it, and
// writing a player's row back into it. Plain text in, plain text out; no page
// or network here, so Node runs it as it is.
//
// CSV is read and written as RFC 4180 has it: fields separated by commas,
// records by CRLF (LF alone and CR alone read as well), a field quoted when it
// holds a comma, a quote or a line break, with its quotes doubled. A file may
// start with a header row naming its columns; `name` among them marks it as
// one. Without a header the names are in the first column.

// The columns that the roster fills a player from, in the order a new header
// lists them.
export const ROSTER_COLUMNS = ['name', 'team', 'teamImage', 'memberImage', 'standingImage', 'handle', 'pronouns'];

const BOM = '\uFEFF';

// The records of `text`, each {fields, raw}: `raw` is the record's own text
// without its line break, so that a record that is not changed is written
// back byte for byte. A quote inside an unquoted field is taken as text.
export function parseCSV(text) {
  const records = [];
  let fields = [];
  let field = '';
  let quoted = false;
  let start = 0;
  const end = (at) => {
    fields.push(field);
    records.push({ fields, raw: text.slice(start, at) });
    fields = [];
    field = '';
  };
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i += 1;
      } else if (c === '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c === '"' && field === '') {
      quoted = true;
    } else if (c === ',') {
      fields.push(field);
      field = '';
    } else if (c === '\n' || c === '\r') {
      end(i);
      if (c === '\r' && text[i + 1] === '\n') i += 1;
      start = i + 1;
    } else {
      field += c;
    }
  }
  if (start < text.length) end(text.length);
  return records;
}

// One field as CSV: quoted when it holds a comma, a quote or a line break.
export function csvField(value) {
  const text = String(value);
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

export function csvRecord(fields) {
  return fields.map(csvField).join(',');
}

// The roster in `text`: {bom, eol, header, headerRaw, records}. `header` is
// the list of column names when the first record is a header (then not among
// `records`, and `headerRaw` its text), otherwise null. `eol` is the file's first line break, CRLF for a file
// without one.
export function readRoster(text) {
  const bom = text.startsWith(BOM);
  const body = bom ? text.slice(1) : text;
  const eol = /\r\n|\n|\r/.exec(body)?.[0] ?? '\r\n';
  const records = parseCSV(body);
  const first = records[0]?.fields;
  const isHeader = first !== undefined && first.some((name) => columnKey(name) === 'name');
  return {
    bom,
    eol,
    header: isHeader ? first : null,
    headerRaw: isHeader ? records[0].raw : null,
    records: isHeader ? records.slice(1) : records,
  };
}

function columnKey(name) {
  return name.trim().toLowerCase();
}

// Where each of ROSTER_COLUMNS is in `header` (names matched case-blind), -1
// for one that it lacks; without a header only the name, in the first column.
function columnIndexes(header) {
  const keys = header?.map(columnKey);
  return Object.fromEntries(
    ROSTER_COLUMNS.map((column) => [column, keys ? keys.indexOf(column.toLowerCase()) : column === 'name' ? 0 : -1]),
  );
}

function nameKey(name) {
  return name.trim().toLowerCase();
}

// The players of the roster: one entry for each name (trimmed, the first of
// names that differ only in letter case), in file order, with the members of
// ROSTER_COLUMNS that the file has columns for; a column that the file lacks
// is absent from the entry, which tells "not known" from "none".
export function rosterEntries(roster) {
  const at = columnIndexes(roster.header);
  const seen = new Set();
  const entries = [];
  for (const { fields } of roster.records) {
    const name = (fields[at.name] ?? '').trim();
    if (name === '' || seen.has(nameKey(name))) continue;
    seen.add(nameKey(name));
    const entry = { name };
    for (const column of ROSTER_COLUMNS.slice(1)) {
      if (at[column] >= 0) entry[column] = (fields[at[column]] ?? '').trim();
    }
    entries.push(entry);
  }
  return entries;
}

// The entries whose name holds `query` anywhere, letter case aside: those
// that start with it first, each group in roster order.
export function matchRoster(entries, query) {
  const wanted = query.trim().toLowerCase();
  const starts = [];
  const inside = [];
  for (const entry of entries) {
    const at = entry.name.toLowerCase().indexOf(wanted);
    if (at === 0) starts.push(entry);
    else if (at > 0) inside.push(entry);
  }
  return [...starts, ...inside];
}

// The text of the roster `text` (null when there is no file yet) with the row
// of `player` ({name, team, ...} of ROSTER_COLUMNS) added, or updated when a
// row has that name (letter case aside): its columns of ROSTER_COLUMNS take
// the player's values, every other field and every other record stays as it
// was. A file without a header gets one: `name` over the first column,
// `column2`... over the others it had, and the missing columns of
// ROSTER_COLUMNS after them; a file that did not exist is made with the
// header. Returns {text, added, headerAdded}: `headerAdded` is true for a file
// that had no header and got one.
export function saveToRoster(text, player) {
  const roster = readRoster(text ?? '');
  const records = roster.records.map((record) => ({ ...record }));
  let header = roster.header;
  let changedHeader = false;
  const headerAdded = header === null && text !== null;
  if (header === null) {
    const width = Math.max(1, ...records.map((record) => record.fields.length));
    header = ['name', ...Array.from({ length: width - 1 }, (_, i) => `column${i + 2}`)];
    changedHeader = true;
  } else {
    header = [...header];
  }
  const keys = header.map(columnKey);
  for (const column of ROSTER_COLUMNS) {
    if (!keys.includes(column.toLowerCase())) {
      header.push(column);
      keys.push(column.toLowerCase());
      changedHeader = true;
    }
  }
  const at = columnIndexes(header);
  const wanted = nameKey(player.name);
  let target = records.find((record) => nameKey(record.fields[at.name] ?? '') === wanted);
  const added = target === undefined;
  if (added) {
    // After the last row with something in it: blank lines at the end stay
    // at the end.
    target = { fields: [], raw: null };
    const blank = (record) => record.fields.every((field) => field.trim() === '');
    let place = records.length;
    while (place > 0 && blank(records[place - 1])) place -= 1;
    records.splice(place, 0, target);
  }
  const fields = [...target.fields];
  while (fields.length < header.length) fields.push('');
  for (const column of ROSTER_COLUMNS) fields[at[column]] = String(player[column] ?? '');
  target.fields = fields;
  target.raw = null;
  if (changedHeader) {
    // Rows that the new columns made short are filled out, blank lines kept.
    for (const record of records) {
      const blank = record.fields.length === 1 && record.fields[0] === '';
      if (record.raw !== null && !blank && record.fields.length < header.length) {
        record.fields = [...record.fields, ...Array(header.length - record.fields.length).fill('')];
        record.raw = null;
      }
    }
  }
  const lines = [
    changedHeader ? csvRecord(header) : roster.headerRaw,
    ...records.map((record) => record.raw ?? csvRecord(record.fields)),
  ];
  return { text: `${roster.bom ? BOM : ''}${lines.join(roster.eol)}${roster.eol}`, added, headerAdded };
}
