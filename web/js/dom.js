// Elements built from text only: what comes from the network is set as
// textContent, never parsed as markup.

// el('td', {class: 'x', title: 't'}, 'text', child...)
export function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children) {
    if (c === null || c === undefined) continue;
    e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

export function setText(e, text) {
  const t = String(text);
  if (e.textContent !== t) e.textContent = t;
}

export function clear(e) {
  e.replaceChildren();
}

export const $ = (sel, root = document) => root.querySelector(sel);

// The time of day of a moment in ms, HH:MM:SS.
export function clock(ms) {
  return new Date(ms).toTimeString().slice(0, 8);
}
