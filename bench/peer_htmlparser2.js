// Peer for the comparison: htmlparser2 on Node.js, as a stream of tags without a tree. Reads
// a page on standard input and prints the href of every "a" opened while a "div" is open,
// one per line, like pup 'div a attr{href}'. Bytes are read as Latin-1, so every byte comes
// back out unchanged.
//
//   curl -s URL | NODE_PATH=/usr/share/nodejs node peer_htmlparser2.js
'use strict';
const fs = require('fs');
const { Parser } = require('htmlparser2');

const lines = [];
let divs = 0;
const parser = new Parser({
  onopentag(name, attributes) {
    if (name === 'div') {
      divs += 1;
    } else if (name === 'a' && divs > 0 && attributes.href !== undefined) {
      lines.push(attributes.href);
    }
  },
  onclosetag(name) {
    if (name === 'div' && divs > 0) {
      divs -= 1;
    }
  },
});
parser.write(fs.readFileSync(0).toString('latin1'));
parser.end();
if (lines.length > 0) {
  fs.writeSync(1, Buffer.from(lines.join('\n') + '\n', 'latin1'));
}
