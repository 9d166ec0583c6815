// The harness of the browser tests: each test file starts its own demo school
// (build/demo-school, with a data directory of its own) around browser mode
// (build/tessaly-cli serve on a free port), drives Debian's Chromium through
// playwright-core, and stops everything afterwards. Nothing is downloaded:
// the browser is the system's, and every address the page may reach is the
// loopback server's.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type BrowserContext, type Locator, type Page, type Request } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';

export const BUILD_DIR = resolve(process.env.TQLL_BUILD_DIR ?? join(__dirname, '..', '..', 'build'));
export const SCREENSHOTS = join(BUILD_DIR, 'e2e-screenshots');
const CHROMIUM = process.env.TQLL_CHROMIUM ?? '/usr/bin/chromium';
const START_TIMEOUT_MS = 60_000;

export interface Demo {
  url: string; // the address browser mode printed, with its token
  origin: string;
  dataDir: string;
  output: string[]; // every line the demo printed, for failure messages
  // What the program handed to the system's opener (xdg-open) so far: web
  // addresses for the student's browser, saved attachments.
  opened(): string[];
  stop(): Promise<void>;
}

function waitForExit(child: ChildProcess, ms: number): Promise<boolean> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((done) => {
    const timer = setTimeout(() => done(false), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      done(true);
    });
  });
}

export interface DemoOptions {
  // Messages in the inbox (the demo's week has nine; more adds older mail).
  inbox?: number;
  // The setup wizard still to do, as on a first start.
  newcomer?: boolean;
}

// A stand-in for xdg-open, first in PATH: it notes what it was asked to open
// and opens nothing, so no test starts a real browser or file viewer.
function recordingOpener(home: string): { dir: string; log: string } {
  const dir = join(home, 'bin');
  const log = join(home, 'opened.log');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(dir, 'xdg-open'), 0o755);
  return { dir, log };
}

// Starts the demo school with browser mode on it; resolves once the page's
// address is known.
export async function startDemo(options: DemoOptions = {}): Promise<Demo> {
  // A HOME and XDG folders of its own, so nothing reaches the real ones.
  const home = mkdtempSync(join(tmpdir(), 'tqll-e2e-home-'));
  const opener = recordingOpener(home);
  const env = {
    ...process.env,
    PATH: `${opener.dir}:${process.env.PATH ?? ''}`,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
  };
  delete env.TQLL_DATA_DIR;
  const inbox = options.inbox ? ['--inbox', String(options.inbox)] : [];
  const newcomer = options.newcomer ? ['--newcomer'] : [];
  const child = spawn(join(BUILD_DIR, 'demo-school'), [...inbox, ...newcomer, '--', join(BUILD_DIR, 'tessaly-cli'), 'serve', '--port', '0'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output: string[] = [];
  let dataDir = '';
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      if (!(await waitForExit(child, 20_000))) {
        child.kill('SIGKILL');
        await waitForExit(child, 5_000);
      }
    }
    rmSync(home, { recursive: true, force: true });
  };
  createInterface({ input: child.stderr! }).on('line', (line) => output.push(line));
  try {
    const url = await new Promise<string>((found, failed) => {
      const timer = setTimeout(() => failed(new Error('demo school did not start in time')), START_TIMEOUT_MS);
      createInterface({ input: child.stdout! }).on('line', (line) => {
        output.push(line);
        const dir = /数据目录 (\S+)/.exec(line);
        if (dir && !dataDir) dataDir = dir[1];
        const address = /请在浏览器中打开: (\S+)/.exec(line);
        if (address) {
          clearTimeout(timer);
          found(address[1]);
        }
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        failed(new Error(`demo school ended early (${code})`));
      });
      child.once('error', (e) => {
        clearTimeout(timer);
        failed(e);
      });
    });
    const opened = () => (existsSync(opener.log) ? readFileSync(opener.log, 'utf8').split('\n').filter((l) => l !== '') : []);
    return { url, origin: new URL(url).origin, dataDir, output, opened, stop };
  } catch (e) {
    await stop();
    throw new Error(`${(e as Error).message}\n${output.join('\n')}`);
  }
}

