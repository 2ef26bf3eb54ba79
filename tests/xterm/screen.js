// Feeds a terminal byte stream to xterm.js, as xterm itself would take it, and
// prints the whole buffer (scrollback, then the screen): one line per row, the row's
// background flags ("1" where a cell has a colour of its own, "." where it has the
// terminal's), a TAB, the row's text, a TAB and the row's colours: for each run of
// cells alike "FIRST-LAST:FG/BG", each colour "d" (the terminal's own), "pN" (the
// palette's colour N) or "RRGGBB" (a 24-bit colour), runs separated by spaces.
//   node screen.js COLUMNS ROWS BYTES_FILE [BEFORE_FILE]
// BEFORE_FILE: bytes shown before, as the sysop's screen held them.
'use strict';
const fs = require('fs');
const { Terminal } = require('@xterm/headless');

const [cols, rows, bytesFile, beforeFile] = process.argv.slice(2);
const term = new Terminal({
  cols: Number(cols),
  rows: Number(rows),
  scrollback: 1000,
  allowProposedApi: true,
  convertEol: false,
});
const feed = (data) => new Promise((resolve) => term.write(data, resolve));

(async () => {
  if (beforeFile) {
    await feed(fs.readFileSync(beforeFile));
  }
  await feed(fs.readFileSync(bytesFile));
  const buffer = term.buffer.active;
  const out = [`scrollback ${buffer.baseY}`];
  const cell = buffer.getNullCell();
  const hex = (value) => value.toString(16).toUpperCase().padStart(6, '0');
  const fg = (c) => c.isFgDefault() ? 'd' : c.isFgRGB() ? hex(c.getFgColor()) : `p${c.getFgColor()}`;
  const bg = (c) => c.isBgDefault() ? 'd' : c.isBgRGB() ? hex(c.getBgColor()) : `p${c.getBgColor()}`;
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y);
    let flags = '';
    const runs = [];
    for (let x = 0; x < term.cols; x++) {
      line.getCell(x, cell);
      flags += cell.isBgDefault() ? '.' : '1';
      const colours = `${fg(cell)}/${bg(cell)}`;
      const last = runs[runs.length - 1];
      if (last && last.colours === colours) {
        last.end = x;
      } else {
        runs.push({ start: x, end: x, colours });
      }
    }
    const colours = runs.map((r) => `${r.start}-${r.end}:${r.colours}`).join(' ');
    out.push(`${flags}\t${line.translateToString(true)}\t${colours}`);
  }
  process.stdout.write(out.join('\n') + '\n');
})();
