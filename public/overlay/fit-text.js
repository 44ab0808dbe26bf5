// Fits a line of text into its box: the largest font size of a range at
// which the whole line shows, or the smallest of it with the rest cut by
// the box's ellipsis (`text-overflow: ellipsis` in the style sheet). Works
// on any script, Japanese included, as it measures what the browser lays out.

// `sizes` [largest, smallest] in px. An element that is not laid out (hidden)
// is left as it is: it is fitted again once shown.
export function fitText(element, [largest, smallest]) {
  if (element.hidden || element.getClientRects().length === 0) return;
  const fits = (size) => {
    element.style.fontSize = `${size}px`;
    return element.scrollWidth <= element.clientWidth;
  };
  if (fits(largest)) return;
  let low = smallest; // the answer when nothing larger fits
  let high = largest - 1;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (fits(middle)) low = middle;
    else high = middle - 1;
  }
  element.style.fontSize = `${low}px`;
}
