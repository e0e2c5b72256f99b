// Run in a reference page once it has finished: the SHA-256 of each output
// it made, by name (its .zip's entries, read from their local headers), or
// of its one output (under ""), for the benchmark to hold against the
// conversion the program makes.
async () => {
  const bytes = new Uint8Array(await (await fetch(window.referenceUrl)).arrayBuffer());
  const hex = async (data) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", data)),
    (byte) => byte.toString(16).padStart(2, "0")).join("");
  const view = new DataView(bytes.buffer);
  if (bytes.length < 4 || view.getUint32(0, true) !== 0x04034b50) return { "": await hex(bytes) };
  const outputs = {};
  for (let at = 0; at + 30 <= bytes.length && view.getUint32(at, true) === 0x04034b50;) {
    const size = view.getUint32(at + 18, true);
    const nameBytes = view.getUint16(at + 26, true);
    const start = at + 30 + nameBytes + view.getUint16(at + 28, true);
    const name = new TextDecoder().decode(bytes.subarray(at + 30, at + 30 + nameBytes));
    outputs[name] = await hex(bytes.subarray(start, start + size));
    at = start + size;
  }
  return outputs;
}
