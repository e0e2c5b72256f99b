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
function patch(bytes) {
  if (bytes.length > 49) { bytes[48] = 0x74; bytes[12] = 0x01; bytes[13] = 0x01; }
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
