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

// The marks layer: the text again, invisible, with each marked range in a span that draws its
// squiggle, so that the marks sit exactly under their characters whatever the fonts.
function marksHtml(text, marks) {
  let html = '';
  let at = 0;
  for (const m of marks) {
    const start = Math.max(m.start, at);
    // A mark at the very end (a missing FIN) underlines the place after the last character.
    const end = Math.max(m.end, start + 1);
    html += escapeHtml(text.slice(at, start));
    const piece = text.slice(start, end).replace(/\n/g, ' \n') || ' ';
    html += `<span class="${m.kind === 'hint' ? 'hint-place' : 'squiggle'}">${escapeHtml(piece)}</span>`;
    at = Math.min(text.length, end);
  }
  return html + escapeHtml(text.slice(at)) + ' ';
}

export class Editor {
  // onGutter(line) is told of a click on a line's number, onGutterMenu(line) of a right click.
  constructor(root, onChange, onGutter, onGutterMenu) {
    this.root = root;
    this.gutter = root.querySelector('.gutter');
    this.layer = root.querySelector('.highlight');
    this.markLayer = root.querySelector('.marks');
    this.area = root.querySelector('textarea');
    this.hint = root.querySelector('.hint');
    this.onChange = onChange;
    this.onLinesMoved = null; // (line, removed, by): an edit after `line` removed lines, moved the rest
    this.lines = 0;
    this.shown = '';
    this.marks = []; // {start, end, message}, in order, not overlapping
    this.lineClasses = new Map(); // line -> Set of class names for its number
    this.current = 0; // the line the debugger stopped on, 0 for none
    this.area.addEventListener('input', () => {
      this.moveLines(this.shown, this.area.value);
      this.render();
      this.onChange?.();
    });
    this.area.addEventListener('scroll', () => this.syncScroll());
    this.area.addEventListener('keydown', (e) => this.keydown(e));
    this.area.addEventListener('mousemove', (e) => this.hover(e));
    this.area.addEventListener('mouseleave', () => { this.hint.hidden = true; });
    this.gutter.addEventListener('click', (e) => {
      const line = Number(e.target.closest('[data-line]')?.dataset.line);
      if (line) onGutter?.(line);
    });
    this.gutter.addEventListener('contextmenu', (e) => {
      const line = Number(e.target.closest('[data-line]')?.dataset.line);
      if (!line || !onGutterMenu) return;
      e.preventDefault();
      onGutterMenu(line);
    });
    this.render();
  }

  get value() { return this.area.value; }
  set value(text) {
    this.area.value = text;
    this.render();
  }

  // An edit that adds or removes lines moves what is marked on the lines below it with them;
  // marks on lines it removed go. The edit is found as what lies between the texts' common
  // start and end.
  moveLines(before, after) {
    let start = 0;
    const most = Math.min(before.length, after.length);
    while (start < most && before[start] === after[start]) start++;
    let end = 0;
    while (end < most - start && before[before.length - 1 - end] === after[after.length - 1 - end]) end++;
    const lineBreaks = (t) => t.split('\n').length - 1;
    const removed = lineBreaks(before.slice(start, before.length - end));
    const by = lineBreaks(after.slice(start, after.length - end)) - removed;
    if (!by) return;
    // The last line the edit leaves where it is: the one it starts in, or the one before
    // when it starts at a line's start (whole lines added or removed before it).
    let line = before.slice(0, start).split('\n').length;
    if (start === 0 || before[start - 1] === '\n') line--;
    const moved = new Map();
    for (const [l, classes] of this.lineClasses) {
      if (l <= line) moved.set(l, classes);
      else if (l > line + removed) moved.set(l + by, classes);
    }
    this.lineClasses = moved;
    this.onLinesMoved?.(line, removed, by);
  }

  render() {
    const text = this.area.value;
    this.shown = text;
    this.layer.innerHTML = highlight(text);
    this.lines = text.split('\n').length;
    this.renderMarks();
    this.renderGutter();
    this.syncScroll();
  }

  // Diagnostics as squiggles under their ranges (kind 'hint': a dotted line, for the place a
  // hint points at), with their messages on hover, and a mark on their lines' numbers.
  setMarks(marks) {
    // Reports on one range (or overlapping ones) make one mark with all their messages.
    this.marks = [];
    for (const m of marks.slice().sort((a, b) => a.start - b.start)) {
      const last = this.marks.at(-1);
      if (last && m.start < Math.max(last.end, last.start + 1)) {
        last.end = Math.max(last.end, m.end);
        last.message += '\n' + m.message;
        if (m.kind !== 'hint') last.kind = m.kind; // a mistake's mark wins over a hint's
      } else {
        this.marks.push({ ...m });
      }
    }
    for (const set of this.lineClasses.values()) set.delete('error');
    for (const m of this.marks) if (m.kind !== 'hint') this.lineClass(this.lineOf(m.start), 'error', true);
    this.renderMarks();
    this.renderGutter();
  }

