// A JSON reader as forgiving as the print service has to be with the page's
// request bodies: the page writes every element of the report's arrays with a
// comma after it, so each array ends in ",]"; and text that people paste into
// the page may carry no-break spaces or a byte-order mark between tokens.
// Everything else (strings, escapes, numbers, nesting) stays strict JSON.

// Blanks that JSON itself does not allow between tokens but that we skip.
const EXTRA_BLANKS = new Set(['\u00a0', '\ufeff']);
const isBlank = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || EXTRA_BLANKS.has(c);

// Rewrites the text into strict JSON: drops a comma that directly (blanks
// aside) precedes "]" or "}" when it follows a value, and turns the extra
// blanks outside strings into spaces. Strings are copied untouched.
function strictText(text) {
  let out = '';
  let lastToken = ''; // the last character outside blanks that was written
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j;
      lastToken = '"';
      continue;
    }
    if (isBlank(c)) {
      out += EXTRA_BLANKS.has(c) ? ' ' : c;
      continue;
    }
    if (c === ',' && lastToken !== '[' && lastToken !== '{' && lastToken !== ',') {
      let j = i + 1;
      while (j < text.length && isBlank(text[j])) j++;
      if (text[j] === ']' || text[j] === '}') continue; // the trailing comma
    }
    out += c;
    lastToken = c;
  }
  return out;
}

// Parses the text; throws SyntaxError like JSON.parse for anything that is
// not JSON apart from the tolerated trailing commas and blanks.
export function parseLenientJson(text) {
  return JSON.parse(strictText(text));
}
