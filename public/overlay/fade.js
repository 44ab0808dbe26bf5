// The overlay's fades: an element shown or hidden, and an opacity fade,
// composited (opacity only), each cancelled by a newer one of the same element.

const FADE_MS = 260;

// Shows or hides `element` (the `hidden` attribute), fading with `animate`.
// A fade that a later change interrupts leaves that change's result.
export function showElement(element, show, animate) {
  const shown = !element.hidden && element.dataset.leaving !== 'true';
  if (show === shown) return;
  if (show) {
    delete element.dataset.leaving;
    element.hidden = false;
    if (animate) fade(element, 0, 1);
    return;
  }
  if (!animate) {
    element.hidden = true;
    return;
  }
  element.dataset.leaving = 'true';
  fade(element, 1, 0).then((done) => {
    if (done && element.dataset.leaving === 'true') {
      delete element.dataset.leaving;
      element.hidden = true;
    }
  });
}

// An opacity fade; resolves true when it ran to its end, false when a newer
// fade of the same element cancelled it (never rejects).
export function fade(element, from, to) {
  for (const animation of element.getAnimations()) animation.cancel();
  const animation = element.animate([{ opacity: from }, { opacity: to }], { duration: FADE_MS, easing: 'ease-out', fill: 'forwards' });
  return animation.finished.then(
    () => {
      animation.cancel(); // the element's own opacity holds from here on
      return true;
    },
    () => false,
  );
}
