// A member of the state that a panel's first change makes: a timer, a list
// of up next, of lower thirds or of sponsors. The first change makes it
// whole; one that comes while that is on its way, before the state shows
// it, waits for it and then goes as a change of its parts, so that a quick
// second press never makes the member again over the first.

export class NewMember {
  // `exists()`: whether the state as the page holds it has the member.
  constructor(exists) {
    this.exists = exists;
    this.pending = null; // the making on its way, until the state shows it
  }

  // `make()` and `change()` send a request and give its promise; one of
  // them runs (after the making on its way, for `change`).
  run({ make, change }) {
    if (this.pending !== null && this.exists()) this.pending = null;
    if (this.pending !== null) return this.pending.then(change);
    if (this.exists()) return change();
    const made = make();
    const pending = made.then(
      () => {},
      (error) => {
        if (this.pending === pending) this.pending = null;
        throw error;
      },
    );
    this.pending = pending;
    pending.catch(() => {});
    return made;
  }
}
