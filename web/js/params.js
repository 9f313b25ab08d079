// Terminal parameters: the table (param_table.json) and the checks a value
// passes before the page sends it, the same the centre applies.

const utf8 = new TextEncoder();

export async function loadTable(url = 'param_table.json') {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`the parameter table ${url} did not load: HTTP ${r.status}`);
  const t = await r.json();
  return t.params;
}

// What a parameter takes, in words, for the form.
export function hint(p) {
  switch (p.kind) {
    case 'text': return p.min === p.max ? `text of ${p.max} bytes` : `text, ${p.min} to ${p.max} bytes`;
    case 'number': return `number 0 to ${maxNumber(p)}`;
    case 'serial': return 'baud-databits-stopbits-parity-code, e.g. 9600-8-1-0-1';
    case 'bytes': return `hex, ${p.min} to ${p.max} bytes`;
    default: return p.kind;
  }
}

function maxNumber(p) {
  return 2 ** (8 * p.bytes) - 1;
}

// Hex bytes as "7B 01 02" or "7b0102"; null when it is not that.
export function parseHex(s) {
  const digits = s.replace(/\s+/g, '');
  if (!/^([0-9a-fA-F]{2})*$/.test(digits)) return null;
  return digits.match(/../g) || [];
}

// {ok: true, value} with the value as the centre takes it in params/set
// (a JSON number for numbers, a string otherwise), or {ok: false, error}.
export function check(p, input) {
  if (!p.settable) return { ok: false, error: `parameter ${p.id} is read only` };
  switch (p.kind) {
    case 'text': {
      const n = utf8.encode(input).length;
      if (n < p.min || n > p.max) {
        return { ok: false, error: `parameter ${p.id} takes ${hint(p).replace('text', 'a text')}; this has ${n}` };
      }
      return { ok: true, value: input };
    }
    case 'number': {
      const s = input.trim();
      if (!/^\d+$/.test(s)) return { ok: false, error: `parameter ${p.id} takes a whole number 0 to ${maxNumber(p)}` };
      const v = Number(s);
      if (v > maxNumber(p)) return { ok: false, error: `parameter ${p.id} takes a number up to ${maxNumber(p)}; ${s} is over it` };
      return { ok: true, value: v };
    }
    case 'serial': {
      const m = /^(\d+)-(\d+)-(\d+)-(\d+)-(\d+)$/.exec(input.trim());
      const [baud, data, stop, parity, code] = m ? m.slice(1).map(Number) : [];
      if (!m || baud > 0xffffff || data < 5 || data > 8 || (stop !== 1 && stop !== 2) || parity > 2 ||
          code < 1 || code > 5) {
        return { ok: false, error: `parameter ${p.id} takes baud-databits-stopbits-parity-code ` +
          '(databits 5-8, stopbits 1 or 2, parity 0-2, code 1-5), e.g. 9600-8-1-0-1' };
      }
      return { ok: true, value: input.trim() };
    }
    case 'bytes': {
      const bytes = parseHex(input);
      if (!bytes) return { ok: false, error: `parameter ${p.id} takes hex bytes, such as 7B 01 02` };
      if (bytes.length < p.min || bytes.length > p.max) {
        return { ok: false, error: `parameter ${p.id} takes ${p.min} to ${p.max} bytes; this has ${bytes.length}` };
      }
      return { ok: true, value: bytes.join('') };
    }
    default:
      return { ok: false, error: `parameter ${p.id} is of a kind this page does not know (${p.kind})` };
  }
}
