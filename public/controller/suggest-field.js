// Suggestions under a text field: a list of words that match what is typed,
// shown while the field has the focus; arrows move through them, Enter or a
// press picks one, Escape closes the list. Used by the match's round and
// phase and by the casters' names.

const SHOWN = 40;
let lists = 0;

// `words(typed)`: the suggestions for the field's text, best first, each a
// string or {text, detail}; `pick(word)`: called with the chosen one.
// Returns {open()} for a caller that needs to know whether the list shows.
export function attachSuggestions(input, { words, pick, label = () => '' }) {
  const list = document.createElement('ul');
  list.className = 'roster-list suggest-list';
  list.id = `suggest-list-${(lists += 1)}`;
  list.setAttribute('role', 'listbox');
  list.hidden = true;
  document.body.append(list);
  input.setAttribute('role', 'combobox');
  input.setAttribute('aria-autocomplete', 'list');
  input.setAttribute('aria-controls', list.id);
  input.setAttribute('aria-expanded', 'false');
  const box = { open: false, matches: [], active: -1 };

  const place = () => {
    const rect = input.getBoundingClientRect();
    list.style.left = `${rect.left}px`;
    list.style.top = `${rect.bottom + 4}px`;
    list.style.width = `${Math.max(rect.width, 220)}px`;
    list.style.maxHeight = `${Math.max(120, Math.min(360, window.innerHeight - rect.bottom - 16))}px`;
  };
  const highlight = (at) => {
    box.active = at;
    for (const [i, item] of [...list.children].entries()) item.setAttribute('aria-selected', String(i === at));
    if (at >= 0) list.children[at].scrollIntoView({ block: 'nearest' });
  };
  const close = () => {
    box.open = false;
    box.matches = [];
    list.hidden = true;
    list.replaceChildren();
    input.setAttribute('aria-expanded', 'false');
  };
  const show = () => {
    box.matches = words(input.value).slice(0, SHOWN);
    if (box.matches.length === 0) return close();
    list.setAttribute('aria-label', label());
    list.replaceChildren(
      ...box.matches.map((word) => {
        const item = document.createElement('li');
        item.className = 'suggest-option';
        item.setAttribute('role', 'option');
        const text = document.createElement('span');
        text.textContent = typeof word === 'string' ? word : word.text;
        item.append(text);
        if (typeof word !== 'string' && word.detail) {
          const detail = document.createElement('span');
          detail.className = 'suggest-detail';
          detail.textContent = word.detail;
          item.append(detail);
        }
        return item;
      }),
    );
    box.open = true;
    list.hidden = false;
    input.setAttribute('aria-expanded', 'true');
    place();
    highlight(-1);
  };
  const choose = (at) => {
    const word = box.matches[at];
    close();
    if (word !== undefined) pick(word);
    input.blur();
  };

  input.addEventListener('focus', show);
  input.addEventListener('input', show);
  input.addEventListener('blur', close);
  // Ahead of the field's own keys, so that Enter on a suggestion picks it.
  input.parentElement.addEventListener(
    'keydown',
    (event) => {
      if (event.target !== input) return;
      const count = box.matches.length;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        if (!box.open) return show();
        if (event.key === 'ArrowDown') highlight((box.active + 1) % count);
        else highlight(box.active <= 0 ? count - 1 : box.active - 1);
      } else if (event.key === 'Enter' && box.open && box.active >= 0) {
        event.preventDefault();
        event.stopPropagation();
        choose(box.active);
      } else if (event.key === 'Escape' && box.open) {
        event.stopPropagation();
        close();
      }
    },
    { capture: true },
  );
  // The field keeps the focus while a suggestion is pressed.
  list.addEventListener('pointerdown', (event) => event.preventDefault());
  list.addEventListener('mousedown', (event) => event.preventDefault());
  list.addEventListener('click', (event) => {
    const item = event.target.closest('[role="option"]');
    if (item) choose([...list.children].indexOf(item));
  });
  window.addEventListener('resize', () => box.open && place());
  window.addEventListener('scroll', () => box.open && place(), { capture: true, passive: true });
  return { get open() { return box.open && document.activeElement === input; }, list };
}
