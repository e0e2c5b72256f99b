// What every reference page does once its files are read: the three header
// bytes patched, the CRC-32 of each output, and a stored .zip of them all,
// as a Blob with its object URL; the least any page that offers a batch's
// .zip must do. Then the status says "N converted.", which the benchmark's
// probe waits for, as it does on flashmorph's page.
const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(bytes) {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}
// The program's patch, which every reference's output must match byte for
// byte (the benchmark checks): the revision date's day at 12 and year at
// 15, the calculator type at 48, a shorter file zero-filled to 49 bytes.
// Returns the output: `bytes` itself, or a longer copy.
function patch(bytes) {
  let output = bytes;
  if (output.length < 49) {
    output = new Uint8Array(49);
    output.set(bytes);
  }
  output[12] = 0x08;
  output[15] = 0x01;
  output[48] = 0x74;
  return output;
}
function zipOf(outputs) {
  const encoder = new TextEncoder();
  const parts = [];
  const central = [];
  let offset = 0;
  for (const { name, bytes } of outputs) {
    const encoded = encoder.encode(name);
    const header = new DataView(new ArrayBuffer(30 + encoded.length));
    header.setUint32(0, 0x04034b50, true);
    header.setUint32(14, crc32(bytes), true);
    header.setUint32(18, bytes.length, true);
    header.setUint32(22, bytes.length, true);
    header.setUint16(26, encoded.length, true);
    new Uint8Array(header.buffer).set(encoded, 30);
    parts.push(header, bytes);
    const entry = new DataView(new ArrayBuffer(46 + encoded.length));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint32(42, offset, true);
    new Uint8Array(entry.buffer).set(encoded, 46);
    central.push(entry);
    offset += header.byteLength + bytes.length;
  }
  return new Blob([...parts, ...central, new ArrayBuffer(22)], { type: "application/zip" });
}
function finish(count, blob) {
  window.referenceUrl = URL.createObjectURL(blob);
  document.getElementById("status").textContent = count + " converted.";
}