  // Sets or clears a class on a line's number (error, breakpoint, ...).
  lineClass(line, name, on) {
    if (!this.lineClasses.has(line)) this.lineClasses.set(line, new Set());
    if (on) this.lineClasses.get(line).add(name);
    else this.lineClasses.get(line).delete(name);
  }
  clearLineClass(name) {
    for (const set of this.lineClasses.values()) set.delete(name);
    this.renderGutter();
  }

  // The line the debugger stopped on, highlighted (0: none), scrolled into view.
  setCurrentLine(line) {
    this.current = line;
    this.renderMarks();
    if (line) this.scrollToLine(line);
  }

  renderMarks() {
    const text = this.area.value;
    const marks = this.marks.filter((m) => m.start <= text.length);
    let html = marksHtml(text, marks);
    if (this.current) html = `<div class="current-line" style="top: ${(this.current - 1) * this.lineHeight() + 8}px"></div>` + html;
    this.markLayer.innerHTML = html;
  }

  renderGutter() {
    let html = '';
    for (let k = 1; k <= this.lines; k++) {
      const classes = this.lineClasses.get(k);
      const extra = classes?.size ? ' ' + [...classes].join(' ') : '';
      html += `<div data-line="${k}" class="ln${extra}">${k}</div>`;
    }
    this.gutter.innerHTML = html;
    this.gutter.scrollTop = this.area.scrollTop;
  }

  lineOf(index) { return this.area.value.slice(0, index).split('\n').length; }
  lineHeight() { return parseFloat(getComputedStyle(this.area).lineHeight) || 20; }

  // The index of the character under the pointer, or -1 past the end of its line.
  indexAt(e) {
    const box = this.area.getBoundingClientRect();
    const style = getComputedStyle(this.area);
    if (!this.charWidth) {
      const probe = document.createElement('span');
      probe.textContent = 'x'.repeat(100);
      probe.style.font = style.font;
      probe.style.position = 'absolute';
      probe.style.visibility = 'hidden';
      document.body.append(probe);
      this.charWidth = probe.getBoundingClientRect().width / 100;
      probe.remove();
    }
    const x = e.clientX - box.left - parseFloat(style.paddingLeft) + this.area.scrollLeft;
    const y = e.clientY - box.top - parseFloat(style.paddingTop) + this.area.scrollTop;
    const line = Math.floor(y / this.lineHeight());
    const lines = this.area.value.split('\n');
    if (line < 0 || line >= lines.length || x < 0) return -1;
    // Columns as drawn: a tab goes on to the next multiple of four.
    const column = Math.floor(x / this.charWidth);
    let drawn = 0;
    const text = lines[line];
    for (let i = 0; i < text.length; i++) {
      const next = text[i] === '\t' ? (Math.floor(drawn / 4) + 1) * 4 : drawn + 1;
      if (column < next) return lines.slice(0, line).join('\n').length + (line ? 1 : 0) + i;
      drawn = next;
    }
    // Just past the end of a line: a mark there (a missing token) still shows.
    return column === drawn ? lines.slice(0, line).join('\n').length + (line ? 1 : 0) + text.length : -1;
  }

  hover(e) {
    const at = this.indexAt(e);
    const mark = at < 0 ? null : this.marks.find((m) => at >= m.start && at < Math.max(m.end, m.start + 1));
    if (!mark) {
      this.hint.hidden = true;
      return;
    }
    this.hint.textContent = mark.message;
    this.hint.hidden = false;
    const box = this.root.getBoundingClientRect();
    this.hint.style.left = `${e.clientX - box.left + 12}px`;
    this.hint.style.top = `${e.clientY - box.top + 16}px`;
  }

  syncScroll() {
    this.layer.scrollTop = this.markLayer.scrollTop = this.area.scrollTop;
    this.layer.scrollLeft = this.markLayer.scrollLeft = this.area.scrollLeft;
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

  scrollToLine(line) {
    const lineHeight = this.lineHeight();
    const top = (line - 1) * lineHeight;
    if (top < this.area.scrollTop || top > this.area.scrollTop + this.area.clientHeight - 2 * lineHeight)
      this.area.scrollTop = Math.max(0, top - this.area.clientHeight / 3);
    this.syncScroll();
  }

  // Selects [start, end) and scrolls it into view, as a click on a diagnostic asks.
  select(start, end) {
    this.area.focus();
    this.area.setSelectionRange(start, end);
    this.scrollToLine(this.lineOf(start));
  }
}
