// The browser tests' bed: a Mosquitto broker with an MQTT and a WebSocket
// listener on free loopback ports, centres bridged to it, simulated
// terminals, the page served, and headless Chromium on it. Everything is
// started here and ended by stop(); every wait is for a condition and
// bounded, the bounds scaled to the cores as tests/tools/lib.sh scales them.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, '../../web');
const require = createRequire(path.join(webDir, 'package.json'));
const puppeteer = require('puppeteer-core');
const mqtt = require('mqtt');
const { startServer } = await import(path.join(webDir, 'serve.mjs'));

export const dsc = process.env.QUARN_DSC;
export const term = process.env.QUARN_TERM;
const CHROMIUM = process.env.QUARN_CHROMIUM || '/usr/bin/chromium';

export async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

// A free UDP port for a centre (the system gives it out, as for TCP).
export async function freeUdpPort() {
  const dgram = await import('node:dgram');
  const s = dgram.createSocket('udp4');
  await new Promise((r) => s.bind(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

// Bounds scale with the cores: ms on 8 cores or more, ms * ceil(8 / cores)
// below (CI may have 2). Only a wait that fails takes its bound.
export const timeScale = Math.ceil(8 / Math.min(8, os.availableParallelism?.() ?? os.cpus().length));

// waitFor(fn, ms, what): fn's first truthy result within ms (scaled);
// throws, saying what it waited for and what it saw last, when none came.
export async function waitFor(fn, ms, what) {
  ms *= timeScale;
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`waited ${ms} ms for ${what}; last: ${last instanceof Error ? last.message : last}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A child whose output is kept (and written to a file in the work folder).
class Child {
  constructor(bed, name, cmd, args, opts = {}) {
    this.name = name;
    this.out = '';
    this.file = path.join(bed.work, `${name}.out`);
    this.proc = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], ...opts });
    this.detached = opts.detached === true;
    const keep = (d) => { this.out += d; fs.appendFileSync(this.file, d); };
    this.proc.stdout.on('data', keep);
    this.proc.stderr.on('data', keep);
    this.exited = new Promise((r) => this.proc.on('exit', (code, signal) => r({ code, signal })));
    this.proc.stdin.on('error', () => {});
    bed.children.push(this);
  }

  write(line) {
    this.proc.stdin.write(line + '\n');
  }

  waitOutput(text, ms = 10000) {
    return waitFor(() => (typeof text === 'string' ? this.out.includes(text) : text.test(this.out)), ms,
      `${JSON.stringify(String(text))} from ${this.name}`);
  }

  async stop(signal = 'SIGTERM', ms = 10000) {
    const group = this.detached;
    const kill = (s) => { try { if (group) process.kill(-this.proc.pid, s); else this.proc.kill(s); } catch { /* gone */ } };
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) {
      if (group) kill('SIGTERM'); // what it started and left behind
      return;
    }
    kill(signal);
    const done = await Promise.race([this.exited, sleep(ms).then(() => null)]);
    if (!done) {
      kill('SIGKILL');
      await this.exited;
    }
  }
}

export class Bed {
  constructor(name) {
    this.name = name;
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), `quarn-web-${name}-`));
    this.errors = [];
    this.shots = path.join(process.env.QUARN_WEB_SHOTS || path.join(this.work, 'shots'), name);
    fs.mkdirSync(this.shots, { recursive: true });
    this.children = [];
    this.clients = [];
    this.step = 0;
    this.brokers = 0;
  }

  // The broker: MQTT on mqttPort, MQTT over WebSockets on wsPort; the same
  // ports again after stopBroker().
  async startBroker({ acl = this.acl, passwords = this.passwords } = {}) {
    this.acl = acl;
    this.passwords = passwords;
    this.mqttPort ??= await freePort();
    this.wsPort ??= await freePort();
    const conf = path.join(this.work, 'mosquitto.conf');
    const lines = [`user ${os.userInfo().username}`, `listener ${this.mqttPort} 127.0.0.1`,
      `listener ${this.wsPort} 127.0.0.1`, 'protocol websockets', 'per_listener_settings false', 'max_queued_messages 20000'];
    if (passwords) {
      lines.push(`password_file ${passwords}`, 'allow_anonymous false');
    } else {
      lines.push('allow_anonymous true');
    }
    if (acl) lines.push(`acl_file ${acl}`);
    fs.writeFileSync(conf, lines.join('\n') + '\n');
    this.broker = new Child(this, `broker-${++this.brokers}`, 'mosquitto', ['-c', conf]);
    await waitFor(() => canConnect(this.mqttPort) && canConnect(this.wsPort), 15000, 'the broker to listen');
  }

  async stopBroker() {
    await this.broker.stop('SIGTERM');
  }

  // A centre bridged to the broker; port: a free one unless given.
  async startCentre(args = [], { port, name = 'centre', prefix } = {}) {
    port ??= await freeUdpPort();
    const own = prefix ? ['--mqtt-prefix', prefix] : [];
    const c = new Child(this, name, dsc, ['--port', String(port), '--mqtt', `mqtt://127.0.0.1:${this.mqttPort}`, ...own, ...args]);
    c.port = port;
    c.prefix = prefix ?? `quarn/${port}`;
    await c.waitOutput(`mqtt: connected to 127.0.0.1:${this.mqttPort}`, 15000);
    return c;
  }

  terminal(name, args) {
    return new Child(this, name, term, args);
  }

  get dscPath() {
    return dsc;
  }

  // Any other program; detached: in a process group of its own, which
  // stop() ends whole.
  program(name, cmd, args, opts = {}) {
    return new Child(this, name, cmd, args, opts);
  }

  async servePage() {
    const { server, url } = await startServer({ broker: `ws://127.0.0.1:${this.wsPort}/` });
    this.server = server;
    this.url = url;
    return url;
  }

  // Headless Chromium with a new empty profile; console errors and page
  // errors are kept in this.errors with the time they came.
  async openBrowser() {
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--window-size=1400,1000'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    this.browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: false, args,
      userDataDir: fs.mkdtempSync(path.join(this.work, 'profile-')), defaultViewport: { width: 1400, height: 1000 },
      protocolTimeout: 60000 });
    this.page = await this.newPage();
    return this.page;
  }

  // A further tab (another operator at the same broker).
  async newPage() {
    const page = await this.browser.newPage();
    page.on('console', (m) => { if (m.type() === 'error') this.errors.push({ at: Date.now(), text: m.text() }); });
    page.on('pageerror', (e) => this.errors.push({ at: Date.now(), text: e.message }));
    return page;
  }

  // The page loaded and connected to the broker as a user would.
  async connectPage({ username = '', password = '', centres = 'quarn/+', page = this.page } = {}) {
    await page.goto(this.url, { waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]', { timeout: 10000 });
    await page.$eval('#connect [name=centres]', (e, v) => { e.value = v; }, centres);
    if (username) await page.type('#connect [name=username]', username);
    if (password) await page.type('#connect [name=password]', password);
    await page.click('#connect [name=connect]');
  }

  async shot(what, page = this.page) {
    const file = path.join(this.shots, `${String(++this.step).padStart(2, '0')}-${what}.png`);
    await page.screenshot({ path: file, fullPage: true });
    return file;
  }

  // An MQTT client of the test's own, to watch the broker.
  async client(opts = {}) {
    const c = await mqtt.connectAsync(`mqtt://127.0.0.1:${this.mqttPort}`, { protocolVersion: 5, reconnectPeriod: 0, ...opts });
    this.clients.push(c);
    return c;
  }

  // Console errors of the page but those allowed (a function of the error).
  assertNoConsoleErrors(allowed = () => false) {
    const unexpected = this.errors.filter((e) => !allowed(e));
    if (unexpected.length) throw new Error(`console errors: ${JSON.stringify(unexpected)}`);
  }

  // What each program wrote, for a failed case.
  showOutputs() {
    for (const c of this.children) {
      console.log(`--- ${c.name}`);
      console.log(c.out.length > 20000 ? '…' + c.out.slice(-20000) : c.out);
    }
  }

  async stop() {
    for (const c of this.clients) await c.endAsync(true).catch(() => {});
    if (this.browser) await this.browser.close().catch(() => {});
    if (this.server) this.server.close();
    for (const c of [...this.children].reverse()) await c.stop();
    fs.rmSync(this.work, { recursive: true, force: true });
  }
}

// The usual start of a case: a broker, one centre bridged to it (its
// arguments given), the page served and opened in Chromium, connected with
// the login given. Returns the centre.
export async function pageOnCentre(bed, { centreArgs = [], centre = {}, login = {} } = {}) {
  await bed.startBroker();
  const c = await bed.startCentre(centreArgs, centre);
  await bed.servePage();
  await bed.openBrowser();
  await bed.connectPage(login);
  await bed.page.waitForSelector('#banner[data-phase="connected"]', { timeout: 10000 * timeScale });
  await bed.page.waitForSelector(`table.centres tr[data-prefix="${c.prefix}"][data-online="true"]`,
    { timeout: 10000 * timeScale });
  return c;
}

// Nothing listens on the TCP port of 127.0.0.1 and it can be bound.
export async function portFree(port) {
  const s = net.createServer();
  const ok = await new Promise((r) => { s.once('error', () => r(false)); s.listen(port, '127.0.0.1', () => r(true)); });
  if (ok) await new Promise((r) => s.close(r));
  return ok;
}

function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}
