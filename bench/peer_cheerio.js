// Peer for the comparison: cheerio on Node.js. Reads a page on standard input, loads it with
// cheerio's defaults and prints the href of every "a" inside a "div" (the selector
// "div a[href]"), one per line, like pup 'div a attr{href}'. Bytes are read as Latin-1, so
// every byte comes back out unchanged.
//
//   curl -s URL | NODE_PATH=/usr/share/nodejs node peer_cheerio.js
'use strict';
const fs = require('fs');
const cheerio = require('cheerio');

const $ = cheerio.load(fs.readFileSync(0).toString('latin1'));
const lines = [];
$('div a[href]').each((_, link) => {
  lines.push($(link).attr('href'));
});
if (lines.length > 0) {
  fs.writeSync(1, Buffer.from(lines.join('\n') + '\n', 'latin1'));
}
