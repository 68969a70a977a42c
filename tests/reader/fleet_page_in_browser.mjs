// A fleet's page (truckcast-read --index) in headless Chromium at 900 and 1400 px: no console error, no
// failed request, nothing wider than the window, text of 11 px or more, every link and image to a file of
// the dataset, and what it shows equal to the index: a row per recording with its counts, the failure,
// histograms that count every truck, and a contact sheet whose captions list each image's trucks.
// usage: node fleet_page_in_browser.mjs TRUCKCAST_SIM TRUCKCAST_READ SCENARIO (the built-in scenario,
// played small into PNG captures, exported as two shards beside one that fails). Exit 77: Chromium could
// not start, and the test is skipped.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { launchChromium } from "../support/browser.mjs";

const [sim, read, scenarioPath] = process.argv.slice(2);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "fleet-page-"));
process.on("exit", () => fs.rmSync(scratch, { recursive: true, force: true }));

function run(command, args) {
  const done = spawnSync(command, args, { encoding: "utf8" });
  return done;
}
const scenario = JSON.parse(fs.readFileSync(scenarioPath, "utf8"));
scenario.screen = { ...scenario.screen, width: 480, height: 270 };
scenario.frames = 90;
fs.writeFileSync(path.join(scratch, "scene.json"), JSON.stringify(scenario));
let done = run(sim, [path.join(scratch, "scene.json"), "--png", "--out", path.join(scratch, "sim")]);
if (done.status !== 0) {
  console.error(`fleet_page_in_browser: ${sim} exited ${done.status}: ${done.stderr}`);
  process.exit(1);
}
const frames = path.join(scratch, "sim", "frames");
const directory = path.join(scratch, "fleet");
for (const [shard, input, status] of [
  ["first", frames, 0],
  ["second", frames, 0],
  ["broken", path.join(scratch, "missing.mkv"), 1],
]) {
  done = run(read, ["--no-progress", "--dataset", directory, "--shard", shard, input]);
  if (done.status !== status) {
    console.error(`fleet_page_in_browser: the shard ${shard} exited ${done.status}: ${done.stderr}`);
    process.exit(1);
  }
}
done = run(read, ["--index", directory]);
if (done.status !== 0 || !fs.existsSync(path.join(directory, "index.html"))) {
  console.error(`fleet_page_in_browser: --index exited ${done.status} without a page: ${done.stderr}`);
  process.exit(1);
}
const summary = JSON.parse(fs.readFileSync(path.join(directory, "summary.json"), "utf8"));
const labels = fs
  .readFileSync(path.join(directory, "labels.jsonl"), "utf8")
  .split("\n")
  .filter((line) => line)
  .map((line) => JSON.parse(line));

const failures = [];
const fail = (where, what) => failures.push(`${where}: ${what}`);

const browser = await launchChromium("fleet_page_in_browser");

