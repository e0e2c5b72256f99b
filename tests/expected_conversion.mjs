// What a TI-73 application made from an input must hold, for the JS tests:
// the input with the calculator type at 48 set to the TI-73's and the
// revision date's day at 12 and year at 15 replaced, zero-filled up to 48.
// Written from the file layout, not from the program.
export const minimumSize = 49;

export function expectedConversion(data) {
  const output = Buffer.alloc(Math.max(data.length, minimumSize));
  data.copy(output);
  output[12] = 0x08;
  output[15] = 0x01;
  output[48] = 0x74;
  return output;
}
