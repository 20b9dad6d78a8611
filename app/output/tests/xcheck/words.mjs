// Writes the cardinal words of the independent implementation for each number
// read from standard input (one per line), one line each; "ERROR" where it
// refuses a number. Usage: node words.mjs <locale>, for example de-DE.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
const locale = process.argv[2];
const { toCardinal } = await import(join(here, 'node_modules', 'n2words', 'src', `${locale}.js`));
const lines = readFileSync(0, 'utf8').split('\n').filter((line) => line.trim() !== '');
for (const line of lines) {
  let words;
  try {
    words = toCardinal(Number(line));
  } catch {
    words = 'ERROR';
  }
  process.stdout.write(`${words}\n`);
}
