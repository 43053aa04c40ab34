// The values the server hands the page, read once from the JSON block it writes into the page
// (<script type="application/json" id="page-config">): its poll interval, the version and the
// contributors of the About box, whether the browser runs on the server's machine, which
// alone gets the local controls, and the user's own tiles (a URL template, their attribution
// text and deepest zoom) when the program was given any. A page without the block (or with a broken one) gets the
// defaults below and the remote page's controls.

const DEFAULTS = {
  pollInterval: 500,
  appVersion: 'unknown',
  contributors: '',
  local: false,
  tileUrl: '',
  tileAttribution: '',
  tileMaxZoom: 0,
};

function readPageConfig() {
  const block = document.getElementById('page-config');
  let given = {};
  try {
    const parsed = block ? JSON.parse(block.textContent) : null;
    if (parsed && typeof parsed === 'object') given = parsed;
  } catch (err) {
    console.error('Page configuration:', err);
  }
  const config = Object.assign({}, DEFAULTS);
  for (const key of Object.keys(DEFAULTS)) if (typeof given[key] === typeof DEFAULTS[key]) config[key] = given[key];
  return Object.freeze(config);
}

export const pageConfig = readPageConfig();
