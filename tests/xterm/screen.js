// Feeds a terminal byte stream to xterm.js, as xterm itself would take it, and
// prints the whole buffer (scrollback, then the screen): one line per row, the row's
// background flags ("1" where a cell has a colour of its own, "." where it has the
// terminal's) then a TAB and the row's text.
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
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y);
    let flags = '';
    for (let x = 0; x < term.cols; x++) {
      line.getCell(x, cell);
      flags += cell.isBgDefault() ? '.' : '1';
    }
    out.push(`${flags}\t${line.translateToString(true)}`);
  }
  process.stdout.write(out.join('\n') + '\n');
})();
