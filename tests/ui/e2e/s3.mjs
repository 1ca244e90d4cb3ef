// A signed (SigV4) PUT into the test's S3-compatible server, path-style, so
// that a test can place an image clip's PNG where the image commands look.
import { createHash, createHmac } from 'node:crypto';

const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const hmac = (key, data) => createHmac('sha256', key).update(data).digest();

export async function putObject({ endpoint, bucket, accessKeyId, secretAccessKey, region = 'auto' }, key, body, contentType) {
  const url = new URL(`${endpoint}/${bucket}/${key.split('/').map(encodeURIComponent).join('/')}`);
  const amzDate = new Date().toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
  const day = amzDate.slice(0, 8);
  const payloadHash = sha256(body);
  const headers = { host: url.host, 'content-type': contentType, 'x-amz-content-sha256': payloadHash, 'x-amz-date': amzDate };
  const names = Object.keys(headers).sort();
  const canonical = ['PUT', url.pathname, '', ...names.map((n) => `${n}:${headers[n]}`), '', names.join(';'), payloadHash].join('\n');
  const scope = `${day}/${region}/s3/aws4_request`;
  const toSign = ['AWS4-HMAC-SHA256', amzDate, scope, sha256(canonical)].join('\n');
  let key_ = hmac(`AWS4${secretAccessKey}`, day);
  for (const part of [region, 's3', 'aws4_request']) key_ = hmac(key_, part);
  const signature = createHmac('sha256', key_).update(toSign).digest('hex');
  const res = await fetch(url, {
    method: 'PUT',
    headers: {
      ...Object.fromEntries(Object.entries(headers).filter(([n]) => n !== 'host')),
      Authorization: `AWS4-HMAC-SHA256 Credential=${accessKeyId}/${scope}, SignedHeaders=${names.join(';')}, Signature=${signature}`,
    },
    body,
    signal: AbortSignal.timeout(15_000),
  });
  if (!res.ok) throw new Error(`PUT ${key}: ${res.status} ${await res.text()}`);
}

export function testStore() {
  return {
    endpoint: process.env.KORVANTA_TEST_S3_ENDPOINT,
    bucket: process.env.KORVANTA_TEST_S3_BUCKET,
    accessKeyId: process.env.KORVANTA_TEST_S3_ACCESS_KEY_ID,
    secretAccessKey: process.env.KORVANTA_TEST_S3_SECRET_ACCESS_KEY,
  };
}
