// Headless Chromium for the pages' browser tests, through puppeteer-core from the folder that scripts/test
// installs it into (NODE_PATH). Exit 1 when puppeteer-core is missing; 77 (the test skipped) when Chromium
// cannot start on this machine.
import { createRequire } from "node:module";

export const skip = 77;

// The browser, or the process ends with a message signed `name`.
export async function launchChromium(name) {
  const require = createRequire(import.meta.url);
  let puppeteer;
  try {
    puppeteer = require("puppeteer-core");
  } catch (error) {
    console.error(`${name}: puppeteer-core is not installed (bash scripts/test installs it): ${error.message}`);
    process.exit(1);
  }
  try {
    return await puppeteer.launch({
      executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      // the sandbox cannot start as root; elsewhere it stays on
      args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-gpu", "--hide-scrollbars"],
    });
  } catch (error) {
    console.error(`${name}: SKIPPED, Chromium cannot start here: ${error.message.split("\n")[0]}`);
    process.exit(skip);
  }
}
