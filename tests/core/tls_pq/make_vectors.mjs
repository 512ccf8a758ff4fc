// Writes ml_kem768_vectors.json, once, with @noble/post-quantum 0.8.0
// installed outside the repository (npm install @noble/post-quantum@0.8.0
// in a scratch folder, then: node make_vectors.mjs > ml_kem768_vectors.json
// run from there). The tests read only the JSON.
//
// Each vector: seeds d, z and message m; the keys, ciphertext and secret
// they give; and the rejection secret for the ciphertext with bit 0 of
// byte 0 and bit 7 of byte 1087 flipped.
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';

const hex = (u) => Buffer.from(u).toString('hex');
const fill = (n, f) => Uint8Array.from({ length: n }, (_, i) => f(i) & 0xff);
const cases = [
  { d: fill(32, (i) => i), z: fill(32, (i) => 0x40 + i), m: fill(32, (i) => 0x80 + i) },
  { d: fill(32, (i) => 0xa5 ^ (i * 7)), z: fill(32, (i) => 255 - i), m: fill(32, (i) => i * 13 + 1) },
];
const vectors = cases.map(({ d, z, m }) => {
  const { publicKey, secretKey } = ml_kem768.keygen(new Uint8Array([...d, ...z]));
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, m);
  const bad = Uint8Array.from(cipherText);
  bad[0] ^= 0x01;
  bad[1087] ^= 0x80;
  if (hex(ml_kem768.decapsulate(cipherText, secretKey)) !== hex(sharedSecret)) throw new Error('decapsulation differs');
  return {
    d: hex(d), z: hex(z), m: hex(m), ek: hex(publicKey), dk: hex(secretKey), ct: hex(cipherText),
    ss: hex(sharedSecret), ss_rejected: hex(ml_kem768.decapsulate(bad, secretKey)),
  };
});
console.log(JSON.stringify({ vectors }, null, 1));
