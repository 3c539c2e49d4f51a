// The source editor: a plain textarea over a highlighted copy of its text, with line numbers.
// The textarea keeps everything an editor needs (undo, selection, input methods); the layer
// below only colours. Tokens are found by the compiler's own rules for where a token starts
// and ends, so the colours never disagree with what the compiler reads.

const KEYWORDS = new Set(
  ('print in out file tty open create close seek flush eof if then else while for to by do ' +
   'until go should cut paste don\'t reinstate yield call check chunk link back hgr hplot hget ' +
   'hput hedge text border dac red green blue data abs asc cos sin fix int sif str stu fre ' +
   'gpos rnd poll EoL FIN MODULE END CONST BYTE TYPE STRONG DISCARD FORGET PUSH POP INLINE ' +
   'Ypush Ypop QWL').split(' '));
// Upper-case screen commands, written inside QWL { ... }.
const SCREEN_COMMANDS = new Set(
  'CLRSCR CLREOL CLREOD CENTRE DEL DELLIN INS INSLIN LF PAUSE PRINT RT UP DN GO DO'.split(' '));

const isLetter = (c) => (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
const isDigit = (c) => c >= '0' && c <= '9';
const isCompound = (c) => '+-<>'.includes(c);
const DISCRETE = '()=;*/|&^.!{},[]~?#@';

// The token that starts at index i: [end, kind]. Kinds: comment, string, number, keyword,
// screen, word, symbol, bad (a character that starts no token), space.
function tokenAt(text, i) {
  const c = text[i];
  if (c <= ' ' || c.charCodeAt(0) >= 128) return [i + 1, 'space'];
  if (isLetter(c)) {
    let j = i + 1;
    while (j < text.length && (isLetter(text[j]) || isDigit(text[j]) || text[j] === "'")) j++;
    const word = text.slice(i, j);
    if (word === 'NB') {
      const eol = text.indexOf('\n', j);
      return [eol < 0 ? text.length : eol, 'comment'];
    }
    if (KEYWORDS.has(word)) return [j, 'keyword'];
    if (SCREEN_COMMANDS.has(word)) return [j, 'screen'];
    return [j, 'word'];
  }
  if (isDigit(c)) {
    let j = i + 1;
    while (j < text.length && isDigit(text[j])) j++;
    return [j, 'number'];
  }
  if (c === '"') {
    const close = text.indexOf('"', i + 1);
    return [close < 0 ? text.length : close + 1, 'string'];
  }
  if (isCompound(c)) {
    let j = i + 1;
    while (j < text.length && (isCompound(text[j]) || text[j] === '=')) j++;
    return [j, 'symbol'];
  }
  return [i + 1, DISCRETE.includes(c) ? 'symbol' : 'bad'];
}

const escapeHtml = (s) => s.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' }[c]));

export function highlight(text) {
  let html = '';
  let plain = '';
  for (let i = 0; i < text.length;) {
    const [end, kind] = tokenAt(text, i);
    const piece = text.slice(i, end);
    if (kind === 'space' || kind === 'word') {
      plain += piece;
    } else {
      html += escapeHtml(plain) + `<span class="t-${kind}">${escapeHtml(piece)}</span>`;
      plain = '';
    }
    i = end;
  }
  // A final newline needs a character after it, or the layer ends a line short of the textarea.
  return html + escapeHtml(plain) + ' ';
}

export class Editor {
  constructor(root, onChange) {
    this.root = root;
    this.gutter = root.querySelector('.gutter');
    this.layer = root.querySelector('.highlight');
    this.area = root.querySelector('textarea');
    this.onChange = onChange;
    this.lines = 0;
    this.area.addEventListener('input', () => {
      this.render();
      this.onChange?.();
    });
    this.area.addEventListener('scroll', () => this.syncScroll());
    this.area.addEventListener('keydown', (e) => this.keydown(e));
    this.render();
  }

  get value() { return this.area.value; }
  set value(text) {
    this.area.value = text;
    this.render();
  }

  render() {
    const text = this.area.value;
    this.layer.innerHTML = highlight(text);
    const lines = text.split('\n').length;
    if (lines !== this.lines) {
      this.lines = lines;
      this.gutter.textContent = Array.from({ length: lines }, (_, k) => k + 1).join('\n');
    }
    this.syncScroll();
  }

  syncScroll() {
    this.layer.scrollTop = this.area.scrollTop;
    this.layer.scrollLeft = this.area.scrollLeft;
    this.gutter.scrollTop = this.area.scrollTop;
  }

  // Tab indents instead of leaving the editor; Escape then Tab still moves focus on.
  keydown(e) {
    if (e.key === 'Escape') {
      this.tabLeaves = true;
      return;
    }
    if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey || this.tabLeaves) {
      this.tabLeaves = false;
      return;
    }
    e.preventDefault();
    document.execCommand('insertText', false, '    ');
  }

  // Selects [start, end) and scrolls it into view, as a click on a diagnostic asks.
  select(start, end) {
    this.area.focus();
    this.area.setSelectionRange(start, end);
    const line = this.area.value.slice(0, start).split('\n').length - 1;
    const lineHeight = parseFloat(getComputedStyle(this.area).lineHeight) || 18;
    const top = line * lineHeight;
    if (top < this.area.scrollTop || top > this.area.scrollTop + this.area.clientHeight - 2 * lineHeight)
      this.area.scrollTop = Math.max(0, top - this.area.clientHeight / 3);
    this.syncScroll();
  }
}
