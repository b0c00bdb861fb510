// Runs the Khronos glTF validator on each file named on the command line and
// prints what it found: every error, warning and info with its place, and the
// counts. Exit 0 when no file has an error, 1 otherwise (or when a file cannot
// be read or is no glTF at all), 2 for a usage error.
import { readFile } from 'node:fs/promises';
import { basename } from 'node:path';
import validator from 'gltf-validator';

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node validate.mjs FILE.glb...');
  process.exit(2);
}

const severities = ['error', 'warning', 'info', 'hint'];
let failed = false;
for (const file of files) {
  let report;
  try {
    const bytes = new Uint8Array(await readFile(file));
    report = await validator.validateBytes(bytes, {
      uri: basename(file),
      maxIssues: 0, // every issue
      externalResourceFunction: (uri) => Promise.reject(new Error(`unexpected external resource ${uri}`)),
    });
  } catch (e) {
    console.log(`${file}: cannot be validated: ${e}`);
    failed = true;
    continue;
  }
  const issues = report.issues;
  for (const m of issues.messages) {
    if (m.severity > 2) continue; // hints are listed by count only
    console.log(`${file}: ${severities[m.severity]} ${m.code} at ${m.pointer ?? m.offset ?? '-'}: ${m.message}`);
  }
  console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
              `${issues.numInfos} infos, ${issues.numHints} hints`);
  if (issues.numErrors > 0) failed = true;
}
process.exit(failed ? 1 : 0);
