// Which scene the stage shows, and how it changes from one to the next.
//
// A change of scene that comes with a new stinger request (in the same
// update) waits for that stinger's cover point and is made there in one
// step, in the frame in which the stinger covers the whole picture, so it is
// never seen half done; a change made while one waits is made at the same
// cover. A change without a stinger cross-fades (opacity only), or cuts with
// animations off. A page that joins or reconnects cuts to the scene at once.
// Only the scenes shown are drawn on every frame; the others keep their
// layout ready from the state, their images decoded.

import { fade } from './fade.js';

// How long a change may wait for its stinger's cover point before it is
// made anyway: longer than a stinger video may take to load and play.
const COVER_WAIT_MS = 30000;

export class SceneStage {
  // `scenes`: name -> { root, layout }; `onChange(name, { cut })`: a scene
  // came on air (`cut` when it was a cut, under a stinger or on joining).
  constructor(stage, scenes, onChange = () => {}) {
    this.stage = stage;
    this.scenes = scenes;
    this.onChange = onChange;
    this.shown = null;
    this.pending = null; // { scene, requestId, timer }: waiting for a cover
  }

  // The scene the state asks for. `stinger`: the request id of a stinger
  // that this same update plays, or undefined; `initial`: the documents of
  // a (re)connect; `animate`: whether the overlay animates.
  update(scene, { initial = false, stinger, animate = true } = {}) {
    if (initial || this.shown === null) {
      this.cancelPending();
      this.cut(scene);
      return;
    }
    if (stinger !== undefined && (scene !== this.shown || this.pending !== null)) {
      this.cancelPending();
      const pending = { scene, requestId: stinger, timer: 0 };
      pending.timer = setTimeout(() => this.covered(pending.requestId), COVER_WAIT_MS);
      this.pending = pending;
      return;
    }
    if (this.pending !== null) {
      this.pending.scene = scene;
      return;
    }
    if (scene === this.shown) return;
    if (animate) this.crossFade(scene);
    else this.cut(scene);
  }

  // A stinger playback reached its cover point. A newer playback than the
  // one waited for stands in for it: it cut the one waited for short.
  covered(requestId) {
    const pending = this.pending;
    if (pending === null || !coversFor(requestId, pending.requestId)) return;
    this.cancelPending();
    this.cut(pending.scene);
  }

  cancelPending() {
    if (this.pending !== null) clearTimeout(this.pending.timer);
    this.pending = null;
  }

  // In one step: the scene on, every other off.
  cut(scene) {
    const { layout, root } = this.scenes.get(scene);
    for (const [name, other] of this.scenes) {
      if (name === scene) continue;
      for (const animation of other.root.getAnimations()) animation.cancel();
      other.root.hidden = true;
      delete other.root.dataset.leaving;
    }
    for (const animation of root.getAnimations()) animation.cancel();
    const was = root.hidden;
    root.hidden = false;
    this.arrive(scene, layout, was, true);
  }

  crossFade(scene) {
    const { layout, root } = this.scenes.get(scene);
    for (const [name, other] of this.scenes) {
      if (name === scene || other.root.hidden) continue;
      other.root.dataset.leaving = 'true';
      fade(other.root, Number(getComputedStyle(other.root).opacity), 0).then((done) => {
        if (done && other.root.dataset.leaving === 'true') {
          delete other.root.dataset.leaving;
          other.root.hidden = true;
        }
      });
    }
    const was = root.hidden;
    const from = was ? 0 : Number(getComputedStyle(root).opacity);
    delete root.dataset.leaving;
    root.hidden = false;
    this.arrive(scene, layout, was, false);
    fade(root, from, 1);
  }

  // A scene that was hidden is fitted to its texts and drawn for this very
  // moment before the frame is painted.
  arrive(scene, layout, wasHidden, cut) {
    this.shown = scene;
    this.stage.dataset.scene = scene;
    if (wasHidden) layout.refit();
    this.onChange(scene, { cut });
  }

  // The scene on air enters again as it entered on a change without a
  // stinger: fitted, drawn for this moment and faded in. Not while a change
  // waits for a stinger's cover point (the stinger is on its way), and never
  // the stinger or the win animation themselves.
  replayEntrance() {
    if (this.shown === null || this.pending !== null) return false;
    const { layout, root } = this.scenes.get(this.shown);
    layout.refit();
    this.onChange(this.shown, { cut: false });
    fade(root, 0, 1);
    return true;
  }

  // The scenes on the stage now, a leaving one included.
  get visible() {
    return [...this.scenes.values()].filter(({ root }) => !root.hidden).map(({ layout }) => layout);
  }
}

function coversFor(requestId, waited) {
  if (requestId === waited) return true;
  return Number.isFinite(requestId) && Number.isFinite(waited) && requestId > waited;
}
