// Runs the cases of a browser suite as the shell suites run theirs
// (tests/tools/lib.sh): SUITE.cases.mjs exports `cases`, an object of
// name -> async function(bed); each runs on a bed of its own.
//   node run.mjs SUITE --list    the cases, one a line (CTest's entries)
//   node run.mjs SUITE CASE      that case alone
//   node run.mjs SUITE           every case, in the order they stand
// A case fails closed: anything it throws, or a case that outlasts its
// bound, ends it as failed, with what each program wrote; every process it
// started is ended. "PASS" is the last line of a run that passed.
import { Bed } from './bed.mjs';

// A case's bound: the suite's own (limitSeconds), else 200 s; below
// CTest's timeout for it (tests/CMakeLists.txt), so that the case, not
// CTest, ends what it started and says where it stood.
const DEFAULT_LIMIT_S = 200;

const [suite, only] = process.argv.slice(2);
if (!suite) {
  console.log('usage: node run.mjs SUITE [CASE | --list]');
  process.exit(2);
}
const { cases, limitSeconds = DEFAULT_LIMIT_S } = await import(`./${suite}.cases.mjs`);
const CASE_LIMIT_MS = limitSeconds * 1000;
if (only === '--list') {
  for (const name of Object.keys(cases)) console.log(name);
  process.exit(0);
}
if (only && !Object.hasOwn(cases, only)) {
  console.log(`FAIL: no case ${only} in ${suite}`);
  process.exit(1);
}

for (const name of only ? [only] : Object.keys(cases)) {
  const bed = new Bed(`${suite}.${name}`);
  const started = Date.now();
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the case took over ${limitSeconds} s`)), CASE_LIMIT_MS);
    // An error thrown in a handler of the case's (a subscriber's, say)
    // ends it as failed too, not the process without its cleanup.
    process.removeAllListeners('uncaughtException');
    process.on('uncaughtException', reject);
    process.removeAllListeners('unhandledRejection');
    process.on('unhandledRejection', reject);
    // Ended from outside (^C, a runner's stop): the cleanup still runs.
    for (const sig of ['SIGINT', 'SIGTERM']) {
      process.removeAllListeners(sig);
      process.on(sig, () => reject(new Error(`ended by ${sig}`)));
    }
  });
  try {
    await Promise.race([cases[name](bed), limit]);
    console.log(`${suite}.${name}: passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  } catch (err) {
    console.log(`FAIL: ${suite}.${name}: ${err?.stack ?? err}`);
    bed.showOutputs();
    if (bed.page) await bed.shot('failed').catch(() => {});
    console.log(`screenshots: ${bed.shots}`);
    await bed.stop().catch(() => {});
    process.exit(1);
  } finally {
    clearTimeout(timer);
  }
  await bed.stop();
}
console.log('PASS');
process.exit(0);
