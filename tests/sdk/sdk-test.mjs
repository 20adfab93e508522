// Dropbox's own JavaScript SDK against dropbox-sim: proves the simulator speaks Dropbox's
// protocol as a real client expects it, not only as our client does.
// Environment: SIM_URL (the simulator's base URL), SIM_TOKEN; NODE_EXTRA_CA_CERTS trusts its CA.
import assert from 'node:assert/strict';
import { Dropbox } from 'dropbox';

const base = process.env.SIM_URL;
const token = process.env.SIM_TOKEN;

// The SDK addresses Dropbox's hosts; every request goes to the simulator instead.
const simFetch = (url, options) =>
  fetch(url.replace(/^https:\/\/(api|content)\.dropboxapi\.com/, base), options);

const dbx = new Dropbox({ accessToken: token, fetch: simFetch });

async function expectError(promise, status, summaryPrefix, check) {
  try {
    await promise;
  } catch (e) {
    assert.equal(e.status, status, `status of ${summaryPrefix}`);
    assert.ok(e.error.error_summary.startsWith(summaryPrefix), e.error.error_summary);
    check?.(e.error.error);
    return;
  }
  assert.fail(`expected ${summaryPrefix}`);
}

const folder = `/Test_SDK ${Date.now()}`;
const uploaded = await dbx.filesUpload({ path: `${folder}/Grüße.txt`, contents: 'hello sdk' });
assert.equal(uploaded.status, 200);
assert.equal(uploaded.result.name, 'Grüße.txt');
assert.equal(uploaded.result.size, 9);
assert.equal(uploaded.result.path_display, `${folder}/Grüße.txt`);
assert.match(uploaded.result.content_hash, /^[0-9a-f]{64}$/);

const file = await dbx.filesGetMetadata({ path: `${folder.toUpperCase()}/Grüße.TXT` });
assert.equal(file.result['.tag'], 'file');
assert.equal(file.result.id, uploaded.result.id);
const dir = await dbx.filesGetMetadata({ path: folder.toLowerCase() });
assert.equal(dir.result['.tag'], 'folder');

await expectError(dbx.filesUpload({ path: `${folder}/Grüße.txt`, contents: 'different' }), 409,
  'path/conflict/file/', (error) => assert.equal(error.reason.conflict['.tag'], 'file'));

const deleted = await dbx.filesDeleteV2({ path: folder });
assert.equal(deleted.result.metadata['.tag'], 'folder');

await expectError(dbx.filesGetMetadata({ path: folder }), 409, 'path/not_found/',
  (error) => assert.equal(error.path['.tag'], 'not_found'));
await expectError(dbx.filesDeleteV2({ path: folder }), 409, 'path_lookup/not_found/',
  (error) => assert.equal(error.path_lookup['.tag'], 'not_found'));

const stranger = new Dropbox({ accessToken: 'sl.not-a-token-of-this-app-0123456789', fetch: simFetch });
await expectError(stranger.filesGetMetadata({ path: '/x' }), 401, 'invalid_access_token/');

console.log('Dropbox SDK checks passed');
