#!/usr/bin/env node
// Bakes the soft glow of the background pictures: node tools/bake_wallpapers.mjs
//
// The drawings in tools/wallpapers/ blur a copy of their ribbons with an SVG
// filter. A filter is evaluated again at every paint of the picture, and the
// interface paints its background behind every glass surface, so the pictures
// served in src/ carry that blurred layer as a small raster instead (a blur
// this wide has no detail that a quarter-size image loses), and draw only
// plain shapes and gradients themselves. Run it after changing a drawing.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const scale = 4; // the raster is a quarter of the picture's 1600 × 1000 units

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  for (const name of ['graphite.svg', 'aurora.svg']) {
    const source = fs.readFileSync(path.join(root, 'tools', 'wallpapers', name), 'utf8');
    const glow = /<g filter="url\(#soft\)" opacity="([\d.]+)">[\s\S]*?<\/g>/.exec(source);
    if (!glow) throw new Error(`${name}: no blurred group`);
    const defs = /<defs>[\s\S]*?<\/defs>/.exec(source)[0];
    const [width, height] = [1600 / scale, 1000 / scale];
    // The blurred group alone, fully opaque; the served picture applies its opacity.
    const layer =
      `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1600 1000" width="${width}" height="${height}">` +
      defs + glow[0].replace(/ opacity="[\d.]+"/, '') + '</svg>';
    const page = await browser.newPage({ viewport: { width, height } });
    await page.setContent(`<style>html,body{margin:0;background:transparent}svg{display:block}</style>${layer}`);
    const png = await page.locator('svg').screenshot({ omitBackground: true });
    await page.close();
    const image =
      `<image width="1600" height="1000" preserveAspectRatio="none" opacity="${glow[1]}" ` +
      `href="data:image/png;base64,${png.toString('base64')}"/>`;
    const served = source
      .replace(glow[0], image)
      .replace(/<filter id="soft"[\s\S]*?<\/filter>/, '');
    fs.writeFileSync(path.join(root, 'src', name), served);
    console.log(`${name}: ${served.length} bytes (glow raster ${png.length} bytes)`);
  }
} finally {
  await browser.close();
}
