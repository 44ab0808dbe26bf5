// A text field bound to one member of a document, edited as the players'
// names, team names and the banner text are: saved a moment after typing
// stops (while `savesWhileTyping()` holds), on Enter and on leaving the
// field; Escape puts back the server's value. While the operator types, a
// broadcast does not overwrite the field.

const SAVE_DELAY_MS = 350;

// `save(value)` sends the change and resolves once the server took it.
export function bindTextField(input, save, { savesWhileTyping = () => true } = {}) {
  const state = { dirty: false, timer: 0, serverValue: '' };
  const flush = () => {
    clearTimeout(state.timer);
    state.timer = 0;
    const value = input.value;
    if (value === state.serverValue) {
      state.dirty = false;
      return Promise.resolve();
    }
    // A refused change puts the server's value back; an accepted one comes
    // back as a broadcast.
    return save(value).catch(() => {
      state.dirty = false;
      if (document.activeElement !== input) input.value = state.serverValue;
    });
  };
  input.addEventListener('input', () => {
    state.dirty = true;
    clearTimeout(state.timer);
    if (savesWhileTyping()) state.timer = setTimeout(flush, SAVE_DELAY_MS);
  });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') input.blur();
    if (event.key === 'Escape') {
      clearTimeout(state.timer);
      state.dirty = false;
      input.value = state.serverValue;
      input.blur();
    }
  });
  input.addEventListener('blur', () => flush());
  return {
    // A value that a change on its way sets: the field shows it and
    // leaving the field saves nothing more.
    adopt(value) {
      clearTimeout(state.timer);
      state.dirty = false;
      state.serverValue = value;
      input.value = value;
    },
    // The server's value is shown unless the operator is typing over it.
    render(value) {
      state.serverValue = value;
      if (value === input.value) state.dirty = false;
      if (!(state.dirty && document.activeElement === input)) input.value = value;
    },
  };
}