const trucks = labels.reduce((sum, label) => sum + label.trucks.length, 0);
for (const width of [900, 1400]) {
  const where = `index.html at ${width} px`;
  const page = await browser.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") fail(where, `console error: ${message.text()}`);
  });
  page.on("pageerror", (error) => fail(where, `page error: ${error.message}`));
  page.on("requestfailed", (request) => fail(where, `request failed: ${request.url()}`));
  await page.setViewport({ width, height: 900 });
  await page.goto(pathToFileURL(path.join(directory, "index.html")).href, { waitUntil: "load" });
  // the sheet's images are lazy: in view, each must load
  await page.evaluate(async () => {
    for (const image of document.querySelectorAll("img")) {
      image.loading = "eager";
      await image.decode().catch(() => {});
    }
  });
  const found = await page.evaluate(() => {
    const root = document.documentElement;
    const text = (element) => element.textContent.trim();
    return {
      scroll: root.scrollWidth,
      client: root.clientWidth,
      small: [...document.querySelectorAll("body *")]
        .filter((element) => [...element.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim()))
        .filter((element) => {
          const m = element.getScreenCTM?.() ?? { a: 1, b: 0 };
          return parseFloat(getComputedStyle(element).fontSize) * Math.hypot(m.a, m.b) < 11;
        })
        .map((element) => `${element.tagName} "${text(element).slice(0, 30)}"`),
      targets: [...document.querySelectorAll("a[href], img[src]")].map(
        (element) => element.getAttribute("href") ?? element.getAttribute("src"),
      ),
      broken: [...document.querySelectorAll("img")].filter((image) => !image.naturalWidth).map((image) => image.src),
      header: [...document.querySelectorAll("#recordings + .table thead th")].map(text),
      rows: [...document.querySelectorAll("#recordings + .table tbody tr")].map((row) =>
        [...row.cells].map(text),
      ),
      failures: [...document.querySelectorAll("#failures + .table tbody tr")].map((row) => [...row.cells].map(text)),
      histograms: [...document.querySelectorAll(".histograms svg")].map((svg) =>
        [...svg.querySelectorAll("rect title")].reduce((sum, title) => sum + Number(title.textContent), 0),
      ),
      sheet: [...document.querySelectorAll(".sheet figure")].map((figure) => ({
        image: decodeURIComponent(figure.querySelector("img").getAttribute("src")),
        trucks: [...figure.querySelectorAll("li")].map(text),
      })),
    };
  });
  if (found.scroll > found.client) fail(where, `the page is ${found.scroll} px wide in ${found.client}`);
  for (const element of found.small.slice(0, 5)) fail(where, `text under 11 px: ${element}`);
  for (const target of found.targets) {
    if (/^[a-z]+:/i.test(target)) fail(where, `a link leaves the dataset: ${target}`);
    else if (!fs.existsSync(path.join(directory, decodeURIComponent(target)))) fail(where, `broken link: ${target}`);
  }
  for (const image of found.broken) fail(where, `an image did not load: ${image}`);
  const expectedRows = summary.recordings.map((entry) => [
    entry.shard,
    entry.recording,
    String(entry.frames),
    String(entry.censuses),
    String(entry.exported),
    ...Object.keys(summary.skipped).map((reason) => String(entry.skipped[reason] ?? 0)),
  ]);
  const header = ["shard", "recording", "frames", "censuses", "images", ...Object.keys(summary.skipped)];
  if (JSON.stringify(found.header) !== JSON.stringify(header))
    fail(where, `the recordings' columns ${JSON.stringify(found.header)} are not ${JSON.stringify(header)}`);
  if (JSON.stringify(found.rows) !== JSON.stringify(expectedRows))
    fail(where, `the recordings' rows ${JSON.stringify(found.rows)} are not ${JSON.stringify(expectedRows)}`);
  if (found.failures.length !== 1 || found.failures[0][0] !== "broken" || !found.failures[0][2].includes("missing.mkv"))
    fail(where, `the failures ${JSON.stringify(found.failures)} do not name the broken shard`);
  if (found.histograms.length !== 4 || found.histograms.some((count) => count !== trucks))
    fail(where, `the histograms count ${JSON.stringify(found.histograms)} trucks, not 4 times ${trucks}`);
  if (found.sheet.length < Math.min(labels.length, 12)) fail(where, `the sheet shows ${found.sheet.length} images`);
  for (const shown of found.sheet) {
    const label = labels.find((entry) => entry.image === shown.image);
    if (!label) {
      fail(where, `the sheet shows ${shown.image}, which no label names`);
      continue;
    }
    const listed = label.trucks.map(
      (truck) =>
        `id ${truck.id}: ${truck.distance} m, bearing ${truck.angleToPlayer}°, heading ${truck.heading}°, ${truck.speed} m/s`,
    );
    if (JSON.stringify(shown.trucks) !== JSON.stringify(listed))
      fail(where, `${shown.image} lists ${JSON.stringify(shown.trucks)}, its label ${JSON.stringify(listed)}`);
  }
  await page.close();
}
await browser.close();
if (labels.length < 20) failures.push(`the fleet has ${labels.length} labels: too few to check the page`);
for (const failure of failures) console.error(`fleet_page_in_browser: ${failure}`);
process.exit(failures.length ? 1 : 0);
