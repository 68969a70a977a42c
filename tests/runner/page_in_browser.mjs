// The run's page and a few census pictures rendered in headless Chromium at 900 and 1400 px: no console
// error, nothing wider than the window, every link to a file (and anchor) that exists, text of 11 px or
// more, the pictures' legend in sight of the first picture link, and no label whose box overlaps another
// text, a mark or the player, leaves the picture or its halo; each picture links back to its census.
// usage: node page_in_browser.mjs OUTPUT_DIRECTORY (a truckcast-sim run's output), or
// node page_in_browser.mjs --run TRUCKCAST_SIM, which runs the built-in scenario into a folder of its own
// first. Exit 77: Chromium could not start, and the test is skipped.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { launchChromium } from "../support/browser.mjs";

let directory = path.resolve(process.argv[2] ?? "");
let scratch;
if (process.argv[2] === "--run") {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), "page-in-browser-"));
  directory = path.join(scratch, "out");
  const run = spawnSync(process.argv[3], ["--out", directory], { encoding: "utf8" });
  if (run.status !== 0) {
    console.error(`page_in_browser: ${process.argv[3]} exited ${run.status}: ${run.stderr}`);
    process.exit(1);
  }
  process.on("exit", () => fs.rmSync(scratch, { recursive: true, force: true }));
}
if (!process.argv[2] || !fs.existsSync(path.join(directory, "index.html"))) {
  console.error(`page_in_browser: no index.html in ${directory}`);
  process.exit(2);
}

const failures = [];
const fail = (where, what) => failures.push(`${where}: ${what}`);

const browser = await launchChromium("page_in_browser");

// Opens a file of the output at a width; every console error, page error and failed request is a failure.
async function open(name, width) {
  const page = await browser.newPage();
  const where = `${name} at ${width} px`;
  page.on("console", (message) => {
    if (message.type() === "error") fail(where, `console error: ${message.text()}`);
  });
  page.on("pageerror", (error) => fail(where, `page error: ${error.message}`));
  page.on("requestfailed", (request) => fail(where, `request failed: ${request.url()}`));
  await page.setViewport({ width, height: 900 });
  await page.goto(pathToFileURL(path.join(directory, name)).href, { waitUntil: "load" });
  return { page, where };
}

// The links of an HTML page: each local target exists, and so does the element an anchor names.
async function checkLinks(page, where, name) {
  const targets = await page.$$eval("a[href], img[src]", (elements) =>
    elements.map((element) => element.getAttribute("href") ?? element.getAttribute("src")),
  );
  for (const target of targets) {
    if (/^[a-z]+:/i.test(target)) {
      fail(where, `a link leaves the output: ${target}`);
      continue;
    }
    const [file, anchor] = target.split("#");
    const local = file === "" ? name : file;
    if (!fs.existsSync(path.join(directory, local))) {
      fail(where, `broken link: ${target}`);
      continue;
    }
    if (anchor && local.endsWith(".html")) {
      const html = fs.readFileSync(path.join(directory, local), "utf8");
      if (!html.includes(`id="${anchor}"`)) fail(where, `broken anchor: ${target}`);
    }
  }
  return targets;
}

async function checkPage(name, width) {
  const { page, where } = await open(name, width);
  const overflow = await page.evaluate(() => {
    const root = document.documentElement;
    const wide = [];
    for (const element of document.querySelectorAll("body *")) {
      const box = element.getBoundingClientRect();
      if (box.width > 0 && box.right > root.clientWidth + 0.5) wide.push(`${element.tagName} to ${box.right} px`);
      // content cut off inside its own box
      if (element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).overflowX !== "visible")
        wide.push(`${element.tagName} cuts off ${element.scrollWidth - element.clientWidth} px`);
    }
    return { scroll: root.scrollWidth, client: root.clientWidth, wide: wide.slice(0, 5) };
  });
  if (overflow.scroll > overflow.client) fail(where, `the page is ${overflow.scroll} px wide in ${overflow.client}`);
  for (const element of overflow.wide) fail(where, `overflows: ${element}`);
  const small = await page.evaluate(() =>
    [...document.querySelectorAll("body *")]
      .filter((element) => [...element.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim()))
      .filter((element) => {
        // an SVG's text is scaled (and maybe turned) by its transform
        const m = element.getScreenCTM?.() ?? { a: 1, b: 0 };
        return parseFloat(getComputedStyle(element).fontSize) * Math.hypot(m.a, m.b) < 11;
      })
      .map((element) => `${element.tagName} "${element.textContent.trim().slice(0, 30)}"`)
      .slice(0, 5),
  );
  for (const element of small) fail(where, `text under 11 px: ${element}`);
  // an SVG clips what leaves it, so the page's own layout does not show it
  const clipped = await page.evaluate(() =>
    [...document.querySelectorAll("svg text")]
      .filter((text) => {
        // on screen, so that a turned label is measured as it is drawn
        const view = text.ownerSVGElement.getBoundingClientRect();
        const b = text.getBoundingClientRect();
        return b.left < view.left - 0.5 || b.top < view.top - 0.5 || b.right > view.right + 0.5 || b.bottom > view.bottom + 0.5;
      })
      .map((text) => `"${text.textContent}"`)
      .slice(0, 5),
  );
  for (const text of clipped) fail(where, `text cut off at its picture's edge: ${text}`);
  // the legend of the pictures' marks is in sight of the first link to a picture
  const legend = await page.evaluate(() => {
    const link = document.querySelector('a[href^="census-"][href$=".svg"]');
    const legend = document.getElementById("picture-legend");
    if (!link) return null;
    if (!legend) return { missing: true };
    const l = legend.getBoundingClientRect(), a = link.getBoundingClientRect();
    return { missing: false, gap: a.top - l.bottom, above: l.top < a.top };
  });
  if (legend?.missing) fail(where, "links to a picture but has no legend of the pictures' marks");
  else if (legend && (!legend.above || legend.gap > 300))
    fail(where, `the pictures' legend is ${Math.round(legend.gap)} px from the first picture link`);
  const targets = await checkLinks(page, where, name);
  await page.close();
  return targets;
}