export interface Session {
  demo: Demo;
  browser: Browser;
  context: BrowserContext;
  page: Page;
  // Requests that left the loopback server (blocked before they went out).
  foreign: string[];
  // Every request the page made, in order.
  requests: string[];
  // Browser dialogs (alert, confirm) that something opened.
  dialogs: string[];
  close(): Promise<void>;
}

// The window's size when it opens, and the smallest it may be; a laptop's
// screen of 1366 by 768, where the window opens maximised.
export const WINDOW = { width: 1340, height: 860 };
export const SMALLEST_WINDOW = { width: 1080, height: 720 };
export const LAPTOP = { width: 1366, height: 768 };

// Chromium at the window's size, on the demo's page; every request that is
// not for the demo's own server is recorded and aborted.
export async function openPage(demo: Demo, viewport = WINDOW): Promise<Session> {
  const root = process.getuid?.() === 0;
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: root ? ['--no-sandbox'] : [],
  });
  const context = await browser.newContext({ viewport, locale: 'zh-CN' });
  const foreign: string[] = [];
  const requests: string[] = [];
  const dialogs: string[] = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(demo.origin + '/')) return route.continue();
    foreign.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  page.on('request', (r: Request) => {
    requests.push(r.url());
    if (!r.url().startsWith(demo.origin + '/') && !r.url().startsWith('data:')) foreign.push(r.url());
  });
  await page.goto(demo.url);
  return {
    demo,
    browser,
    context,
    page,
    foreign,
    requests,
    dialogs,
    close: async () => {
      await context.close();
      await browser.close();
    },
  };
}

// Saves a screenshot under build/e2e-screenshots.
export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}

// Goes to a view through the sidebar, as a student would.
export async function openView(page: Page, view: string): Promise<void> {
  await page.getByTestId(`nav-${view}`).click();
  await page.locator(`[data-view="${view}"]`).waitFor();
}

// Today as the page and the demo see it: local "YYYY-MM-DD".
export function isoToday(now = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

// A demo school and a browser on its page for the tests of one file, started
// before the first and stopped after the last; the tests share the session.
export function demoSession(options: DemoOptions & { viewport?: { width: number; height: number } } = {}): () => Session {
  let demo: Demo | undefined;
  let session: Session | undefined;
  beforeAll(async () => {
    demo = await startDemo(options);
    session = await openPage(demo, options.viewport);
  });
  // What the page showed when a test failed, beside the screenshots it saves.
  afterEach(async (context) => {
    if (session && context.task.result?.state === 'fail') {
      await screenshot(session.page, `failed-${context.task.name.replace(/[^\w]+/g, '-')}`);
    }
  });
  afterAll(async () => {
    await session?.close();
    await demo?.stop();
  });
  return () => {
    if (!session) throw new Error('the demo session did not start');
    return session;
  };
}

// Where an element lies on the screen, and whether all of it is inside the
// window (nothing cut off by the window's edges).
export async function placement(locator: Locator): Promise<{ top: number; bottom: number; inWindow: boolean }> {
  const box = await locator.boundingBox();
  if (!box) throw new Error('the element is not on the page');
  const size = locator.page().viewportSize()!;
  const bottom = box.y + box.height;
  return { top: box.y, bottom, inWindow: box.y >= 0 && bottom <= size.height + 0.5 && box.x >= 0 && box.x + box.width <= size.width + 0.5 };
}

// Shows a view at the smallest window and at a laptop's screen: `show` brings
// it up (and checks what it must), then the page must not scroll sideways,
// and a screenshot "<name>-1080x720" / "<name>-1366x768" is left. The
// window's own size is back afterwards.
export async function atBothSizes(page: Page, name: string, show: (size: string) => Promise<void>): Promise<void> {
  try {
    for (const [size, label] of [
      [SMALLEST_WINDOW, '1080x720'],
      [LAPTOP, '1366x768'],
    ] as const) {
      await page.setViewportSize(size);
      await show(label);
      const sideways = await page.locator('main.content').evaluate((el) => el.scrollWidth - el.clientWidth);
      if (sideways > 1) throw new Error(`${name} scrolls sideways at ${label} by ${sideways}px`);
      await screenshot(page, `${name}-${label}`);
    }
  } finally {
    await page.setViewportSize(WINDOW);
  }
}
