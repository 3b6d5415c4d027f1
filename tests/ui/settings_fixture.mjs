// Shared by the settings, wizard and meter tests: counts calls of the names
// the settings view and the wizard hand work to, and stands in for the stage
// while a tree is built without it.

export async function prepare(page) {
  await page.evaluate(() => {
    window.__calls = { lockVault: 0, meter: 0, sleep: [] };
    const realLock = typeof lockVault === 'function' ? lockVault : null;
    window.lockVault = function countedLock() {
      window.__calls.lockVault += 1;
      return realLock ? realLock() : undefined;
    };
    const realMeter = meter;
    window.meter = function countedMeter() {
      window.__calls.meter += 1;
      return realMeter();
    };
    const realSleep = typeof sleep === 'function' ? sleep : null;
    window.sleep = function countedSleep(manual) {
      window.__calls.sleep.push(manual);
      if (realSleep) return realSleep(manual);
      toast('Uśpione karty · 0');
      return undefined;
    };

    if (!document.querySelector('#settingsMenu button')) setupSettings();
    if (!document.querySelector('#steps button')) setupWizard();

    if (typeof setStage !== 'function') {
      let cleanup = null;
      window.stageOpen = false;
      window.closeStage = async () => {
        if (!window.stageOpen) return;
        const clean = cleanup;
        cleanup = null;
        if (clean) clean();
        document.getElementById('stageBody').replaceChildren();
        document.getElementById('stage').hidden = true;
        window.stageOpen = false;
        document.body.classList.remove('staged');
      };
      window.setStage = async (title, build, clean) => {
        if (lockedUI) return;
        if (window.stageOpen) await window.closeStage();
        lockVault();
        window.stageOpen = true;
        cleanup = clean || null;
        document.getElementById('stage').hidden = false;
        document.getElementById('stageTitle').textContent = title;
        document.body.classList.add('staged');
        document.getElementById('stageBody').replaceChildren();
        try {
          await build();
        } catch (error) {
          await window.closeStage();
          throw error;
        }
      };
    }
  });
}

export function stageShown(page) {
  return page.evaluate(() => !document.getElementById('stage').hidden);
}