async function checkPicture(name, width) {
  const { page, where } = await open(name, width);
  const found = await page.evaluate(() => {
    const svg = document.documentElement;
    const m = svg.getScreenCTM();
    const scale = Math.hypot(m.a, m.b);
    const box = (element) => {
      const b = element.getBBox();
      return { left: b.x, top: b.y, right: b.x + b.width, bottom: b.y + b.height };
    };
    const texts = [...svg.querySelectorAll("text")].map((element) => ({
      text: element.textContent,
      size: parseFloat(getComputedStyle(element).fontSize) * scale,
      ...box(element),
    }));
    const marks = [...svg.querySelectorAll("circle.mark, circle.truth, path.player")].map((element) => ({
      text: element.getAttribute("class"),
      ...box(element),
    }));
    // each label on its halo, as the browser sets the text
    const bare = [...svg.querySelectorAll("text.label")]
      .filter((text) => {
        const halo = text.previousElementSibling;
        if (!halo || halo.getAttribute("class") !== "halo") return !text.textContent.startsWith("not placed");
        const t = box(text), h = box(halo);
        return t.left < h.left - 0.5 || t.top < h.top - 0.5 || t.right > h.right + 0.5 || t.bottom > h.bottom + 0.5;
      })
      .map((text) => text.textContent);
    const back = [...svg.querySelectorAll("a")].map((a) => a.getAttribute("href"));
    const view = svg.viewBox.baseVal;
    return { texts, marks, bare, back, width: view.width, height: view.height };
  });
  for (const text of found.bare) fail(where, `"${text}" is not on its halo`);
  if (found.back.length !== 1) fail(where, `${found.back.length} links back to the page, not one`);
  for (const target of found.back) {
    const [file, anchor] = target.split("#");
    if (!fs.existsSync(path.join(directory, file))) fail(where, `broken link back: ${target}`);
    else if (!fs.readFileSync(path.join(directory, file), "utf8").includes(`id="${anchor}"`))
      fail(where, `broken anchor back: ${target}`);
  }
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const { texts, marks } = found;
  for (const [i, a] of texts.entries()) {
    if (a.size < 11) fail(where, `"${a.text}" is ${a.size.toFixed(1)} px`);
    if (a.left < 0 || a.top < 0 || a.right > found.width || a.bottom > found.height)
      fail(where, `"${a.text}" leaves the picture`);
    for (const b of texts.slice(i + 1)) if (overlaps(a, b)) fail(where, `"${a.text}" overlaps "${b.text}"`);
    for (const mark of marks) if (overlaps(a, mark)) fail(where, `"${a.text}" covers a ${mark.text} mark`);
  }
  await page.close();
  return texts.length;
}

try {
  const pages = ["index.html", ...fs.readdirSync(directory).filter((name) => /^censuses-\d+\.html$/.test(name))];
  const pictures = new Set();
  for (const width of [900, 1400])
    for (const name of pages)
      for (const target of await checkPage(name, width)) if (/^census-\d+\.svg$/.test(target)) pictures.add(target);
  // The first, the last, and the most crowded of the pictures linked.
  const linked = [...pictures].filter((name) => fs.existsSync(path.join(directory, name))).sort();
  const crowded = linked.reduce(
    (best, name) => {
      const count = (fs.readFileSync(path.join(directory, name), "utf8").match(/class="label"/g) ?? []).length;
      return count > best.count ? { name, count } : best;
    },
    { name: linked[0], count: -1 },
  );
  const chosen = [...new Set([linked[0], linked[linked.length - 1], crowded.name].filter(Boolean))];
  if (chosen.length === 0) fail("index.html", "links to no census picture");
  let labels = 0;
  for (const width of [900, 1400]) for (const name of chosen) labels += await checkPicture(name, width);
  console.log(
    `page_in_browser: ${pages.length} pages and ${chosen.length} pictures (${chosen.join(", ")}) at 900 and 1400 px, ` +
      `${labels} texts measured`,
  );
} finally {
  await browser.close();
}

if (failures.length) {
  for (const failure of failures.slice(0, 40)) console.error(`page_in_browser: ${failure}`);
  if (failures.length > 40) console.error(`page_in_browser: and ${failures.length - 40} more`);
  process.exit(1);
}
